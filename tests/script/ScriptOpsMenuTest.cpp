// The hovered-option reads: what they push for the option menu's default, top and second options,
// with the menu open, closed and absent.

#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "ui/MiniMenuTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

struct Pushed {
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    bool operator==(const Pushed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pushed& p)
{
    for (int32_t v : p.ints)
        out << v << ' ';
    for (const std::string& t : p.texts)
        out << '"' << t << "\" ";
    return out;
}

class MenuOps {
public:
    MenuOps() { h.runner.SetEnvironment(&environment); }

    Pushed Run(const std::string& body)
    {
        const uint32_t id = m_nextId++;
        EXPECT_TRUE(h.Add(id, body + "\nReturn\n")) << body;
        EXPECT_TRUE(h.Finished(h.Run(id))) << body;
        Pushed p;
        p.ints.assign(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        for (uint32_t i = 0; i < h.state->objectCount; ++i) {
            const String& s = h.state->objectStack[i].value.AsString();
            p.texts.emplace_back(s.Begin(), s.End());
        }
        return p;
    }

    kiln_test::ScriptHarness h;
    ScriptEnvironment environment;

private:
    uint32_t m_nextId = 300;
};

} // namespace

TEST(ScriptOpsMenuTest, HoveredOptionReadsFollowTheMenu)
{
    MenuOps ops;
    // Without a menu: no option.
    EXPECT_EQ(ops.Run("21"), (Pushed { { 0 }, { "", "", "" } }));

    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    bool switchSet = false;
    ops.environment.Client().menuRecordSwitch = [&switchSet] { return switchSet; };
    f.Add(23, "Walk here");             // kind 0: read as 5
    f.Add(18, "Take", "<col=ff9040>Coins"); // kind 2, the top option
    f.Hover(10, 10);
    ASSERT_EQ(f.menu.DefaultEntry()->opText, "Take");
    f.menu.SecondEntry()->suffixText.AssignCString("(x3)");
    f.menu.TopEntry()->icons.PushBack(3);
    f.menu.TopEntry()->icons.PushBack(7);

    const Pushed top { { 2 }, { "Take", "<col=ff9040>Coins", "<sprite=3><sprite=7>" } };
    // The second option has no target text: its suffix stands in.
    const Pushed second { { 5 }, { "Walk here", "(x3)", "" } };
    // With the switch clear both reads answer the default option.
    EXPECT_EQ(ops.Run("21"), top);
    EXPECT_EQ(ops.Run("1553"), top);
    switchSet = true;
    EXPECT_EQ(ops.Run("21"), second);
    EXPECT_EQ(ops.Run("1553"), top);

    // While the client's own list is open: 6 and three empty texts; a script-driven one: 0.
    f.Click(1, 50, 60);
    ASSERT_TRUE(f.menu.IsOpen());
    EXPECT_EQ(ops.Run("21\n1553"), (Pushed { { 6, 6 }, { "", "", "", "", "", "" } }));
}

TEST(ScriptOpsMenuTest, AnOpenScriptDrivenMenuAnswersZero)
{
    MenuOps ops;
    kiln_test::MenuFixture f;
    ops.environment.Client().menu = &f.menu;
    f.menu.SetScriptDriven(1);
    f.Add(23, "Walk here");
    f.Add(18, "Take", "Coins");
    f.Hover(50, 60);
    EXPECT_EQ(ops.Run("21"), (Pushed { { 2 }, { "Take", "Coins", "" } })) << "not shown yet";
    f.Click(1, 50, 60);
    ASSERT_TRUE(f.menu.SnapshotTaken());
    EXPECT_EQ(ops.Run("21"), (Pushed { { 0 }, { "", "", "" } }));
    f.menu.Close(0);
    f.Hover(50, 60);
    EXPECT_EQ(ops.Run("21"), (Pushed { { 2 }, { "Take", "Coins", "" } }));
}

} // namespace hvn
