/*
 * Builds complete shadow programs from the catalogue, compiles them stage by stage with glslang at
 * two GLSL versions, links them on a software GL context, and runs two small vertex shaders to
 * check shader arithmetic. The compile and link tests draw on the same list from ShadowVariants.
 * Effect names and a device become an effect set and capabilities, which a generator turns into
 * source text. The numeric tests feed attribute arrays through CaptureVarying and compare the
 * captured outputs with values worked out beforehand.
 */
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/ShaderSourceStream.h"
#include "shaders/ShadowSources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::Device;
using test::GlslStage;

// The kind indexes the catalogue's vertex or fragment generators, so both stages of one program
// share the number. A null generator gives an empty string, which the callers pass on as source
// instead of dereferencing null.
std::string ShadowProgramSource(int kind, ShaderStageType stage, const ShaderEffectSet& effects,
                                const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator =
        stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator ? generator->Generate(effects, caps) : std::string();
}

struct ShadowVariant {
    int kind;
    std::string effects;
    Device device;
};

// The cascade-selection program, the deferred resolve at each quality with and without
// translucent shadows, with a shadow sampler (PCF) and without one, and the particle shadow.
std::vector<ShadowVariant> ShadowVariants()
{
    std::vector<ShadowVariant> variants;
    variants.push_back({22, "", Device::Desktop});
    const char* qualities[] = {"SHADOWS_QUALITY_LOW", "SHADOWS_QUALITY_MED", "SHADOWS_QUALITY_HIGH",
                               "SHADOWS_QUALITY_ULTRA"};
    // Four qualities on two devices with two effect lists give 16 variants; the three single
    // entries around this loop bring the total to 19. The added effects start with a space because
    // base ends in the quality name.
    for (const char* quality : qualities) {
        for (Device device : {Device::Desktop, Device::NoDepthTextures}) {
            const std::string base = std::string("VIEW_TRANSFORMS SUNLIGHT_DIRECT_LIGHTING SUNLIGHT_SHADOWS ") + quality;
            variants.push_back({23, base, device});
            variants.push_back({23, base + " TRANSLUCENT_SHADOWS VIEWPORTLOOKUPSCALE", device});
        }
    }
    variants.push_back({23, "", Device::Desktop});
    variants.push_back({12, "VIEW_TRANSFORMS", Device::Desktop});
    return variants;
}

struct ShadowGlslVersion {
    int major;
    int minor;
};
// These are GLSL versions with a two-digit minor, so {4, 50} prints as 4 * 100 + 50 = 450. The GL
// context version passed to ShadowLlvmpipe is written as 4, 5 instead.
constexpr ShadowGlslVersion kShadowVersions[] = {{1, 30}, {4, 50}};

std::string VariantName(const ShadowVariant& v, const ShadowGlslVersion& version, ShaderStageType stage)
{
    return "GLSL " + std::to_string(version.major * 100 + version.minor) + " kind " + std::to_string(v.kind) + " [" +
        v.effects + "] device " + std::to_string(int(v.device)) +
        (stage == ShaderStageType::Vertex ? " vertex" : " fragment");
}

// Two versions, 19 variants and two stages make 76 sources, handed over in one call. Each stage is
// a source of its own here; the link test is the one that joins vertex and fragment.
TEST(ShadowProgramsGlsl, EveryShadowVariantCompilesWithGlslang)
{
    std::vector<test::GlslSource> sources;
    for (const ShadowGlslVersion& version : kShadowVersions) {
        for (const ShadowVariant& v : ShadowVariants()) {
            const DeviceCapabilities caps = test::MakeDevice(v.device, version.major, version.minor);
            const ShaderEffectSet effects = test::EffectsFromNames(v.effects);
            for (ShaderStageType stage : {ShaderStageType::Vertex, ShaderStageType::Fragment}) {
                sources.push_back({VariantName(v, version, stage), ShadowProgramSource(v.kind, stage, effects, caps),
                                   stage == ShaderStageType::Vertex ? GlslStage::Vertex : GlslStage::Fragment});
            }
        }
    }
    const std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// Mesa reads these variables when it picks a driver, so they must be set before the context is
// created. The last argument of 1 overwrites values already in the environment, and the settings
// stay in force for the rest of the process.
std::unique_ptr<test::SurfacelessGl> ShadowLlvmpipe(int major, int minor)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    return test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, major, minor);
}

TEST(ShadowProgramsGl, EveryShadowVariantLinksOnLlvmpipe)
{
    std::unique_ptr<test::SurfacelessGl> gl = ShadowLlvmpipe(4, 5);
    // A missing context fails the test, whereas a missing glslang skips one, and the ASSERT stops
    // the null pointer from being used.
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    const ShadowGlslVersion version {4, 50};
    for (const ShadowVariant& v : ShadowVariants()) {
        SCOPED_TRACE(VariantName(v, version, ShaderStageType::Fragment));
        const DeviceCapabilities caps = test::MakeDevice(v.device, version.major, version.minor);
        const ShaderEffectSet effects = test::EffectsFromNames(v.effects);
        EXPECT_EQ(gl->Link(ShadowProgramSource(v.kind, ShaderStageType::Vertex, effects, caps),
                           ShadowProgramSource(v.kind, ShaderStageType::Fragment, effects, caps)),
                  "");
    }
}

// A cascade stored as 1 - index / 4 reads back as its index, also with the rounding an 8-bit
// target leaves in the stored value.
TEST(ShadowProgramsGl, UnpackShadowCascadeIndexReadsTheStoredCascadeBack)
{
    std::unique_ptr<test::SurfacelessGl> gl = ShadowLlvmpipe(4, 5);
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << MakeShadowCascadeIndexFunctions()
      << "attribute float aStored;\nout float vIndex;\n"
         "void main()\n{\n   vIndex = float(UnpackShadowCascadeIndex(aStored));\n   gl_Position = vec4(0.0);\n}\n";
    // The last two values are 0.75 and 0.25 after 8-bit rounding: 191.25 becomes 191 and 63.75
    // becomes 64. For 64 / 255 the unpacking gives (1 - 0.25098) * 4 + 0.0625 = 3.0586, which
    // truncates to 3; without the 0.0625 it would be 2.996 and give 2.
    const std::vector<float> stored {1.0f, 0.75f, 0.5f, 0.25f, 191.0f / 255.0f, 64.0f / 255.0f};
    const std::vector<float> expected {0.0f, 1.0f, 2.0f, 3.0f, 1.0f, 3.0f};
    std::string error;
    const std::vector<float> index = gl->CaptureVarying(s.str(), "vIndex", 1, {{"aStored", 1, stored}},
                                                        int(stored.size()), nullptr, 0, error);
    ASSERT_EQ(index.size(), expected.size()) << error;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(index[i], expected[i]) << "stored " << stored[i];
}

// Directions on each face's axis and off it: the face number and the GL cube-map (s, t).
TEST(ShadowProgramsGl, CubeFaceCoordinatesFollowTheCubeMapRules)
{
    std::unique_ptr<test::SurfacelessGl> gl = ShadowLlvmpipe(4, 5);
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << ExpandFile(kShaderFileTextureCubeUtils)
      << "attribute vec3 aDirection;\nout vec3 vFace;\nout vec2 vAtlas;\n"
         "void main()\n{\n   vFace = Vec3To2DCubeMapFaceTexCoords(aDirection);\n"
         "   vAtlas = Vec3To2DCubeMapTexCoords(aDirection);\n   gl_Position = vec4(0.0);\n}\n";
    // Each direction has a major component of size 2. For (2, 1, 0.5), sc = -0.5 and tc = -1,
    // giving s = (-0.25 + 1) / 2 = 0.375 and t = (-0.5 + 1) / 2 = 0.25 on face 0.
    const struct {
        float x, y, z;
        float s, t, face;
    } cases[] = {
        // sc, tc and the major axis by the GL cube-map table, then s = (sc / |ma| + 1) / 2.
        {2.0f, 1.0f, 0.5f, 0.375f, 0.25f, 0.0f},    // +X: sc = -z, tc = -y
        {-2.0f, 1.0f, 0.5f, 0.625f, 0.25f, 1.0f},   // -X: sc = z, tc = -y
        {0.5f, 2.0f, 1.0f, 0.625f, 0.75f, 2.0f},    // +Y: sc = x, tc = z
        {0.5f, -2.0f, 1.0f, 0.625f, 0.25f, 3.0f},   // -Y: sc = x, tc = -z
        {0.5f, 1.0f, 2.0f, 0.625f, 0.25f, 4.0f},    // +Z: sc = x, tc = -y
        {0.5f, 1.0f, -2.0f, 0.375f, 0.25f, 5.0f},   // -Z: sc = -x, tc = -y
    };
    std::vector<float> directions;
    for (const auto& c : cases)
        directions.insert(directions.end(), {c.x, c.y, c.z});
    std::string error;
    const std::vector<float> faces = gl->CaptureVarying(s.str(), "vFace", 3, {{"aDirection", 3, directions}},
                                                        int(std::size(cases)), nullptr, 0, error);
    ASSERT_EQ(faces.size(), 3 * std::size(cases)) << error;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(faces[3 * i], cases[i].s);
        EXPECT_FLOAT_EQ(faces[3 * i + 1], cases[i].t);
        EXPECT_FLOAT_EQ(faces[3 * i + 2], cases[i].face);
    }
    const std::vector<float> atlas = gl->CaptureVarying(s.str(), "vAtlas", 2, {{"aDirection", 3, directions}},
                                                        int(std::size(cases)), nullptr, 0, error);
    ASSERT_EQ(atlas.size(), 2 * std::size(cases)) << error;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The atlas lays the six faces out in three columns and two rows. Face 4 falls in column
        // 1, row 1, so its (0.625, 0.25) becomes (1.625 / 3, 1.25 / 2), about (0.5417, 0.625).
        const float column = float(int(cases[i].face) % 3);
        const float row = float(int(cases[i].face) / 3);
        EXPECT_FLOAT_EQ(atlas[2 * i], (column + cases[i].s) / 3.0f);
        EXPECT_FLOAT_EQ(atlas[2 * i + 1], (row + cases[i].t) / 2.0f);
    }
}

} // namespace
} // namespace hvn
