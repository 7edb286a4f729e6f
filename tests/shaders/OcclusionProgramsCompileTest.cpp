/*
 * Builds shader texts from the program catalogue and from an embedded blur file, and checks them
 * in two ways: each stage goes through the reference compiler, and each vertex and fragment pair
 * is linked on a software-rendered GL context. Both ways cover GLSL 1.30 and 4.50. The compile
 * tests gather their texts into one list and hand it over in a single run, which they skip when
 * the tool is absent. The link tests make a fresh context for each version and stop if one cannot
 * be created.
 */
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "shaders/PostProcessProgramSources.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::Device;
using test::GlslStage;

// The ambient-occlusion programs in every combination of the effects their pass asks for: the
// multisampled depth (MSAA), the viewport lookup scale and, for the blur, its direction.
struct Program {
    // Index into the catalogue's vertex and fragment generators alike, so one number picks both
    // stages.
    int kind;
    // Effect names separated by spaces, parsed by test::EffectsFromNames and printed unchanged
    // between brackets in a failure's name.
    const char* effects;
};
// clang-format off
constexpr Program kOcclusionPrograms[] = {
    {19, "VIEWPORTLOOKUPSCALE"},
    {19, "MSAA VIEWPORTLOOKUPSCALE"},
    {19, ""},
    {18, "VIEWPORTLOOKUPSCALE"},
    {18, "MSAA VIEWPORTLOOKUPSCALE"},
    {17, "VIEWPORTLOOKUPSCALE"},
    {17, "VIEWPORTLOOKUPSCALE BLUR_VERTICAL"},
    {17, "MSAA VIEWPORTLOOKUPSCALE"},
    {17, "MSAA VIEWPORTLOOKUPSCALE BLUR_VERTICAL"},
};
// clang-format on

std::string OcclusionGenerate(int kind, ShaderStageType stage, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator =
        stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    // A kind without a generator gives an empty text, which the compile test reports by kind and
    // stage when it finds no main function in it.
    return generator ? generator->Generate(effects, caps) : std::string();
}

// Kind 17 with VIEWPORTLOOKUPSCALE under 130 gives "GLSL 130 kind 17 [VIEWPORTLOOKUPSCALE] vertex"
// for the vertex stage.
std::string Name(int glsl, const Program& p, ShaderStageType stage)
{
    return "GLSL " + std::to_string(glsl) + " kind " + std::to_string(p.kind) + " [" + p.effects + "]" +
           (stage == ShaderStageType::Vertex ? " vertex" : " fragment");
}

TEST(OcclusionProgramsGlsl, CompileUnderTheOldestAndNewestHeaders)
{
    std::vector<test::GlslSource> sources;
    for (int glsl : {130, 450}) {
        // The version is split into major and minor: 130 becomes 1 and 30, 450 becomes 4 and 50.
        const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, glsl / 100, glsl % 100);
        for (const Program& p : kOcclusionPrograms) {
            const ShaderEffectSet effects = test::EffectsFromNames(p.effects);
            for (ShaderStageType stage : {ShaderStageType::Vertex, ShaderStageType::Fragment}) {
                const std::string text = OcclusionGenerate(p.kind, stage, effects, caps);
                // The assertion ends the test at the first text without a main function, before
                // the compiler runs at all.
                ASSERT_NE(text.find("void main()"), std::string::npos) << Name(glsl, p, stage);
                sources.push_back({Name(glsl, p, stage), text,
                                   stage == ShaderStageType::Vertex ? GlslStage::Vertex : GlslStage::Fragment});
            }
        }
    }
    const std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    // This must come before the comparison with the empty log, or a machine without the tool would
    // fail instead of skipping.
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// The two contexts the programs are linked in: the oldest and the newest header.
struct OcclusionLinkContext {
    test::SurfacelessGl::Profile profile;
    int glMajor;
    int glMinor;
    // Major times 100 plus minor, and it must suit the context beside it: GL 3.0 takes GLSL 1.30,
    // GL 4.5 takes 4.50.
    int glsl;
};
const OcclusionLinkContext kOcclusionLinkContexts[] = {
    {test::SurfacelessGl::Profile::Compatibility, 3, 0, 130},
    {test::SurfacelessGl::Profile::Core, 4, 5, 450},
};

TEST(OcclusionProgramsGlsl, LinkOnLlvmpipe)
{
    // Mesa reads these variables when it picks a driver, so they are set before the first context
    // is created; the final 1 replaces values already in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    for (const OcclusionLinkContext& c : kOcclusionLinkContexts) {
        // Owned by the loop body, so one context is destroyed before the next is created.
        std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(c.profile, c.glMajor, c.glMinor);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, c.glsl / 100, c.glsl % 100);
        for (const Program& p : kOcclusionPrograms) {
            const ShaderEffectSet effects = test::EffectsFromNames(p.effects);
            // An empty answer means the pair linked. EXPECT rather than ASSERT lets the remaining
            // programs run after a failure.
            EXPECT_EQ(gl->Link(OcclusionGenerate(p.kind, ShaderStageType::Vertex, effects, caps),
                               OcclusionGenerate(p.kind, ShaderStageType::Fragment, effects, caps)),
                      "")
                << Name(c.glsl, p, ShaderStageType::Fragment);
        }
    }
}

// The highlight outline's bilateral blur: the plain full-screen vertex stage and the embedded
// blur file, as the highlight pass builds them.
struct OcclusionHighlightBlurSources {
    std::string vertex;
    std::string fragment;
};
OcclusionHighlightBlurSources OcclusionHighlightBlur(const DeviceCapabilities& caps)
{
    // Both stages are built from the same capabilities, so their versions agree when they are
    // linked.
    return {FullScreenVertexSource(caps), FragmentWithHeader(caps, ExpandFile(kShaderFileBilateralBlurFs))};
}

TEST(OcclusionProgramsGlsl, HighlightBlurCompilesUnderTheOldestAndNewestHeaders)
{
    std::vector<test::GlslSource> sources;
    for (int glsl : {130, 450}) {
        const OcclusionHighlightBlurSources blur = OcclusionHighlightBlur(test::MakeDevice(Device::Desktop, glsl / 100, glsl % 100));
        // An empty body compiles too: the blur must read both images and write its colour.
        for (const char* needed : {"sDepthTex", "sSourceTex", "uBilateralBlurDirectionAndDepthFalloff"})
            EXPECT_NE(blur.fragment.find(needed), std::string::npos) << needed;
        const std::string name = "GLSL " + std::to_string(glsl) + " highlight blur";
        sources.push_back({name + " vertex", blur.vertex, GlslStage::Vertex});
        sources.push_back({name + " fragment", blur.fragment, GlslStage::Fragment});
    }
    const std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

TEST(OcclusionProgramsGlsl, HighlightBlurLinksOnLlvmpipe)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    for (const OcclusionLinkContext& c : kOcclusionLinkContexts) {
        std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(c.profile, c.glMajor, c.glMinor);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        const OcclusionHighlightBlurSources blur = OcclusionHighlightBlur(test::MakeDevice(Device::Desktop, c.glsl / 100, c.glsl % 100));
        // The streamed GLSL number tells which of the two contexts refused the pair.
        EXPECT_EQ(gl->Link(blur.vertex, blur.fragment), "") << c.glsl;
    }
}

}
}
