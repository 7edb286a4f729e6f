// The line that tells what a click would do, built from the option menu.

#include "MiniMenuTestSupport.h"

#include "ui/MiniMenuLineComponent.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

using kiln_test::MenuFixture;

// Copies the built text into a std::string before the temporary it comes from goes away, which
// also lets the tests compare by content.
std::string Line(const MiniMenu& menu, const MiniMenuLineComponent::LineState& state)
{
    return MiniMenuLineComponent::BuildLine(menu, state).CStr();
}

TEST(MiniMenuLineComponentTest, ManyEntriesShowTheTopAndHowManyMore)
{
    MenuFixture f;
    // These four go in before the attack option, yet that one has to end up on top, so the order
    // of adding alone does not decide the top entry.
    for (const char* op : { "Walk", "Examine", "Talk", "Take" })
        f.Add(1004, op, "Rock");
    f.Add(44, "Attack", "Goblin");
    f.Hover(1.0f, 1.0f);
    // Read from the menu and not written as a number, so the expected text follows whatever the
    // menu itself holds besides the added options.
    const size_t n = f.menu.Entries().Size();
    ASSERT_GE(n, 3u);
    ASSERT_TRUE(f.menu.TopEntry());
    ASSERT_EQ(std::string(f.menu.TopEntry()->opText.CStr()), "Attack");
    // The count leaves out the top entry and the one the menu holds by itself. With five added
    // options and that one, n is 6 and the line tells of 4 more.
    const std::string more = "<col=ffffff> / " + std::to_string(n - 2) + f.menu.moreOptionsText;
    MiniMenuLineComponent::LineState state;
    EXPECT_EQ(Line(f.menu, state), "Attack Goblin" + more);
    // The provider's answer drops the sprites but keeps the texts.
    f.menu.TopEntry()->icons.PushBack(12);
    EXPECT_EQ(Line(f.menu, state), "Attack Goblin" + std::string(f.menu.separatorText) + "<sprite=12>" + more);
    state.providerSaysYes = true;
    EXPECT_EQ(Line(f.menu, state), "Attack Goblin" + more);
    // Target mode takes over only with fewer than two entries.
    state.targetMode = true;
    state.targetVerb = "Use";
    state.targetName = "Rope";
    EXPECT_EQ(Line(f.menu, state), "Attack Goblin" + more);
}

TEST(MiniMenuLineComponentTest, TargetModeWithOneEntryAndAnEmptyMenu)
{
    MenuFixture f;
    // With nothing added the menu stays below two entries, which is the condition for target mode
    // to take over the line.
    f.menu.Update();
    ASSERT_LT(f.menu.Entries().Size(), 2u);
    MiniMenuLineComponent::LineState state;
    EXPECT_EQ(Line(f.menu, state), "") << "no top entry, no text";
    state.targetMode = true;
    state.targetVerb = "Use";
    state.targetName = "Rope";
    EXPECT_EQ(Line(f.menu, state), "Use" + std::string(f.menu.separatorText) + "Rope ->");
}

TEST(MiniMenuLineComponentTest, UpdateRebuildsTheTextAndStaysEmptyWithoutAMenu)
{
    MiniMenuLineComponent line(nullptr, 1406);
    // Planted so that a rebuild can be told from no rebuild: without a menu the text has to
    // survive, and with an empty menu the same call has to clear it.
    line.text.text = "stale";
    line.Update(0, 0, false, false, false, 0);
    EXPECT_EQ(std::string(line.text.text.CStr()), "stale") << "no menu: nothing to build from";
    MenuFixture f;
    f.menu.Update();
    line.menu = &f.menu;
    line.Update(0, 0, false, false, false, 0);
    EXPECT_TRUE(line.text.text.IsEmpty());
}

} // namespace
} // namespace hvn
