/*
 * Holds the GLSL texts of the built-in primitive programs and keeps one process-wide set of them
 * compiled. A constant table pairs each program index with its texts, its vertex layout and the
 * device capability it needs; Build walks that table and queues a program for each entry the
 * device can run. Create publishes a set through an atomic pointer only after Build succeeds, and
 * Instance reads that pointer. On a device reset the programs are released in phase 0 and built
 * again in a later phase; a set that cannot be rebuilt is moved from the published pointer to the
 * retired one.
 */
#include "gl/PrimitiveProgramSet.h"

#include "gl/GlslHeader.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderLanguage.h"
#include "gl/VertexAttributeLists.h"
#include "core/Assertions.h"

#include <atomic>

namespace hvn {

namespace {

// Owns the published set. It is null before Create succeeds, after Destroy and after a failed
// rebuild, so users must expect null from Instance.
std::atomic<PrimitiveProgramSet*> g_set {nullptr};
// A set whose rebuild after a device reset failed: out of users' reach, deleted by Destroy (it
// cannot delete itself while the device walks its resources).
std::atomic<PrimitiveProgramSet*> g_retired {nullptr};

// Selects the attribute list handed to ShaderProgram::Init. It has to agree with the attributes
// the entry's vertex text declares.
enum class Table { Colour, Uv, UvColour, Uv4Colour };
enum class Needs { Nothing, MultisampleTextures, TextureArrays, IntegerTextures, DepthCopy, Textures3D };

// The texts follow the device's GLSL header, which supplies texture2DLodCompat, gl_FragColor and
// the attribute and in/out spellings of its version.
#define KILN_MATRICES "uniform mat4 uWorldMat;\nuniform mat4 uViewProjMat;\n"
// Applies the world matrix first, then view-projection. V4 afterwards replaces z with
// uExplicitDepth * w, which the perspective division undoes: depth 0.5 at w = 4 stores z = 2, and
// 2 / 4 is 0.5 again.
#define KILN_CLIP "   gl_Position = uViewProjMat * (uWorldMat * vec4(aPos, 1.0));\n"

// V1: colour per vertex.
constexpr const char* kVertexColour = KILN_MATRICES
    "attribute vec3 aPos;\nattribute vec4 aColour;\nout vec4 vVertexAlbedo;\n"
    "void main()\n{\n" KILN_CLIP "   vVertexAlbedo = aColour;\n}\n";
// V2: colour per vertex times a uniform colour.
constexpr const char* kVertexColourUniform = KILN_MATRICES
    "uniform vec4 uColour;\nattribute vec3 aPos;\nattribute vec4 aColour;\nout vec4 vVertexAlbedo;\n"
    "void main()\n{\n" KILN_CLIP "   vVertexAlbedo = aColour * uColour;\n}\n";
// V3: texture coordinate.
constexpr const char* kVertexUv = KILN_MATRICES
    "attribute vec3 aPos;\nattribute vec2 aTexCoord;\nout vec2 vTexCoord;\n"
    "void main()\n{\n" KILN_CLIP "   vTexCoord = aTexCoord;\n}\n";
// V4: as V3 at a given depth.
constexpr const char* kVertexUvExplicitDepth = KILN_MATRICES
    "uniform float uExplicitDepth;\nattribute vec3 aPos;\nattribute vec2 aTexCoord;\nout vec2 vTexCoord;\n"
    "void main()\n{\n" KILN_CLIP "   gl_Position.z = uExplicitDepth * gl_Position.w;\n   vTexCoord = aTexCoord;\n}\n";
// V5: texture coordinate and colour.
constexpr const char* kVertexUvColour = KILN_MATRICES
    "attribute vec3 aPos;\nattribute vec2 aTexCoord;\nattribute vec4 aColour;\nout vec2 vTexCoord;\nout vec4 vVertexAlbedo;\n"
    "void main()\n{\n" KILN_CLIP "   vTexCoord = aTexCoord;\n   vVertexAlbedo = aColour;\n}\n";
// V6: as V5 with the colour named vColour.
constexpr const char* kVertexUvColourNamedColour = KILN_MATRICES
    "attribute vec3 aPos;\nattribute vec2 aTexCoord;\nattribute vec4 aColour;\nout vec2 vTexCoord;\nout vec4 vColour;\n"
    "void main()\n{\n" KILN_CLIP "   vTexCoord = aTexCoord;\n   vColour = aColour;\n}\n";
// V7: as V5 with a 3D coordinate whose depth is the slice.
constexpr const char* kVertexUvColourSlice = KILN_MATRICES
    "uniform float uSliceZ;\nattribute vec3 aPos;\nattribute vec2 aTexCoord;\nattribute vec4 aColour;\n"
    "out vec3 vTexCoord;\nout vec4 vVertexAlbedo;\n"
    "void main()\n{\n" KILN_CLIP "   vTexCoord = vec3(aTexCoord, uSliceZ);\n   vVertexAlbedo = aColour;\n}\n";
// V8: positions already in clip space.
constexpr const char* kVertexUvNoMatrices =
    "attribute vec3 aPos;\nattribute vec2 aTexCoord;\nout vec2 vTexCoord;\n"
    "void main()\n{\n   gl_Position = vec4(aPos, 1.0);\n   vTexCoord = aTexCoord;\n}\n";
// V9: four texture coordinates with their blend weights, and colour.
constexpr const char* kVertexUv4Colour = KILN_MATRICES
    "attribute vec3 aPos;\nattribute vec2 aTexCoord0;\nattribute vec2 aTexCoord1;\nattribute vec2 aTexCoord2;\n"
    "attribute vec2 aTexCoord3;\nattribute vec4 aTexBlendWeights;\nattribute vec4 aColour;\n"
    "out vec2 vTexCoord0;\nout vec2 vTexCoord1;\nout vec2 vTexCoord2;\nout vec2 vTexCoord3;\n"
    "out vec4 vTexBlendWeights;\nout vec4 vColour;\n"
    "void main()\n{\n" KILN_CLIP
    "   vTexCoord0 = aTexCoord0;\n   vTexCoord1 = aTexCoord1;\n   vTexCoord2 = aTexCoord2;\n   vTexCoord3 = aTexCoord3;\n"
    "   vTexBlendWeights = aTexBlendWeights;\n   vColour = aColour;\n}\n";

#define KILN_UV_IN "in vec2 vTexCoord;\n"
// Input names must match the vertex stage's outputs. Texts using this block pair with V5; V6
// writes vColour instead and so serves only the separate-channel view.
#define KILN_UV_ALBEDO_IN "in vec2 vTexCoord;\nin vec4 vVertexAlbedo;\n"
// texelFetch takes whole texel positions, so the 0..1 coordinate is scaled by the texture size:
// 0.5 on a 640 texel wide texture reads column 320. Only sample 0 is read; nothing is resolved or
// averaged.
#define KILN_FETCH_MS "texelFetch(sTexture, ivec2(vTexCoord * vec2(textureSize(sTexture))), 0)"

constexpr const char* kFragmentColour = "in vec4 vVertexAlbedo;\nvoid main()\n{\n   gl_FragColor = vVertexAlbedo;\n}\n";
// Level 0 is asked for explicitly, so a copy drawn smaller than its source still reads the
// full-size image, not a smaller mip level.
constexpr const char* kFragmentUv = KILN_UV_IN "uniform sampler2D sTexture;\n"
    "void main()\n{\n   gl_FragColor = texture2DLodCompat(sTexture, vTexCoord, 0.0);\n}\n";
constexpr const char* kFragmentUvMultisample = KILN_UV_IN "uniform sampler2DMS sTexture;\n"
    "void main()\n{\n   gl_FragColor = " KILN_FETCH_MS ";\n}\n";
constexpr const char* kFragmentUvColour = KILN_UV_ALBEDO_IN "uniform sampler2D sTexture;\n"
    "void main()\n{\n   gl_FragColor = texture2D(sTexture, vTexCoord) * vVertexAlbedo;\n}\n";
// The third coordinate selects the array layer, so this view shows layer 0 only.
constexpr const char* kFragmentUvColourArray = KILN_UV_ALBEDO_IN "uniform sampler2DArray sTexture;\n"
    "void main()\n{\n   gl_FragColor = texture(sTexture, vec3(vTexCoord, 0.0)) * vVertexAlbedo;\n}\n";
constexpr const char* kFragmentUvColourMultisample = KILN_UV_ALBEDO_IN "uniform sampler2DMS sTexture;\n"
    "void main()\n{\n   gl_FragColor = " KILN_FETCH_MS " * vVertexAlbedo;\n}\n";
// Integer texels are not normalised, so the red value is scaled by 0.1 to become visible: 5 gives
// 0.5, and values from 10 up reach full red on a normalised target. The vertex colour has no
// effect here.
constexpr const char* kFragmentUvColourUint = KILN_UV_ALBEDO_IN "uniform highp usampler2D sTexture;\n"
    "void main()\n{\n   gl_FragColor = vec4(float(texture(sTexture, vTexCoord).r) * 0.1, 0.0, 0.0, 1.0);\n}\n";
constexpr const char* kFragmentUv4Colour =
    "in vec2 vTexCoord0;\nin vec2 vTexCoord1;\nin vec2 vTexCoord2;\nin vec2 vTexCoord3;\n"
    "in vec4 vTexBlendWeights;\nin vec4 vColour;\n"
    "uniform sampler2D sTexture0;\nuniform sampler2D sTexture1;\nuniform sampler2D sTexture2;\nuniform sampler2D sTexture3;\n"
    "void main()\n{\n"
    "   vec3 blend = texture2D(sTexture0, vTexCoord0).rgb * vTexBlendWeights.x\n"
    "              + texture2D(sTexture1, vTexCoord1).rgb * vTexBlendWeights.y\n"
    "              + texture2D(sTexture2, vTexCoord2).rgb * vTexBlendWeights.z\n"
    "              + texture2D(sTexture3, vTexCoord3).rgb * vTexBlendWeights.w;\n"
    "   gl_FragColor = vec4(vColour.rgb * blend, vColour.a);\n}\n";
// Writes depth and no colour. GL updates the depth buffer only while depth testing is enabled, so
// a draw with this program needs the test on and depth writes allowed.
constexpr const char* kFragmentUvDepth = KILN_UV_IN "uniform sampler2D sTexture;\n"
    "void main()\n{\n   gl_FragDepth = texture2DLodCompat(sTexture, vTexCoord, 0.0).r;\n}\n";
// Faces 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z; the flips make each face read upright.
#define KILN_CUBE_HEAD KILN_UV_ALBEDO_IN "uniform int uCubemapFace;\nuniform samplerCube sTextureCube;\n"
// Expects the adjusted coordinate in s and closes main itself. The face's axis is fixed at 1 or -1
// and the other two run from -1 to 1. For face 0, vTexCoord (0.25, 0.25) is flipped by the colour
// view to s = (0.75, 0.75), giving d = (1, 0.5, 0.5). A face outside 0 to 5 leaves d at zero,
// which names no direction.
#define KILN_CUBE_DIRECTION                                                         \
    "   vec3 d = vec3(0.0);\n"                                                      \
    "   if (uCubemapFace == 0) d = vec3(1.0, 2.0 * s.y - 1.0, 2.0 * s.x - 1.0);\n"      \
    "   else if (uCubemapFace == 1) d = vec3(-1.0, 2.0 * s.y - 1.0, 2.0 * s.x - 1.0);\n" \
    "   else if (uCubemapFace == 2) d = vec3(2.0 * s.x - 1.0, 1.0, 2.0 * s.y - 1.0);\n"  \
    "   else if (uCubemapFace == 3) d = vec3(2.0 * s.x - 1.0, -1.0, 2.0 * s.y - 1.0);\n" \
    "   else if (uCubemapFace == 4) d = vec3(2.0 * s.x - 1.0, 2.0 * s.y - 1.0, 1.0);\n"  \
    "   else if (uCubemapFace == 5) d = vec3(2.0 * s.x - 1.0, 2.0 * s.y - 1.0, -1.0);\n" \
    "   gl_FragColor = vec4(textureCube(sTextureCube, d).rgb * vVertexAlbedo.rgb, vVertexAlbedo.a);\n}\n"
constexpr const char* kFragmentImageCube = KILN_CUBE_HEAD
    "void main()\n{\n   vec2 s = vTexCoord;\n"
    "   if (uCubemapFace == 0 || uCubemapFace == 5) s.x = 1.0 - s.x;\n"
    "   if (uCubemapFace != 2) s.y = 1.0 - s.y;\n" KILN_CUBE_DIRECTION;
// Differs from the colour view in leaving s.y unflipped on all faces.
constexpr const char* kFragmentImageCubeDepth = KILN_CUBE_HEAD
    "void main()\n{\n   vec2 s = vTexCoord;\n"
    "   if (uCubemapFace == 0 || uCubemapFace == 5) s.x = 1.0 - s.x;\n" KILN_CUBE_DIRECTION;
constexpr const char* kFragmentImage2DDepthSampled = KILN_UV_ALBEDO_IN "uniform sampler2D sTexture;\n"
    "void main()\n{\n   float d = texture2D(sTexture, vTexCoord).r;\n   gl_FragColor = vec4(d, d, d, vVertexAlbedo.a);\n}\n";
// Without depth textures the depth arrives packed into the four bytes of an RGBA8 texel.
constexpr const char* kFragmentImage2DDepthPacked = KILN_UV_ALBEDO_IN "uniform sampler2D sTexture;\n"
    "void main()\n{\n   float d = dot(texture2D(sTexture, vTexCoord), vec4(1.0 / 16777216.0, 1.0 / 65536.0, 1.0 / 256.0, 1.0));\n"
    "   gl_FragColor = vec4(d, d, d, vVertexAlbedo.a);\n}\n";
constexpr const char* kFragmentImage2DDepthMultisample = KILN_UV_ALBEDO_IN "uniform sampler2DMS sTexture;\n"
    "void main()\n{\n   float d = " KILN_FETCH_MS ".r;\n   gl_FragColor = vec4(d, d, d, vVertexAlbedo.a);\n}\n";
// One channel per quadrant: red lower left, green lower right, blue upper left, alpha upper right.
constexpr const char* kFragmentSeparateRgba = "in vec2 vTexCoord;\nin vec4 vColour;\nuniform sampler2D sTexture;\n"
    "void main()\n{\n   vec4 texel = texture2D(sTexture, vTexCoord * 2.0);\n"
    "   int channel = int(2.0 * step(0.5, vTexCoord.y) + step(0.5, vTexCoord.x));\n"
    "   float value = 1.0 - texel[channel] * (1.0 / vColour.r);\n"
    "   gl_FragColor = vec4(value, value, value, vColour.a);\n}\n";
constexpr const char* kFragmentImage3D = "in vec3 vTexCoord;\nin vec4 vVertexAlbedo;\nuniform sampler3D sTexture3D;\n"
    "void main()\n{\n   vec4 texel = texture3D(sTexture3D, vTexCoord);\n"
    "   gl_FragColor = vec4(texel.rgb * vVertexAlbedo.rgb, texel.a * vVertexAlbedo.a);\n}\n";

// One row of the program table; its position in the table is the public program index.
struct ProgramDefinition {
    const char* name;
    Table table;
    const char* vertex;
    // Null means that the text depends on the device and is chosen in FragmentText.
    const char* fragment;
    Needs needs;
};

// Callers pick programs by number, so rows must keep their places; a new row also needs
// kProgramCount raised and its index added to kCreationOrder, which holds each index exactly once.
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
    {"PRIM_SHADER_IMAGE2D_SEPARATE_RGBA", Table::UvColour, kVertexUvColourNamedColour, kFragmentSeparateRgba, Needs::Nothing},
    {"PRIM_SHADER_IMAGECUBE_DEPTH", Table::UvColour, kVertexUvColour, kFragmentImageCubeDepth, Needs::Nothing},
    {"PRIM_SHADER_IMAGE3D", Table::UvColour, kVertexUvColourSlice, kFragmentImage3D, Needs::Textures3D},
}};

// The order programs are created in.
constexpr std::array<int32_t, PrimitiveProgramSet::kProgramCount> kCreationOrder {0, 1, 2, 3, 4, 5, 7, 8, 6,
                                                                                   9, 10, 11, 15, 12, 13, 14, 16};

bool Available(Needs needs)
{
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    switch (needs) {
    case Needs::Nothing: return true;
    case Needs::MultisampleTextures: return caps.multisampleTextures;
    case Needs::TextureArrays: return caps.textureArrays;
    case Needs::IntegerTextures: return caps.integerTextures;
    case Needs::DepthCopy: return caps.shaderDepthCopy;
    case Needs::Textures3D: return caps.textures3D;
    }
    // Reached only by a value outside the enum, which counts as unavailable.
    return false;
}

std::pair<const VertexAttributeDesc*, int32_t> AttributesOf(Table table)
{
    switch (table) {
    case Table::Colour: return {PositionColourAttributes.data(), int32_t(PositionColourAttributes.size())};
    case Table::Uv: return {PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size())};
    case Table::UvColour: return {PositionTexCoordColourAttributes.data(), int32_t(PositionTexCoordColourAttributes.size())};
    case Table::Uv4Colour: return {FourTextureAttributes.data(), int32_t(FourTextureAttributes.size())};
    }
    return {PositionColourAttributes.data(), 0};
}

}

// Calling it again while a set is published returns that set without rebuilding. The caller does
// not own the result; Destroy deletes it.
PrimitiveProgramSet* PrimitiveProgramSet::Create()
{
    if (PrimitiveProgramSet* set = Instance())
        return set;
    // At most one retired set exists: the one the last failed rebuild left.
    delete g_retired.exchange(nullptr, std::memory_order_acq_rel);
    auto* set = new PrimitiveProgramSet();
    if (!set->Build()) {
        // The destructor releases the programs that did initialise before the failure.
        delete set;
        return nullptr;
    }
    // Published last. The release store pairs with the acquire load in Instance, so a reader that
    // sees the pointer also sees the finished set.
    g_set.store(set, std::memory_order_release);
    return set;
}

void PrimitiveProgramSet::Destroy()
{
    // The pointer is cleared before the delete runs, so Instance already answers null while the
    // set is being torn down.
    delete g_set.exchange(nullptr, std::memory_order_acq_rel);
    delete g_retired.exchange(nullptr, std::memory_order_acq_rel);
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
    // Creates only the named program objects; their GLSL is supplied later by Build. Every slot is
    // filled, so Program can dereference any index from 0 to 16, even one whose capability is
    // missing.
    for (int32_t i = 0; i < kProgramCount; ++i)
        m_programs[size_t(i)] = std::make_unique<ShaderProgram>(kDefinitions[size_t(i)].name);
    // Registered after the slots are filled, because the reset callbacks dereference all of them.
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

std::string PrimitiveProgramSet::VertexText(int32_t index)
{
    // The header goes first because the text relies on the spellings it defines; false asks for
    // the vertex stage, true in FragmentText for the fragment stage.
    return MakeGlslStageHeader(false, ShaderLanguage::From(RenderDevice::CurrentCaps())) + kDefinitions[size_t(index)].vertex;
}

std::string PrimitiveProgramSet::FragmentText(int32_t index)
{
    const ProgramDefinition& definition = kDefinitions[size_t(index)];
    // Null only for index 12, the 2D depth view. Its packed variant gives alpha the greatest
    // weight: alpha 0.5 and blue 0.5 with red and green 0 decode to 0.5 + 0.5 / 256, about 0.502.
    const char* text = definition.fragment;
    // The depth view reads depth textures directly where they can be sampled, else decodes a
    // depth packed into RGBA.
    if (!text)
        text = RenderDevice::CurrentCaps().depthTextures ? kFragmentImage2DDepthSampled : kFragmentImage2DDepthPacked;
    return MakeGlslStageHeader(true, ShaderLanguage::From(RenderDevice::CurrentCaps())) + text;
}

bool PrimitiveProgramSet::Build()
{
    bool ok = true;
    for (int32_t index : kCreationOrder) {
        const ProgramDefinition& definition = kDefinitions[size_t(index)];
        // A missing capability is not a failure: the slot stays uninitialised and the result is
        // unaffected.
        if (!Available(definition.needs))
            continue;
        auto [attributes, count] = AttributesOf(definition.table);
        // Queued on the pool where the device allows it; a program that then fails stays failed
        // and its draws do nothing, only synchronous failures are seen here.
        const std::string vertex = VertexText(index);
        const std::string fragment = FragmentText(index);
        // Init stands left of the && so that it runs even after an earlier failure; with ok first,
        // one failed program would keep all later ones from being created.
        ok = m_programs[size_t(index)]->Init(vertex.c_str(), fragment.c_str(), attributes, count, ShaderProgram::kCreateAsync)
            && ok;
    }
    return ok;
}

// Destroys the programs' contents but keeps the objects, so references from Program stay valid and
// Build can initialise them again. It also runs on programs never initialised or already released,
// as when a retired set is deleted.
void PrimitiveProgramSet::ReleaseGLObjects()
{
    for (auto& program : m_programs)
        program->Destroy();
}

void PrimitiveProgramSet::OnDeviceReset(int32_t phase)
{
    // Phase 0 gives the GL objects up; any other phase is treated as the restore.
    if (phase == 0) {
        ReleaseGLObjects();
        return;
    }
    // A retired set stays empty.
    if (this != Instance() || Build())
        return;
    // As at start-up, a set with a failed program is offered to nobody.
    ReleaseGLObjects();
    // The exchange overwrites its expected value on failure, so it works on a local copy. The set
    // is retired only if it was still the published one, which keeps it from being owned by both
    // pointers.
    PrimitiveProgramSet* self = this;
    if (g_set.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel))
        g_retired.store(this, std::memory_order_release);
}

}
