// The small client reads: frame rates, the render surface's size, the option menu's list sizes and
// sub-menus counted from the end, and the framed menu look set back to its defaults.

#include "ScriptGraphicsTestSupport.h"
#include "core/FrameStats.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "ui/MenuGroup.h"
#include "ui/MiniMenuTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// Runs short scripts of numbered operations through a harness and compares what they leave on the
// int and object stacks with client state set up by hand. ClientFiguresOps holds the harness and
// the environment; its Run wraps a body into a new script, runs it and copies both stacks into
// this result, so values outlive the next run. The tests connect a client part, such as the
// statistics getter or the menu, between runs and see the same operation answer differently. The
// surface size goes through a graphics fixture and its host instead.
struct ClientFiguresResult {
    bool finished = false;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

class ClientFiguresOps {
public:
    ClientFiguresOps() { h.runner.SetEnvironment(&environment); }
    // The environment is declared after the harness and so destroyed before it; without this the
    // runner would hold a dangling pointer while the harness is torn down.
    ~ClientFiguresOps() { h.runner.SetEnvironment(nullptr); }

    ClientFiguresResult Run(const std::string& body)
    {
        const uint32_t id = m_nextId++;
        EXPECT_TRUE(h.Add(id, body + "\nReturn\n")) << body;
        ClientFiguresResult r;
        r.finished = h.Finished(h.Run(id));
        // Only the first intCount entries are live; they are copied deepest first, so results read
        // in the order they were pushed.
        r.ints.assign(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        for (uint32_t i = 0; i < h.state->objectCount; ++i) {
            // Each object entry is read as a string, so a body must leave nothing but texts on
            // that stack.
            const String& s = h.state->objectStack[i].value.AsString();
            r.texts.emplace_back(s.Begin(), s.End());
        }
        return r;
    }

    kiln_test::ScriptHarness h;
    ScriptEnvironment environment;

private:
    uint32_t m_nextId = 500;
};

TEST(ScriptOpsClientFiguresTest, FrameRatesTruncateTheWindowRateAndCutTheCountTo32Bits)
{
    ClientFiguresOps ops;
    EXPECT_EQ(ops.Run("1017").ints, (std::vector<int32_t> { 0, 0, 0 })) << "no statistics";
    FrameStats stats;
    stats.fps = 59.9f;
    stats.runningFps = 48;
    // 4294967294 does not fit a signed 32-bit int; the same bits read as signed give -2.
    stats.framesCounted = 0xFFFFFFFEu;
    ops.environment.Client().frameStats = [&stats]() -> const FrameStats* { return &stats; };
    EXPECT_EQ(ops.Run("1017").ints, (std::vector<int32_t> { 59, 48, -2 }));
}

TEST(ScriptOpsClientFiguresTest, TheListSizesAndSubMenusCountedFromTheEnd)
{
    ClientFiguresOps ops;
    EXPECT_EQ(ops.Run("1176\nPushInt 0\n952").ints, (std::vector<int32_t> { 0, 0, 0 }));
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    f.menu.SetMaxRows(2);
    f.Add(23, "Walk");
    f.Add(18, "Take", "Coins");
    f.Add(1004, "Examine", "Coins");
    f.Click(1, 790, 100);
    ASSERT_TRUE(f.menu.Grouped());
    const std::vector<MenuGroupPtr>& groups = f.menu.Groups();
    // The index of the second to last group, size minus 2, would wrap around with fewer groups.
    ASSERT_GE(groups.size(), 2u);
    const MenuGroup& last = *groups.back();
    const MenuGroup& before = *groups[groups.size() - 2];

    // Index 0 is the last group and 1 the one before it; -1 and the group count itself lie just
    // outside the range and give 0 and an empty text.
    const ClientFiguresResult r = ops.Run("1176\nPushInt 0\n952\nPushInt 1\n952\nPushInt -1\n952\n"
                                          + kiln_test::PushLine(int32_t(groups.size())) + "952");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.ints, (std::vector<int32_t> { int32_t(f.menu.Entries().Size()), int32_t(f.menu.SideEntries().Size()),
                                              int32_t(last.options.Size()), int32_t(before.options.Size()), 0, 0 }));
    EXPECT_EQ(r.texts, (std::vector<std::string> { last.targetText.CStr(), before.targetText.CStr(), "", "" }));
}

TEST(ScriptOpsClientFiguresTest, TheMenuLookGoesBackToItsDefaultsAndThePlainListIsDrawn)
{
    ClientFiguresOps ops;
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    ASSERT_TRUE(ops.Run("PushInt 255\nPushInt 10\nPushInt 65280\nPushInt 20\nPushInt -1\nPushInt -1\nPushInt -1\n"
                        "PushInt -1\nPushInt -1\nPushInt 16777215\nPushInt 16776960\nPushInt 3\n1334")
                    .finished);
    ASSERT_TRUE(f.menu.FramedRendererActive());
    // Proves that 1334 changed the colour, so that the equality after 188 cannot pass on a style
    // that was never touched.
    EXPECT_NE(f.menu.ScriptStyle().BackgroundColour(), SkinnedMenuStyle(nullptr, 3, nullptr).BackgroundColour());
    ASSERT_TRUE(ops.Run("188").finished);
    EXPECT_FALSE(f.menu.FramedRendererActive());
    EXPECT_EQ(f.menu.ScriptStyle().BackgroundColour(), SkinnedMenuStyle(nullptr, 3, nullptr).BackgroundColour());
    EXPECT_EQ(f.menu.ScriptStyle().HighlightColour(), SkinnedMenuStyle(nullptr, 3, nullptr).HighlightColour());
}

class ScriptOpsSurfaceSizeTest : public kiln_test::ScriptGraphicsFixture {};

TEST_F(ScriptOpsSurfaceSizeTest, TheSurfaceIsTheWindowsSize)
{
    host.hasWindow = true;
    host.windowWidth = 1280;
    host.windowHeight = 720;
    ASSERT_TRUE(Run("1077"));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 1280, 720 }));
    // Width and height keep their 1280 and 720, so the zeros can only come from the window being
    // gone.
    host.hasWindow = false;
    ASSERT_TRUE(Run("1077"));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 0, 0 }));
}

} // namespace
} // namespace hvn
