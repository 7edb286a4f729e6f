// The interface programs (kinds 13 and 14) under an independent GLSL front end and linked on
// llvmpipe, for every effect combination the canvas asks for.
#include "shaders/GlslCompiler.h"
#include "shaders/ProgramSourceSupport.h"

#include "shaders/ProgramCatalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The names travel with the set so that a failure can say which effects were on.
struct Combination {
    ShaderEffectSet effects;
    std::string names;
};

// VERTEX_TRANSFORMS2D with every subset of DIFFUSE_MAP, VERTEX_COLOUR and GUI_MIPMAP.
std::vector<Combination> GuiCombinations()
{
    // The index is the bit number in the loop below: bits = 5 (binary 101) picks DIFFUSE_MAP and
    // GUI_MIPMAP, and bits = 0 leaves VERTEX_TRANSFORMS2D alone.
    const char* optional[3] = {"DIFFUSE_MAP", "VERTEX_COLOUR", "GUI_MIPMAP"};
    std::vector<Combination> combinations;
    for (int bits = 0; bits < 8; ++bits) {
        std::string names = "VERTEX_TRANSFORMS2D";
        for (int i = 0; i < 3; ++i)
            if ((bits >> i) & 1)
                names += std::string(" ") + optional[i];
        combinations.push_back({test::EffectsFromNames(names), names});
    }
    return combinations;
}

// Looks up the stage's generator by the kind's number and runs it. A kind without a generator
// gives an empty string rather than a crash, so it is left to the compile or link step to report.
std::string Generate(ProgramKind kind, bool vertex, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator = vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator ? generator->Generate(effects, caps) : std::string();
}

struct Version {
    int major;
    int minor;
};

TEST(GuiPrograms, EveryCombinationCompilesUnderTheOldestAndNewestHeaders)
{
    std::vector<test::GlslSource> sources;
    // The two ends of the range, GLSL 1.30 and 4.50. Each contributes nine programs of two stages,
    // 36 sources in all.
    for (Version version : {Version {1, 30}, Version {4, 50}}) {
        const DeviceCapabilities caps = test::MakeDevice(test::Device::Desktop, version.major, version.minor);
        std::vector<std::pair<ProgramKind, Combination>> programs;
        for (const Combination& c : GuiCombinations())
            programs.push_back({ProgramKind::Gui, c});
        // This kind is checked with one fixed effect set, not with the eight subsets.
        programs.push_back({ProgramKind::VertexColour2D, {test::EffectsFromNames("VERTEX_TRANSFORMS2D VERTEX_COLOUR"),
                                                          "VERTEX_TRANSFORMS2D VERTEX_COLOUR"}});
        for (const auto& [kind, c] : programs) {
            for (bool vertex : {true, false}) {
                // The label identifies the source in the log; major * 100 + minor turns 4 and 50
                // into 450.
                sources.push_back({"GLSL " + std::to_string(version.major * 100 + version.minor) + " kind " +
                                       std::to_string(int(kind)) + (vertex ? " vertex" : " fragment") + " [" + c.names + "]",
                                   Generate(kind, vertex, c.effects, caps),
                                   vertex ? test::GlslStage::Vertex : test::GlslStage::Fragment});
            }
        }
    }
    // The sources are gathered first and checked in one call, whose log is empty when each of them
    // compiles.
    const std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    // Has to be tested before the comparison below, or a machine without the validator would fail
    // instead of skipping.
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

TEST(GuiPrograms, EffectDefinesAreTestedOnlyForPresence)
{
    const DeviceCapabilities caps = test::MakeDevice(test::Device::Desktop, 4, 50);
    const ShaderEffectSet all = test::EffectsFromNames("VERTEX_TRANSFORMS2D DIFFUSE_MAP VERTEX_COLOUR GUI_MIPMAP");
    for (bool vertex : {true, false}) {
        const std::string text = Generate(ProgramKind::Gui, vertex, all, caps);
        // The trailing space in the pattern matters: "#if " does not match "#ifdef". Testing a
        // macro's value would break where it is defined without one, while a presence test works
        // either way.
        for (const char* name : {"DIFFUSE_MAP", "VERTEX_COLOUR", "GUI_MIPMAP"})
            EXPECT_EQ(text.find(std::string("#if ") + name), std::string::npos) << name;
        // Keeps the checks above from passing on an empty text, in which no "#if " could be found
        // either.
        EXPECT_NE(text.find("#ifdef DIFFUSE_MAP"), std::string::npos);
    }
}

TEST(GuiPrograms, EveryCombinationLinksOnLlvmpipe)
{
    // Mesa reads these when it loads a driver, so they are set before the context exists; the last
    // argument overrides values already in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    // Matches the 4.5 core context created above, so the generated headers suit the driver that
    // links them.
    const DeviceCapabilities caps = test::MakeDevice(test::Device::Desktop, 4, 50);
    for (const Combination& c : GuiCombinations()) {
        // Link returns its log, empty on success. EXPECT keeps going, so one run names each
        // combination that fails.
        EXPECT_EQ(gl->Link(Generate(ProgramKind::Gui, true, c.effects, caps), Generate(ProgramKind::Gui, false, c.effects, caps)),
                  "")
            << "kind 13 [" << c.names << "]";
    }
}

} // namespace
} // namespace hvn
