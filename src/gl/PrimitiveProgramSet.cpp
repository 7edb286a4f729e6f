#include "gl/PrimitiveProgramSet.h"

#include "gl/RenderDevice.h"
#include "core/Assertions.h"

#include <atomic>

namespace hvn {

namespace {

std::atomic<PrimitiveProgramSet*> g_set {nullptr};

VertexAttributeDesc Attribute(const char* name, uint32_t format, uint32_t usage, uint32_t usageIndex = 0)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, 0, usage, usageIndex);
    return desc;
}

// Attribute format rows: 1 = two floats, 2 = three floats, 3 = four floats.
const VertexAttributeDesc kColour[] = {Attribute("aPos", 2, 0), Attribute("aColour", 3, 10)};
const VertexAttributeDesc kUv[] = {Attribute("aPos", 2, 0), Attribute("aTexCoord", 1, 5)};
const VertexAttributeDesc kUvColour[] = {Attribute("aPos", 2, 0), Attribute("aTexCoord", 1, 5),
                                         Attribute("aColour", 3, 10)};
const VertexAttributeDesc kUv4Colour[] = {
    Attribute("aPos", 2, 0),          Attribute("aTexCoord0", 1, 5, 0), Attribute("aTexCoord1", 1, 5, 1),
    Attribute("aTexCoord2", 1, 5, 2), Attribute("aTexCoord3", 1, 5, 3), Attribute("aTexBlendWeights", 3, 14),
    Attribute("aColour", 3, 10)};

enum class Table { Colour, Uv, UvColour, Uv4Colour };
enum class Needs { Nothing, MultisampleTextures, TextureArrays, IntegerTextures, DepthCopy, Textures3D };

#define KILN_GLSL "#version 150\n"
#define KILN_MATRICES "uniform mat4 uWorldMat;\nuniform mat4 uViewProjMat;\n"
#define KILN_CLIP "gl_Position = uViewProjMat * uWorldMat * vec4(aPos, 1.0);\n"

constexpr const char* kVertexColour = KILN_GLSL KILN_MATRICES
    "in vec3 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
    "void main() {\n" KILN_CLIP "vColour = aColour;\n}\n";
constexpr const char* kVertexColourUniform = KILN_GLSL KILN_MATRICES
    "uniform vec4 uColour;\nin vec3 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
    "void main() {\n" KILN_CLIP "vColour = aColour * uColour;\n}\n";
constexpr const char* kVertexUv = KILN_GLSL KILN_MATRICES
    "in vec3 aPos;\nin vec2 aTexCoord;\nout vec2 vTexCoord;\n"
    "void main() {\n" KILN_CLIP "vTexCoord = aTexCoord;\n}\n";
constexpr const char* kVertexUvExplicitDepth = KILN_GLSL KILN_MATRICES
    "uniform float uExplicitDepth;\nin vec3 aPos;\nin vec2 aTexCoord;\nout vec2 vTexCoord;\n"
    "void main() {\n" KILN_CLIP "gl_Position.z = uExplicitDepth * gl_Position.w;\nvTexCoord = aTexCoord;\n}\n";
constexpr const char* kVertexUvColour = KILN_GLSL KILN_MATRICES
    "in vec3 aPos;\nin vec2 aTexCoord;\nin vec4 aColour;\nout vec2 vTexCoord;\nout vec4 vColour;\n"
    "void main() {\n" KILN_CLIP "vTexCoord = aTexCoord;\nvColour = aColour;\n}\n";
constexpr const char* kVertexUv4Colour = KILN_GLSL KILN_MATRICES
    "in vec3 aPos;\nin vec2 aTexCoord0;\nin vec2 aTexCoord1;\nin vec2 aTexCoord2;\nin vec2 aTexCoord3;\n"
    "in vec4 aTexBlendWeights;\nin vec4 aColour;\n"
    "out vec2 vTexCoord0;\nout vec2 vTexCoord1;\nout vec2 vTexCoord2;\nout vec2 vTexCoord3;\n"
    "out vec4 vWeights;\nout vec4 vColour;\n"
    "void main() {\n" KILN_CLIP
    "vTexCoord0 = aTexCoord0;\nvTexCoord1 = aTexCoord1;\nvTexCoord2 = aTexCoord2;\nvTexCoord3 = aTexCoord3;\n"
    "vWeights = aTexBlendWeights;\nvColour = aColour;\n}\n";
constexpr const char* kVertexUvNoMatrices = KILN_GLSL
    "in vec3 aPos;\nin vec2 aTexCoord;\nout vec2 vTexCoord;\n"
    "void main() {\ngl_Position = vec4(aPos, 1.0);\nvTexCoord = aTexCoord;\n}\n";

#define KILN_OUT "out vec4 fragColour;\n"
#define KILN_UV_IN "in vec2 vTexCoord;\n"
#define KILN_UV_COLOUR_IN "in vec2 vTexCoord;\nin vec4 vColour;\n"

constexpr const char* kFragmentColour = KILN_GLSL "in vec4 vColour;\n" KILN_OUT
    "void main() { fragColour = vColour; }\n";
constexpr const char* kFragmentUv = KILN_GLSL KILN_UV_IN KILN_OUT "uniform sampler2D sTexture;\n"
    "void main() { fragColour = textureLod(sTexture, vTexCoord, 0.0); }\n";
constexpr const char* kFragmentUvMultisample = KILN_GLSL KILN_UV_IN KILN_OUT "uniform sampler2DMS sTexture;\n"
    "void main() { fragColour = texelFetch(sTexture, ivec2(vTexCoord * vec2(textureSize(sTexture))), 0); }\n";
constexpr const char* kFragmentUvColour = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT "uniform sampler2D sTexture;\n"
    "void main() { fragColour = texture(sTexture, vTexCoord) * vColour; }\n";
constexpr const char* kFragmentUvColourArray = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform sampler2DArray sTexture;\n"
    "void main() { fragColour = texture(sTexture, vec3(vTexCoord, 0.0)) * vColour; }\n";
constexpr const char* kFragmentUvColourMultisample = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform sampler2DMS sTexture;\n"
    "void main() { fragColour = texelFetch(sTexture, ivec2(vTexCoord * vec2(textureSize(sTexture))), 0) * vColour; }\n";
constexpr const char* kFragmentUvColourUint = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform highp usampler2D sTexture;\n"
    "void main() { fragColour = vec4(float(texture(sTexture, vTexCoord).r) * 0.1, 0.0, 0.0, 1.0); }\n";
constexpr const char* kFragmentUv4Colour = KILN_GLSL
    "in vec2 vTexCoord0;\nin vec2 vTexCoord1;\nin vec2 vTexCoord2;\nin vec2 vTexCoord3;\n"
    "in vec4 vWeights;\nin vec4 vColour;\n" KILN_OUT
    "uniform sampler2D sTexture0;\nuniform sampler2D sTexture1;\nuniform sampler2D sTexture2;\n"
    "uniform sampler2D sTexture3;\n"
    "void main() {\n"
    "vec3 blend = texture(sTexture0, vTexCoord0).rgb * vWeights.x + texture(sTexture1, vTexCoord1).rgb * vWeights.y"
    " + texture(sTexture2, vTexCoord2).rgb * vWeights.z + texture(sTexture3, vTexCoord3).rgb * vWeights.w;\n"
    "fragColour = vec4(vColour.rgb * blend, vColour.a);\n}\n";
constexpr const char* kFragmentUvDepth = KILN_GLSL KILN_UV_IN KILN_OUT "uniform sampler2D sTexture;\n"
    "void main() { gl_FragDepth = textureLod(sTexture, vTexCoord, 0.0).r; fragColour = vec4(0.0); }\n";
#define KILN_CUBE_HEAD KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT "uniform int uCubemapFace;\nuniform samplerCube sTextureCube;\n"
constexpr const char* kFragmentImageCube = KILN_CUBE_HEAD
    "void main() {\nfloat s = 2.0 * vTexCoord.x - 1.0;\nfloat t = 2.0 * vTexCoord.y - 1.0;\nvec3 d = vec3(0.0);\n"
    "if (uCubemapFace == 0) d = vec3(1.0, -t, -s);\nelse if (uCubemapFace == 1) d = vec3(-1.0, -t, s);\n"
    "else if (uCubemapFace == 2) d = vec3(s, 1.0, t);\nelse if (uCubemapFace == 3) d = vec3(s, -1.0, -t);\n"
    "else if (uCubemapFace == 4) d = vec3(s, -t, 1.0);\nelse if (uCubemapFace == 5) d = vec3(-s, -t, -1.0);\n"
    "fragColour = vec4(texture(sTextureCube, d).rgb * vColour.rgb, vColour.a);\n}\n";
constexpr const char* kFragmentImageCubeDepth = KILN_CUBE_HEAD
    "void main() {\nfloat s = 2.0 * vTexCoord.x - 1.0;\nfloat t = 2.0 * vTexCoord.y - 1.0;\nvec3 d = vec3(0.0);\n"
    "if (uCubemapFace == 0) d = vec3(1.0, t, -s);\nelse if (uCubemapFace == 1) d = vec3(-1.0, t, s);\n"
    "else if (uCubemapFace == 2) d = vec3(s, 1.0, t);\nelse if (uCubemapFace == 3) d = vec3(s, -1.0, t);\n"
    "else if (uCubemapFace == 4) d = vec3(s, t, 1.0);\nelse if (uCubemapFace == 5) d = vec3(-s, t, -1.0);\n"
    "fragColour = vec4(texture(sTextureCube, d).rgb * vColour.rgb, vColour.a);\n}\n";
constexpr const char* kFragmentImage2DDepthSampled = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform sampler2D sTexture;\n"
    "void main() { float d = texture(sTexture, vTexCoord).r; fragColour = vec4(d, d, d, vColour.a); }\n";
constexpr const char* kFragmentImage2DDepthPacked = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform sampler2D sTexture;\n"
    "void main() {\nfloat d = dot(texture(sTexture, vTexCoord),"
    " vec4(1.0 / 16777216.0, 1.0 / 65536.0, 1.0 / 256.0, 1.0));\nfragColour = vec4(d, d, d, vColour.a);\n}\n";
constexpr const char* kFragmentImage2DDepthMultisample = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform sampler2DMS sTexture;\n"
    "void main() {\nfloat d = texelFetch(sTexture, ivec2(vTexCoord * vec2(textureSize(sTexture))), 0).r;\n"
    "fragColour = vec4(d, d, d, vColour.a);\n}\n";
constexpr const char* kFragmentSeparateRgba = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform sampler2D sTexture;\n"
    "void main() {\nvec2 uv = vTexCoord * 2.0;\nint channel = (uv.x >= 1.0 ? 1 : 0) + (uv.y >= 1.0 ? 2 : 0);\n"
    "vec4 texel = texture(sTexture, fract(uv));\nfloat value = texel[channel];\n"
    "float grey = 1.0 - value / vColour.r;\nfragColour = vec4(grey, grey, grey, vColour.a);\n}\n";
constexpr const char* kFragmentImage3D = KILN_GLSL KILN_UV_COLOUR_IN KILN_OUT
    "uniform float uSliceZ;\nuniform sampler3D sTexture3D;\n"
    "void main() { fragColour = texture(sTexture3D, vec3(vTexCoord, uSliceZ)) * vColour; }\n";

struct ProgramDefinition {
    const char* name;
    Table table;
    const char* vertex;
    const char* fragment;
    Needs needs;
};

const std::array<ProgramDefinition, PrimitiveProgramSet::kProgramCount> kDefinitions {{
    {"PRIM_SHADER_COLOUR", Table::Colour, kVertexColour, kFragmentColour, Needs::Nothing},
    {"PRIM_SHADER_COLOUR_UNIFORM", Table::Colour, kVertexColourUniform, kFragmentColour, Needs::Nothing},
    {"PRIM_SHADER_UV", Table::Uv, kVertexUv, kFragmentUv, Needs::Nothing},
    {"PRIM_SHADER_UV_EXPLICITDEPTH", Table::Uv, kVertexUvExplicitDepth, kFragmentUv, Needs::Nothing},
    {"PRIM_SHADER_UV_EXPLICITDEPTH_MULTISAMPLE", Table::Uv, kVertexUvExplicitDepth, kFragmentUvMultisample,
     Needs::MultisampleTextures},
    {"PRIM_SHADER_UV_COLOUR", Table::UvColour, kVertexUvColour, kFragmentUvColour, Needs::Nothing},
    {"PRIM_SHADER_UV_COLOUR_ARRAY", Table::UvColour, kVertexUvColour, kFragmentUvColourArray, Needs::TextureArrays},
    {"PRIM_SHADER_UV_COLOUR_MULTISAMPLE", Table::UvColour, kVertexUvColour, kFragmentUvColourMultisample,
     Needs::MultisampleTextures},
    {"PRIM_SHADER_UV_COLOUR_UINT", Table::UvColour, kVertexUvColour, kFragmentUvColourUint, Needs::IntegerTextures},
    {"PRIM_SHADER_UV4_COLOUR", Table::Uv4Colour, kVertexUv4Colour, kFragmentUv4Colour, Needs::Nothing},
    {"PRIM_SHADER_UV_DEPTH", Table::Uv, kVertexUvNoMatrices, kFragmentUvDepth, Needs::DepthCopy},
    {"PRIM_SHADER_IMAGECUBE", Table::UvColour, kVertexUvColour, kFragmentImageCube, Needs::Nothing},
    {"PRIM_SHADER_IMAGE2D_DEPTH", Table::UvColour, kVertexUvColour, nullptr, Needs::Nothing},
    {"PRIM_SHADER_IMAGE2D_DEPTH_MULTISAMPLE", Table::UvColour, kVertexUvColour, kFragmentImage2DDepthMultisample,
     Needs::MultisampleTextures},
    {"PRIM_SHADER_IMAGE2D_SEPARATE_RGBA", Table::UvColour, kVertexUvColour, kFragmentSeparateRgba, Needs::Nothing},
    {"PRIM_SHADER_IMAGECUBE_DEPTH", Table::UvColour, kVertexUvColour, kFragmentImageCubeDepth, Needs::Nothing},
    {"PRIM_SHADER_IMAGE3D", Table::UvColour, kVertexUvColour, kFragmentImage3D, Needs::Textures3D},
}};

// The order programs are created in.
constexpr std::array<int32_t, PrimitiveProgramSet::kProgramCount> kCreationOrder {0, 1, 2, 3, 4, 5, 7, 8, 6,
                                                                                   9, 10, 11, 15, 12, 13, 14, 16};

const DeviceCapabilities& Caps()
{
    static const DeviceCapabilities none;
    RenderDevice* device = RenderDevice::Get();
    return device ? device->Caps() : none;
}

bool Available(Needs needs)
{
    const DeviceCapabilities& caps = Caps();
    switch (needs) {
    case Needs::Nothing: return true;
    case Needs::MultisampleTextures: return caps.multisampleTextures;
    case Needs::TextureArrays: return caps.textureArrays;
    case Needs::IntegerTextures: return caps.integerTextures;
    case Needs::DepthCopy: return caps.shaderDepthCopy;
    case Needs::Textures3D: return caps.textures3D;
    }
    return false;
}

std::pair<const VertexAttributeDesc*, int32_t> AttributesOf(Table table)
{
    switch (table) {
    case Table::Colour: return {kColour, int32_t(std::size(kColour))};
    case Table::Uv: return {kUv, int32_t(std::size(kUv))};
    case Table::UvColour: return {kUvColour, int32_t(std::size(kUvColour))};
    case Table::Uv4Colour: return {kUv4Colour, int32_t(std::size(kUv4Colour))};
    }
    return {kColour, 0};
}

}

PrimitiveProgramSet* PrimitiveProgramSet::Create()
{
    if (PrimitiveProgramSet* set = Instance())
        return set;
    auto* set = new PrimitiveProgramSet();
    if (!set->Build()) {
        delete set;
        return nullptr;
    }
    g_set.store(set, std::memory_order_release);
    return set;
}

void PrimitiveProgramSet::Destroy()
{
    delete g_set.exchange(nullptr, std::memory_order_acq_rel);
}

PrimitiveProgramSet* PrimitiveProgramSet::Instance()
{
    return g_set.load(std::memory_order_acquire);
}

PrimitiveProgramSet::PrimitiveProgramSet()
    : GpuResource(GpuResourceKind::Device)
{
    RenderDevice* device = RenderDevice::Get();
    KILN_VERIFY(device);
    for (int32_t i = 0; i < kProgramCount; ++i)
        m_programs[size_t(i)] = std::make_unique<ShaderProgram>(kDefinitions[size_t(i)].name);
    device->RegisterResource(*this);
}

PrimitiveProgramSet::~PrimitiveProgramSet()
{
    ReleaseGLObjects();
}

const char* PrimitiveProgramSet::ProgramName(int32_t index)
{
    return kDefinitions[size_t(index)].name;
}

const char* PrimitiveProgramSet::VertexText(int32_t index)
{
    return kDefinitions[size_t(index)].vertex;
}

const char* PrimitiveProgramSet::FragmentText(int32_t index)
{
    const ProgramDefinition& definition = kDefinitions[size_t(index)];
    if (definition.fragment)
        return definition.fragment;
    // The depth view reads depth textures directly where they can be sampled, else decodes a
    // depth packed into RGBA.
    return Caps().depthTextures ? kFragmentImage2DDepthSampled : kFragmentImage2DDepthPacked;
}

bool PrimitiveProgramSet::Build()
{
    bool ok = true;
    for (int32_t index : kCreationOrder) {
        const ProgramDefinition& definition = kDefinitions[size_t(index)];
        if (!Available(definition.needs))
            continue;
        auto [attributes, count] = AttributesOf(definition.table);
        ok = m_programs[size_t(index)]->Init(VertexText(index), FragmentText(index), attributes, count) && ok;
    }
    return ok;
}

void PrimitiveProgramSet::ReleaseGLObjects()
{
    for (auto& program : m_programs)
        program->Destroy();
}

void PrimitiveProgramSet::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseGLObjects();
    else
        (void)Build();
}

}
