/*
 * Hands generated shader text to a real GLSL front end, so that a mistake in the strings shows up
 * as a compiler or linker message. The tables name a program kind, its features and a device; a
 * test turns these into a feature set and capabilities, has the catalogue's generators write the
 * vertex and fragment text, and reads the resulting log, where an empty string means success. Some
 * tests gather labelled sources for one glslangValidator batch, others link pairs on Mesa's
 * llvmpipe or capture vertex outputs there to check the arithmetic. The software-rendering
 * environment variables must be set before a context is created.
 */
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::Device;
using test::GlslStage;

constexpr ShaderStageType kVertex = ShaderStageType::Vertex;
constexpr ShaderStageType kFragment = ShaderStageType::Fragment;

// A kind without a generator for the stage gives empty text and records no failure of its own. The
// cast to size_t means that kind must not be negative.
std::string SourcesCompileGenerate(int kind, ShaderStageType stage, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator = stage == kVertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator ? generator->Generate(effects, caps) : std::string();
}

// Joins the cell's two masks into one name list, so the result is their union for this stage.
ShaderEffectSet Masks(int kind, ShaderStageType stage)
{
    const test::CatalogueCell& cell = test::CellOf(kind, stage);
    return test::EffectsFromNames(std::string(cell.first) + " " + cell.second);
}

// Labels fold a version into one number: {3, 30} becomes 3 * 100 + 30 = 330.
struct SourcesCompileVersion {
    int major;
    int minor;
};
constexpr SourcesCompileVersion kPreprocessVersions[] = {{1, 20}, {3, 30}, {4, 50}};

// Every conditional a generator writes must be balanced and every directive well formed, under
// each GLSL header the devices use.
TEST(ProgramSourcesGlsl, EveryCellPreprocessesUnderThreeVersions)
{
    // Switching on every id at once reaches branches where features meet that are otherwise not
    // requested together.
    ShaderEffectSet all;
    for (size_t id = 0; id < kShaderEffectCount; ++id)
        all.Set(id);
    std::vector<test::GlslSource> sources;
    for (const SourcesCompileVersion& version : kPreprocessVersions) {
        for (Device device : {Device::Desktop, Device::NoDepthTextures}) {
            DeviceCapabilities caps = test::MakeDevice(device, version.major, version.minor);
            for (int kind = 0; kind < int(kProgramKindCount); ++kind) {
                for (ShaderStageType stage : {kVertex, kFragment}) {
                    // Numbers the sets in the label: 0 no features, 1 the cell's own masks, 2 the
                    // start-up list, 3 everything. It restarts for each stage, so "GLSL 330 device
                    // 1 kind 9 fragment set 2" is enough to rebuild the failing text.
                    int set = 0;
                    for (const ShaderEffectSet& effects : {ShaderEffectSet {}, Masks(kind, stage), test::StartUpEffects(), all}) {
                        sources.push_back({"GLSL " + std::to_string(version.major * 100 + version.minor) + " device " +
                                               std::to_string(int(device)) + " kind " + std::to_string(kind) +
                                               (stage == kVertex ? " vertex" : " fragment") + " set " + std::to_string(set++),
                                           SourcesCompileGenerate(kind, stage, effects, caps), stage == kVertex ? GlslStage::Vertex : GlslStage::Fragment});
                    }
                }
            }
        }
    }
    // The batch holds 3 versions, 2 devices, 2 stages and 4 sets, that is 48 sources for each
    // kind. It only preprocesses, because some of these sets give text that uses undeclared names,
    // as kind 14 does without VERTEX_COLOUR.
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Preprocess);
    // "skip" marks a missing validator. It is tested before the comparison with "", which would
    // report it as an error.
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// Programs whose every name the generator itself declares (or the current library supplies):
// these must compile whole, not only preprocess.
struct SourcesCompileProgram {
    // The same index selects the vertex and the fragment generator.
    int kind;
    // Define names separated by spaces, given to both stages.
    const char* effects;
    Device device;
};

// clang-format off
constexpr SourcesCompileProgram kCompletePrograms[] = {
    {14, "VERTEX_TRANSFORMS2D VERTEX_COLOUR", Device::Desktop},
    {13, "VERTEX_TRANSFORMS2D DIFFUSE_MAP VERTEX_COLOUR GUI_MIPMAP", Device::Desktop},
    {13, "", Device::Desktop},
    {8,  "VIEW_TRANSFORMS VERTEX_COLOUR", Device::Desktop},
    {9,  "VIEW_TRANSFORMS", Device::Desktop},
    {9,  "VIEW_TRANSFORMS", Device::NoDepthClamp},
    {16, "", Device::Desktop},
    {15, "", Device::Desktop},
    {15, "SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING", Device::Desktop},
    {15, "SKYBOX_TRANSITION FOG_DISTANCE", Device::Desktop},
    {15, "SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING SKYBOX_LIGHT_SCATTERING FOG_DISTANCE SKYBOX_TRANSITION", Device::NoSrgb},
    {20, "VIEW_TRANSFORMS", Device::Desktop},
    {20, "VIEW_TRANSFORMS ANIMATION_VERTEX IRRADIANCE", Device::Desktop},
    {21, "", Device::NoSrgb},
    {0,  "", Device::Desktop},
    {0,  "SUNLIGHT_DIRECT_LIGHTING VIEW_TRANSFORMS VERTEX_COLOUR NORMAL_MAP TEXTURE_ATLAS TINT", Device::Desktop},
    {1,  "VIEW_TRANSFORMS VERTEX_COLOUR ALPHA_ENABLED", Device::Desktop},
    {2,  "VIEW_TRANSFORMS NORMAL_MAP", Device::Desktop},
    {2,  "DEPTH_ONLY_GEOMETRY_PASS", Device::Desktop},
    {4,  "", Device::Desktop},
    {7,  "VIEW_TRANSFORMS", Device::Desktop},
    {11, "VIEW_TRANSFORMS SOFT_PARTICLES", Device::Desktop},
    {23, "", Device::Desktop},
};
// clang-format on

constexpr SourcesCompileVersion kCompileVersions[] = {{3, 30}, {4, 50}};

// Compiles both stages of 23 programs under two headers, 2 * 23 * 2 = 92 sources. Each stage is
// compiled alone, so a mismatch between the stages is left to the link test.
TEST(ProgramSourcesGlsl, CompleteProgramsCompileWithGlslang)
{
    std::vector<test::GlslSource> sources;
    for (const SourcesCompileVersion& version : kCompileVersions) {
        for (const SourcesCompileProgram& p : kCompletePrograms) {
            // The version travels in the capabilities, from which the generator writes its header;
            // one table row therefore covers both headers.
            DeviceCapabilities caps = test::MakeDevice(p.device, version.major, version.minor);
            ShaderEffectSet effects = test::EffectsFromNames(p.effects);
            for (ShaderStageType stage : {kVertex, kFragment}) {
                sources.push_back({"GLSL " + std::to_string(version.major * 100 + version.minor) + " kind " + std::to_string(p.kind) +
                                       " [" + p.effects + "]" + (stage == kVertex ? " vertex" : " fragment"),
                                   SourcesCompileGenerate(p.kind, stage, effects, caps), stage == kVertex ? GlslStage::Vertex : GlslStage::Fragment});
            }
        }
    }
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

TEST(ProgramSourcesGlsl, CompleteProgramsLinkOnLlvmpipe)
{
    // Mesa reads these variables when it loads its driver, so they come before the first context.
    // The last argument replaces a value already in the environment, and the settings stay for
    // later tests in this process.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    struct Context {
        test::SurfacelessGl::Profile profile;
        int glMajor;
        int glMinor;
        SourcesCompileVersion glsl;
    };
    const Context contexts[] = {
        {test::SurfacelessGl::Profile::Core, 3, 3, {3, 30}},
        {test::SurfacelessGl::Profile::Core, 4, 5, {4, 50}},
    };
    for (const Context& c : contexts) {
        // Owned by the loop body, so one context is destroyed before the next is created.
        std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(c.profile, c.glMajor, c.glMinor);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        // Notices a hardware driver answering in place of the software one. The failure is
        // recorded, but the programs are still linked.
        EXPECT_NE(gl->Renderer().find("llvmpipe"), std::string::npos) << gl->Renderer();
        for (const SourcesCompileProgram& p : kCompletePrograms) {
            SCOPED_TRACE("GL " + std::to_string(c.glMajor * 10 + c.glMinor) + " kind " + std::to_string(p.kind) + " [" + p.effects + "]");
            DeviceCapabilities caps = test::MakeDevice(p.device, c.glsl.major, c.glsl.minor);
            ShaderEffectSet effects = test::EffectsFromNames(p.effects);
            // Linking adds what compiling single stages cannot see: fragment inputs have to agree
            // with the vertex outputs.
            EXPECT_EQ(gl->Link(SourcesCompileGenerate(p.kind, kVertex, effects, caps), SourcesCompileGenerate(p.kind, kFragment, effects, caps)), "");
        }
    }
}

// The checks above must be able to fail: an unbalanced conditional fails preprocessing, and the
// canvas fragment without VERTEX_COLOUR reads a vColour it never declares.
TEST(ProgramSourcesGlsl, ChecksNameOnlyTheFailingSources)
{
    DeviceCapabilities caps = test::MakeDevice(Device::Desktop);
    const std::string good = SourcesCompileGenerate(16, kFragment, {}, caps);
    // The second source is the first plus an #if without its #endif, so the two differ only in the
    // fault under test.
    std::string log = test::RunGlslangOnEach({{"balanced", good, GlslStage::Fragment},
                                              {"unbalanced", good + "#if defined(TINT)\n", GlslStage::Fragment}},
                                             test::GlslangMode::Preprocess);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_NE(log, "");
    // "unbalanced:" contains "balanced:" two characters in. The positions agree only if the first
    // "balanced:" in the log is that inner one, so a message about the good source ahead of it
    // fails the check. If neither label occurs, npos differs from npos + 2 and the check fails
    // too.
    EXPECT_EQ(log.find("balanced:"), log.find("unbalanced:") + 2) << log;

    // "with colour:" is not part of "without colour:", so the two searches below cannot be
    // confused. A missing validator has already ended the test by now.
    log = test::RunGlslangOnEach({{"with colour", SourcesCompileGenerate(14, kFragment, test::EffectsFromNames("VERTEX_COLOUR"), caps), GlslStage::Fragment},
                                  {"without colour", SourcesCompileGenerate(14, kFragment, {}, caps), GlslStage::Fragment}},
                                 test::GlslangMode::Compile);
    EXPECT_EQ(log.find("with colour:"), std::string::npos) << log;
    EXPECT_NE(log.find("without colour:"), std::string::npos) << log;
    EXPECT_NE(log.find("vColour"), std::string::npos) << log;
}

// The programs the login screen and its helpers draw with, in every variant of their effects and
// of the device capabilities their generators read. Each must compile under the oldest and the
// newest header the client writes, and link on llvmpipe.
// clang-format off
constexpr SourcesCompileProgram kLoginPrograms[] = {
    {8,  "VIEW_TRANSFORMS VERTEX_COLOUR", Device::Desktop},
    {9,  "VIEW_TRANSFORMS", Device::Desktop},
    {9,  "VIEW_TRANSFORMS", Device::NoDepthTextures},
    {9,  "VIEW_TRANSFORMS", Device::NoDepthClamp},
    {16, "", Device::Desktop},
    {20, "VIEW_TRANSFORMS", Device::Desktop},
    {20, "VIEW_TRANSFORMS IRRADIANCE", Device::Desktop},
    {21, "", Device::Desktop},
    {21, "", Device::NoSrgb},
    {24, "", Device::Desktop},
    {24, "MSAA", Device::Desktop},
    {24, "MSAA VIEWPORTLOOKUPSCALE", Device::NoDepthTextures},
};
// clang-format on

std::string SourcesCompileProgramName(int glsl, const SourcesCompileProgram& p, ShaderStageType stage)
{
    // The device number tells apart the three kind 9 rows, whose features are equal: 0, 1 and 3.
    return "GLSL " + std::to_string(glsl) + " kind " + std::to_string(p.kind) + " device " + std::to_string(int(p.device)) +
           " [" + p.effects + "]" + (stage == kVertex ? " vertex" : " fragment");
}

// Each header gives 12 programs with two stages plus one lone fragment program, 25 sources, so the
// batch holds 50.
TEST(ProgramSourcesGlsl, LoginProgramsCompileUnderTheOldestAndNewestHeaders)
{
    std::vector<test::GlslSource> sources;
    for (const SourcesCompileVersion& version : {SourcesCompileVersion {1, 30}, SourcesCompileVersion {4, 50}}) {
        for (const SourcesCompileProgram& p : kLoginPrograms) {
            DeviceCapabilities caps = test::MakeDevice(p.device, version.major, version.minor);
            ShaderEffectSet effects = test::EffectsFromNames(p.effects);
            for (ShaderStageType stage : {kVertex, kFragment})
                sources.push_back({SourcesCompileProgramName(version.major * 100 + version.minor, p, stage), SourcesCompileGenerate(p.kind, stage, effects, caps),
                                   stage == kVertex ? GlslStage::Vertex : GlslStage::Fragment});
        }
        // The trivial diagnostics fragment program stands alone.
        DeviceCapabilities caps = test::MakeDevice(Device::Desktop, version.major, version.minor);
        // This text comes from the include resolver and not from a catalogue generator, so it has
        // no kind, features or vertex partner.
        sources.push_back({"GLSL " + std::to_string(version.major * 100 + version.minor) + " Debug.fs",
                           ShaderIncludeResolver::Instance().GetStageSource(kShaderFileDebugFs, caps).CStr(), GlslStage::Fragment});
    }
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

TEST(ProgramSourcesGlsl, LoginProgramsLinkOnLlvmpipe)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    struct Context {
        test::SurfacelessGl::Profile profile;
        int glMajor;
        int glMinor;
        SourcesCompileVersion glsl;
    };
    // Core profiles begin with OpenGL 3.2, so the 3.0 context for the 1.30 header is requested as
    // compatibility.
    const Context contexts[] = {
        {test::SurfacelessGl::Profile::Compatibility, 3, 0, {1, 30}},
        {test::SurfacelessGl::Profile::Core, 4, 5, {4, 50}},
    };
    for (const Context& c : contexts) {
        std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(c.profile, c.glMajor, c.glMinor);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        for (const SourcesCompileProgram& p : kLoginPrograms) {
            DeviceCapabilities caps = test::MakeDevice(p.device, c.glsl.major, c.glsl.minor);
            ShaderEffectSet effects = test::EffectsFromNames(p.effects);
            // The label is built for the vertex stage but stands for the linked pair.
            EXPECT_EQ(gl->Link(SourcesCompileGenerate(p.kind, kVertex, effects, caps), SourcesCompileGenerate(p.kind, kFragment, effects, caps)), "")
                << SourcesCompileProgramName(c.glsl.major * 100 + c.glsl.minor, p, kVertex);
        }
    }
}

// The caller owns the context and must keep the pointer while it captures. The result can be null,
// so callers assert on it first.
std::unique_ptr<test::SurfacelessGl> Llvmpipe45()
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    return test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
}

TEST(ProgramSourcesGl, CubemapBlendTurnsEachFaceCoordinateIntoItsDirection)
{
    std::unique_ptr<test::SurfacelessGl> gl = Llvmpipe45();
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    const std::string vertex = SourcesCompileGenerate(21, kVertex, {}, test::MakeDevice(Device::NoSrgb, 4, 50));
    // Face texture coordinate (0.25, 0.75); each face flips it as its row says, then maps 0..1 to -1..1.
    struct Case {
        int face;
        float x, y, z;
    };
    const Case cases[] = {
        {0, 1.0f, -0.5f, 0.5f},   // +X: both flipped
        {1, -1.0f, -0.5f, -0.5f}, // -X: t flipped
        {2, -0.5f, 1.0f, 0.5f},   // +Y: none
        {3, -0.5f, -1.0f, -0.5f}, // -Y: t flipped
        {4, -0.5f, -0.5f, 1.0f},  // +Z: t flipped
        {5, 0.5f, -0.5f, -1.0f},  // -Z: both flipped
        {6, 0.0f, 0.0f, 0.0f},
        {-1, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        std::string error;
        std::vector<float> direction = gl->CaptureVarying(vertex, "vTexCoord", 3,
                                                          {{"aPos", 3, {0.0f, 0.0f, 0.0f}}, {"aTexCoord", 2, {0.25f, 0.75f}}}, 1,
                                                          "uCubemapFace", c.face, error);
        // One vertex with three components gives three floats; any other size ends the test before
        // the indexing below.
        ASSERT_EQ(direction.size(), 3u) << error;
        EXPECT_FLOAT_EQ(direction[0], c.x);
        EXPECT_FLOAT_EQ(direction[1], c.y);
        EXPECT_FLOAT_EQ(direction[2], c.z);
    }
}

// Checks that only v is turned over: (0.25, 0) must become (0.25, 1) and (0.75, 1) must become
// (0.75, 0).
TEST(ProgramSourcesGl, DepthDownsampleReadsRowZeroAtTheTop)
{
    std::unique_ptr<test::SurfacelessGl> gl = Llvmpipe45();
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    const std::string vertex = SourcesCompileGenerate(24, kVertex, {}, test::MakeDevice(Device::Desktop, 4, 50));
    std::string error;
    // Two vertices of two components come back as u0, v0, u1, v1. No integer uniform is set here,
    // hence the null name and the 0.
    std::vector<float> uv = gl->CaptureVarying(vertex, "vTextureUV", 2,
                                               {{"aVertexPosition", 3, {-1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 0.0f}},
                                                {"aTextureUV", 2, {0.25f, 0.0f, 0.75f, 1.0f}}},
                                               2, nullptr, 0, error);
    ASSERT_EQ(uv.size(), 4u) << error;
    EXPECT_FLOAT_EQ(uv[0], 0.25f);
    EXPECT_FLOAT_EQ(uv[1], 1.0f);
    EXPECT_FLOAT_EQ(uv[2], 0.75f);
    EXPECT_FLOAT_EQ(uv[3], 0.0f);
}

}
}
