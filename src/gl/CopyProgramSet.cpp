/*
 * Builds and holds the programs that copy colour and/or depth onto the bound target, plus the quad
 * buffer and layout for drawing them. Parallel tables share one index for a program's name, device
 * requirement and fragment text, while a single vertex text serves them all. The constructor only
 * makes empty program objects; Build then fills the buffer and initialises the programs that the
 * current device capabilities allow, so the capabilities must be known by then. Release and the
 * destructor both reset the layout before destroying the programs.
 */
#include "gl/CopyProgramSet.h"

#include "gl/DeviceCapabilities.h"
#include "gl/GlslHeader.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderLanguage.h"
#include "gl/VertexAttributeSet.h"

namespace hvn {

namespace {

enum class Needs { Nothing, DepthCopy, MultisampleTextures };

struct CopyProgramDefinition {
    const char* name;
    Needs needs;
};

// Row i must describe the same program as kFragments[i] and the Index enumerator of value i, since
// one index picks from all three. The multisample rows that write depth ask only for
// MultisampleTextures; shaderDepthCopy is not consulted for them.
constexpr CopyProgramDefinition kDefinitions[CopyProgramSet::kProgramCount] = {
    {"textureColourDepthCopyShader", Needs::DepthCopy},
    {"textureColourDepthDownsampleCopyShader", Needs::DepthCopy},
    {"textureColourCopyShader", Needs::Nothing},
    {"textureDepthCopyShader", Needs::DepthCopy},
    {"textureDepthDownsampleCopyShader", Needs::DepthCopy},
    {"textureColourDepthMSCopyShader", Needs::MultisampleTextures},
    {"textureColourDepthDownsampleMSCopyShader", Needs::MultisampleTextures},
    {"textureColourMSCopyShader", Needs::MultisampleTextures},
    {"textureDepthMSCopyShader", Needs::MultisampleTextures},
    {"textureDepthDownsampleMSCopyShader", Needs::MultisampleTextures},
};

// Four corners as texture coordinates, drawn as a triangle strip.
constexpr float kQuad[8] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// The texts follow the device's GLSL header, which supplies texture2DLodCompat,
// textureGatherCompat, gl_FragColor and the attribute and in/out spellings of its version.
#define KILN_COPY_IN "in vec2 vTexCoord;\n"
#define KILN_COLOUR "uniform sampler2D uColourTexture;\n"
#define KILN_DEPTH "uniform highp sampler2D uDepthTexture;\n"
#define KILN_COLOUR_MS "uniform sampler2DMS uColourTexture;\n"
#define KILN_DEPTH_MS "uniform highp sampler2DMS uDepthTexture;\n"
// Used by the depth-reducing programs alone. For a 1024 x 512 source the single-sample text needs
// zw = (1/1024, 1/512), the multisample text xy = (1024, 512).
#define KILN_SCALE "uniform vec4 uViewportLookupScale;\n"
#define KILN_READ_COLOUR "   gl_FragColor = texture2DLodCompat(uColourTexture, vTexCoord, 0.0);\n"
#define KILN_READ_DEPTH "   gl_FragDepth = texture2DLodCompat(uDepthTexture, vTexCoord, 0.0).r;\n"
// The 2 x 2 source texels around the coordinate; the farthest depth wins. The scale's zw is one
// source texel (1 / width, 1 / height).
#define KILN_GATHER_DEPTH                                                                        \
    "   vec4 d = textureGatherCompat(uDepthTexture, vTexCoord, uViewportLookupScale.zw);\n"     \
    "   gl_FragDepth = max(max(d.x, d.y), max(d.z, d.w));\n"
// Scaling by the size and truncating gives the texel: with source and target both 800 wide, the
// first pixel centre 0.5 / 800 becomes 0.5, so texel 0. Only sample 0 is read; samples are not
// averaged.
#define KILN_FETCH_COLOUR_MS \
    "   gl_FragColor = texelFetch(uColourTexture, ivec2(vTexCoord * vec2(textureSize(uColourTexture))), 0);\n"
#define KILN_FETCH_DEPTH_MS \
    "   gl_FragDepth = texelFetch(uDepthTexture, ivec2(vTexCoord * vec2(textureSize(uDepthTexture))), 0).r;\n"
// The scale's xy is the source size in texels.
#define KILN_FETCH_DEPTH_DOWN_MS                                                                  \
    "   ivec2 p = ivec2(vTexCoord * uViewportLookupScale.xy);\n"                                 \
    "   gl_FragDepth = max(max(texelFetch(uDepthTexture, p + ivec2(-1, -1), 0).r,\n"            \
    "                          texelFetch(uDepthTexture, p + ivec2(-1, 1), 0).r),\n"            \
    "                      max(texelFetch(uDepthTexture, p + ivec2(1, -1), 0).r,\n"             \
    "                          texelFetch(uDepthTexture, p, 0).r));\n"

// The texture coordinate doubles as the position: corner (0, 1) lands at (-1, 1) and (1, 0) at (1,
// -1), so the quad fills the viewport with v = 0 at the bottom.
constexpr const char* kVertex =
    "attribute vec2 aTexCoord;\nout vec2 vTexCoord;\n"
    "void main()\n{\n   vTexCoord = aTexCoord;\n   gl_Position = vec4(aTexCoord * 2.0 - 1.0, 0.0, 1.0);\n}\n";

constexpr const char* kFragments[CopyProgramSet::kProgramCount] = {
    KILN_COPY_IN KILN_COLOUR KILN_DEPTH "void main()\n{\n" KILN_READ_COLOUR KILN_READ_DEPTH "}\n",
    KILN_COPY_IN KILN_COLOUR KILN_DEPTH KILN_SCALE "void main()\n{\n" KILN_READ_COLOUR KILN_GATHER_DEPTH "}\n",
    KILN_COPY_IN KILN_COLOUR "void main()\n{\n" KILN_READ_COLOUR "}\n",
    KILN_COPY_IN KILN_DEPTH "void main()\n{\n" KILN_READ_DEPTH "}\n",
    KILN_COPY_IN KILN_DEPTH KILN_SCALE "void main()\n{\n" KILN_GATHER_DEPTH "}\n",
    KILN_COPY_IN KILN_COLOUR_MS KILN_DEPTH_MS "void main()\n{\n" KILN_FETCH_COLOUR_MS KILN_FETCH_DEPTH_MS "}\n",
    KILN_COPY_IN KILN_COLOUR_MS KILN_DEPTH_MS KILN_SCALE "void main()\n{\n" KILN_FETCH_COLOUR_MS KILN_FETCH_DEPTH_DOWN_MS "}\n",
    KILN_COPY_IN KILN_COLOUR_MS "void main()\n{\n" KILN_FETCH_COLOUR_MS "}\n",
    KILN_COPY_IN KILN_DEPTH_MS "void main()\n{\n" KILN_FETCH_DEPTH_MS "}\n",
    KILN_COPY_IN KILN_DEPTH_MS KILN_SCALE "void main()\n{\n" KILN_FETCH_DEPTH_DOWN_MS "}\n",
};

// The single-sample colour copy first, then the depth copies, then the multisample ones.
constexpr int32_t kCreationOrder[CopyProgramSet::kProgramCount] = {2, 0, 1, 3, 4, 5, 6, 7, 8, 9};

bool Available(Needs needs)
{
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    switch (needs) {
    case Needs::Nothing: return true;
    case Needs::DepthCopy: return caps.shaderDepthCopy;
    case Needs::MultisampleTextures: return caps.multisampleTextures;
    }
    return false;
}

const VertexAttributeDesc* Attributes()
{
    // Two floats with the texture-coordinate usage.
    static const VertexAttributeDesc* descriptors = [] {
        // Static storage keeps the returned pointer valid after the call; the enclosing
        // initialiser runs once, on first use.
        static VertexAttributeDesc made[1];
        made[0].Init("aTexCoord", 1, 0, 5, 0);
        return made;
    }();
    return descriptors;
}

}

CopyProgramSet::CopyProgramSet()
{
    // Every slot gets an object, even for programs the device cannot run, because Program()
    // dereferences the slot without a null check.
    for (int32_t i = 0; i < kProgramCount; ++i)
        m_programs[size_t(i)] = std::make_unique<ShaderProgram>(kDefinitions[size_t(i)].name);
    m_layout.Init();
}

CopyProgramSet::~CopyProgramSet()
{
    // The quad buffer gives its name up in its own destructor.
    m_layout.Reset();
    for (std::unique_ptr<ShaderProgram>& program : m_programs)
        program->Destroy();
}

const char* CopyProgramSet::ProgramName(int32_t index)
{
    // The range test comes before the cast, which would turn -1 into a huge index.
    return index >= 0 && index < kProgramCount ? kDefinitions[size_t(index)].name : "";
}

std::string CopyProgramSet::FragmentText(int32_t index)
{
    if (index < 0 || index >= kProgramCount)
        return std::string();
    return MakeGlslStageHeader(true, ShaderLanguage::From(RenderDevice::CurrentCaps())) + kFragments[size_t(index)];
}

std::string CopyProgramSet::VertexText()
{
    return MakeGlslStageHeader(false, ShaderLanguage::From(RenderDevice::CurrentCaps())) + kVertex;
}

bool CopyProgramSet::Build()
{
    bool ok = m_quad.Name() != 0 || m_quad.CreateVertexBuffer(sizeof kQuad, kQuad);
    const std::string vertex = VertexText();
    for (int32_t i : kCreationOrder) {
        // A missing capability is not a failure, so ok stays as it was. Programs that already have
        // a GL name are kept, which lets a repeated Build create only what is still absent.
        if (!Available(kDefinitions[size_t(i)].needs) || m_programs[size_t(i)]->Name() != 0)
            continue;
        const std::string fragment = FragmentText(i);
        // Init stands left of && so that it runs even after an earlier failure; one broken program
        // does not stop the rest from being created.
        ok = m_programs[size_t(i)]->Init(vertex.c_str(), fragment.c_str(), Attributes(), 1, ShaderProgram::kGuardedUniforms)
            && ok;
    }
    return ok;
}

// The ShaderProgram objects themselves stay allocated, so references from Program() remain valid
// and Build can fill them again.
void CopyProgramSet::Release()
{
    m_layout.Reset();
    m_quad.Release();
    for (std::unique_ptr<ShaderProgram>& program : m_programs)
        program->Destroy();
}

}
