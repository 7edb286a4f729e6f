/*
 * Checks the text lines that describe a renderer: four fixed lines, then the extension names laid
 * out in cells separated by backspace characters. Two tests format given strings directly, and the
 * last one takes them from a fake driver and collects the lines through a callback.
 */
#include "gl/RendererDescription.h"

#include "FakeProbeDriver.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(RendererDescription, ExtensionNamesFillFourCellLinesAfterTheHeading)
{
    struct Case {
        std::vector<std::string> extensions;
        // Holds just the lines after the four fixed ones. The heading takes the first cell, so the
        // first line has room for three names and later lines for four; unused cells are a single
        // space. Seven names fill 3 + 4 cells exactly and need no further line.
        std::vector<std::string> capabilityLines;
    } cases[] = {
        {{}, {}},
        {{"A"}, {"Capabilities:\bA\b \b "}},
        {{"A", "B"}, {"Capabilities:\bA\bB\b "}},
        {{"A", "B", "C"}, {"Capabilities:\bA\bB\bC"}},
        {{"A", "B", "C", "D"}, {"Capabilities:\bA\bB\bC", "D\b \b \b "}},
        {{"A", "B", "C", "D", "E", "F", "G"}, {"Capabilities:\bA\bB\bC", "D\bE\bF\bG"}},
        // A name holding a space becomes two cells; empty names vanish.
        {{"A B", "", "C"}, {"Capabilities:\bA\bB\bC"}},
    };
    for (const Case& c : cases) {
        auto lines = FormatRendererDescription(std::string("4.5"), std::string("Mesa"), std::string("llvmpipe"),
                                               c.extensions);
        ASSERT_EQ(lines.size(), 4 + c.capabilityLines.size());
        EXPECT_EQ(lines[0], "Backend: OpenGL  (EGL)");
        EXPECT_EQ(lines[1], "Name: 4.5");
        EXPECT_EQ(lines[2], "Vendor: Mesa");
        EXPECT_EQ(lines[3], "Renderer: llvmpipe");
        for (size_t i = 0; i < c.capabilityLines.size(); ++i)
            EXPECT_EQ(lines[4 + i], c.capabilityLines[i]);
    }
}

TEST(RendererDescription, MissingTextsAreLeftOut)
{
    auto lines = FormatRendererDescription(std::nullopt, std::string("Mesa"), std::nullopt, {});
    EXPECT_EQ(lines, std::vector<std::string>({"Backend: OpenGL  (EGL)", "Vendor: Mesa"}));
}

TEST(RendererDescription, PrintsWhatTheDriverAnswers)
{
    auto driver = test::FakeProbeDriver::Make(4, 5, "llvmpipe", "Mesa", "4.50", {"GL_ARB_sync", "GL_KHR_debug"});
    std::vector<std::string> printed;
    // The callback receives a view, so each line is copied into the vector.
    PrintRendererDescription(driver, [&](std::string_view line) { printed.emplace_back(line); });
    EXPECT_EQ(printed, std::vector<std::string>({"Backend: OpenGL  (EGL)", "Name: 4.5 Fake", "Vendor: Mesa",
                                                 "Renderer: llvmpipe", "Capabilities:\bGL_ARB_sync\bGL_KHR_debug\b "}));
}

}
}
