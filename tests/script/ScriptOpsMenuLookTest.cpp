// Closing the option menu, switching its script-menu mode and installing a script look.

#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "ui/MenuRenderer.h"
#include "ui/MiniMenuTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// Runs the menu opcodes 1384, 91 and 1334 from scripts and checks their effect on the fixture's
// menu. MenuLookRun hands its environment to the harness's runner and points the client state at
// that menu, so a test executes a body through Run and then inspects the menu and its host.
struct MenuLookRun {
    MenuLookRun()
    {
        h.runner.SetEnvironment(&environment);
        environment.Client().menu = &f.menu;
    }
    // Members are destroyed in reverse order, the environment before the harness, so the runner
    // must let go of it first.
    ~MenuLookRun() { h.runner.SetEnvironment(nullptr); }

    void Run(const std::string& body)
    {
        // Every run its own script id: the cache keeps what it loaded under an id.
        const uint32_t id = nextId++;
        ASSERT_TRUE(h.Add(id, body + "Return\n")) << body;
        ASSERT_TRUE(h.Finished(h.Run(id))) << body;
        // An empty int stack shows that the opcodes took all their operands and pushed no int.
        EXPECT_EQ(h.state->intCount, 0u) << body;
    }

    kiln_test::MenuFixture f;
    kiln_test::ScriptHarness h;
    ScriptEnvironment environment;
    uint32_t nextId = 1;
};

// Pushes the values in order, so the last one is on top when the opcode runs: { 1 } with 1384
// gives "PushInt 1" and then "1384".
std::string MenuLookInts(std::initializer_list<int32_t> values, int opcode)
{
    std::string s;
    for (int32_t v : values)
        s += "PushInt " + std::to_string(v) + "\n";
    return s + std::to_string(opcode) + "\n";
}

TEST(ScriptOpsMenuLookTest, ScriptMenuModeWhileClosedOnlySetsTheFlag)
{
    MenuLookRun run;
    run.Run(MenuLookInts({ 1 }, 1384));
    EXPECT_TRUE(run.f.menu.ScriptDriven());
    EXPECT_TRUE(run.f.host.scripts.empty());
    // Any value but 1 clears it.
    run.Run(MenuLookInts({ 2 }, 1384));
    EXPECT_FALSE(run.f.menu.ScriptDriven());
}

TEST(ScriptOpsMenuLookTest, ClosingAScriptMenuRunsItsClosedScriptWithTheReason)
{
    MenuLookRun run;
    // The menu is never opened here; script-menu mode alone makes 91 run the closed script.
    run.Run(MenuLookInts({ 1 }, 1384) + "91\n");
    ASSERT_EQ(run.f.host.scripts.size(), 1u);
    EXPECT_EQ(run.f.host.scripts[0].arguments, (std::vector<int32_t> { 0 }));
    EXPECT_FALSE(run.f.menu.IsOpen());
}

TEST(ScriptOpsMenuLookTest, LookTakesTheColoursAndBecomesTheDrawnStyle)
{
    MenuLookRun run;
    // Colour 0x123456 at transparency 16, colour 0xABCDEF at transparency 255; sprites 1..5,
    // two numbers and a sixth value.
    run.Run(MenuLookInts({ 0x123456, 16, 0xABCDEF, 255, 1, 2, 3, 4, 5, 6, 7, 8 }, 1334));
    auto* style = dynamic_cast<SkinnedMenuStyle*>(&run.f.menu.ActiveRenderer());
    ASSERT_NE(style, nullptr);
    // The colour fills the upper three bytes and 255 minus the transparency the lowest: 255 - 16
    // is 239, or 0xEF, and 255 - 255 is 0.
    EXPECT_EQ(style->BackgroundColour(), 0x123456EFu);
    EXPECT_EQ(style->HighlightColour(), 0xABCDEF00u);
}

TEST(ScriptOpsMenuLookTest, LookAsksForItsSixImagesAndClosesTheMenuFirst)
{
    MenuLookRun run;
    std::vector<int32_t> requested;
    // Starts true so that the check below also fails if no image is ever requested.
    bool openWhenAsked = true;
    run.environment.Client().requestSprite = [&](int32_t id) {
        requested.push_back(id);
        openWhenAsked = openWhenAsked && run.f.menu.IsOpen();
    };
    run.f.Add(23, "Walk here");
    run.f.Add(18, "Take", "Coins");
    run.f.Click(1, 50, 60);
    ASSERT_TRUE(run.f.menu.IsOpen());
    run.Run(MenuLookInts({ 0x123456, 16, 0xABCDEF, 255, 11, 12, 13, 14, 15, 6, 7, 18 }, 1334));
    // The images are the fifth to ninth operands and the last one; 6 and 7 are plain numbers and
    // are not requested.
    EXPECT_EQ(requested, (std::vector<int32_t> { 11, 12, 13, 14, 15, 18 }));
    EXPECT_FALSE(openWhenAsked);
    EXPECT_FALSE(run.f.menu.IsOpen());
    EXPECT_NE(dynamic_cast<SkinnedMenuStyle*>(&run.f.menu.ActiveRenderer()), nullptr);
}

} // namespace
} // namespace hvn
