// The option menu's per-tick click rules, its list order and groups, opening and activation.

#include "MiniMenuTestSupport.h"

#include "core/Allocator.h"
#include "text/Font.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace hvn;
using kiln_test::kAdvance;
using kiln_test::kLineHeight;
using kiln_test::MenuFixture;

namespace {

// Counts bytes, not glyphs, so it holds for plain ASCII texts without markup: "Choose Option" is
// 13 characters, so 13 * 7 = 91 pixels.
int32_t TextWidth(const char* text)
{
    return int32_t(std::strlen(text)) * kAdvance;
}

} // namespace

TEST(MiniMenuTest, EvenFaceMeasuresByItsAdvance)
{
    // The geometry tests below derive widths from the face's metrics; this pins that link.
    SharedPtr<FontFace> face = kiln_test::EvenFace();
    // Nine characters at 7 pixels each come to 63, so a change in how the font code reads the
    // metrics fails here before it confuses the geometry tests.
    EXPECT_EQ(Font::MeasureMarkupText("Walk here", 9, *face), 9 * kAdvance);
}

TEST(MiniMenuTest, ListOrderPutsTargetingOnTopAndLowPriorityBelowCancel)
{
    // The options go in as 1004, 23, 2, 18, an order that differs from the expected one on purpose
    // of the check: code 2 rises above ordinary options, code 1004 sinks below them but stays
    // above Cancel, and of the two ordinary ones the later, Take, lies above Walk.
    MenuFixture f;
    f.Add(1004, "Low");
    f.Add(23, "Walk");
    f.Add(2, "Use");
    f.Add(18, "Take");
    f.menu.Update();
    EXPECT_EQ(f.TopDown(), (std::vector<std::string> { "Use", "Take", "Walk", "Low", "Cancel" }));
    // TopEntry and SecondEntry follow the same order as the list, and they are what a select or a
    // secondary click performs in the next test.
    EXPECT_EQ(f.menu.TopEntry()->opText, "Use");
    EXPECT_EQ(f.menu.SecondEntry()->opText, "Take");
}

// Each row runs on its own fixture, so neither options nor targeting carry over. The button number
// picks the binding through MenuHost::BindingMatches: 0 is Select, 1 is Open and 2 is Secondary.
TEST(MiniMenuTest, SelectClickRules)
{
    struct Case {
        const char* name;
        std::vector<int32_t> codes; // added after Cancel
        bool preferSecond;
        bool targeting;
        int32_t button;
        std::vector<int32_t> performed;
        bool opens;
        // Expected number of CancelTargetMode calls. A click while targeting ends it once, whether
        // an option is performed or Cancel is the sole entry.
        int32_t targetCancels;
    };
    const Case cases[] = {
        { "only cancel", {}, false, false, 0, {}, false, 0 },
        { "only cancel while targeting", {}, false, true, 0, {}, false, 1 },
        { "top option", { 23, 18 }, false, false, 0, { 18 }, false, 0 },
        { "prefer second", { 23, 18 }, true, false, 0, { 23 }, false, 0 },
        { "secondary button", { 23, 18 }, false, false, 2, { 23 }, false, 0 },
        { "component ops 6-10 open", { 1007 }, false, false, 0, {}, true, 0 },
        { "open button", { 23, 18 }, false, false, 1, {}, true, 0 },
        { "performing ends targeting", { 23, 18 }, false, true, 0, { 18 }, false, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuFixture f;
        // Host state has to be in place before the click, because Click runs the Update that reads
        // it.
        f.host.preferSecond = c.preferSecond;
        f.host.targeting = c.targeting;
        for (int32_t code : c.codes)
            f.Add(code, code == 1007 ? "Op7" : "Op", "");
        f.Click(c.button, 100, 100);
        // Comparing the whole vector also catches an option performed twice or a second option
        // performed by the same click.
        EXPECT_EQ(f.performed, c.performed);
        EXPECT_EQ(f.menu.IsOpen(), c.opens);
        EXPECT_EQ(f.host.targetCancels, c.targetCancels);
    }
}

// The first half shows a select click opening the list when the flag is set and two options stand
// beside Cancel. The second half shows that a busy host makes Update store the click, which
// HandlePendingClick carries out later.
TEST(MiniMenuTest, MenuOnClickFlagOpensWithThreeOptionsAndBusyDefers)
{
    MenuFixture f;
    f.host.menuOnClick = true;
    f.Add(23, "Walk");
    f.Add(18, "Take");
    f.Click(0, 100, 100);
    EXPECT_TRUE(f.menu.IsOpen());
    EXPECT_TRUE(f.performed.empty());

    MenuFixture g;
    // Busy stays true to the end of the test, so HandlePendingClick must act without asking for an
    // idle host again.
    g.host.busy = true;
    g.Add(23, "Walk");
    g.Add(18, "Take");
    g.Click(0, 100, 100);
    // State 1 is a stored select click and state 2, below, a stored open click. State 0 means
    // nothing is waiting, which is what carrying out the click must leave behind.
    EXPECT_EQ(g.menu.PendingState(), 1);
    EXPECT_TRUE(g.performed.empty());
    g.menu.HandlePendingClick(100, 100);
    EXPECT_EQ(g.performed, std::vector<int32_t> { 18 });
    EXPECT_EQ(g.menu.PendingState(), 0);
    // Performing Take did not empty the list, so the same options are still there for the open
    // click.
    g.Click(1, 100, 100);
    EXPECT_EQ(g.menu.PendingState(), 2);
    EXPECT_FALSE(g.menu.IsOpen());
    g.menu.HandlePendingClick(100, 100);
    EXPECT_TRUE(g.menu.IsOpen());
}

TEST(MiniMenuTest, ClickOutsideTheMenuInputAreaDoesNothing)
{
    MenuFixture f;
    // The order is x, y, width, height, as MenuInputArea hands it out. The click at x 201 is one
    // pixel past the right edge, while (200, 200) is the far corner and still counts.
    f.host.area = { 0, 0, 200, 200 };
    f.Add(18, "Take");
    f.Click(0, 201, 50);
    EXPECT_TRUE(f.performed.empty());
    f.Click(0, 200, 200); // edges included
    EXPECT_EQ(f.performed, std::vector<int32_t> { 18 });
}

// Grouping has two triggers, tested apart: the option count reaching the row limit, and the
// ungrouped list being taller than the canvas. With a limit of -1 the height alone decides.
TEST(MiniMenuTest, GroupedWhenMaxRowsReachedOrRowsDoNotFit)
{
    struct Case {
        int32_t maxRows;
        int32_t options; // Cancel included
        int32_t canvasHeight;
        bool grouped;
    };
    // The header is 15 + 6 = 21 pixels, so five rows need 5 * 15 + 21 = 96. A canvas of 96 still
    // fits them and one of 95 does not.
    const int32_t header = kLineHeight + 6;
    const Case cases[] = {
        { 5, 5, 600, true },
        { 5, 4, 600, false },
        { -1, 5, 5 * kLineHeight + header, false },
        { -1, 5, 5 * kLineHeight + header - 1, true },
    };
    for (const Case& c : cases) {
        MenuFixture f;
        f.host.height = c.canvasHeight;
        f.menu.SetMaxRows(c.maxRows);
        // Starts at 1 because Cancel is already counted in options; the alternating targets give
        // the list something to group.
        for (int32_t i = 1; i < c.options; ++i)
            f.Add(18, "Take", i % 2 ? "Rock" : "Tree");
        // The list opens at y 10, where 96 pixels would run past a 96 pixel canvas. The expected
        // ungrouped result shows that the fit is judged against the full canvas height, not the
        // room below the mouse.
        f.Click(1, 10, 10);
        EXPECT_EQ(f.menu.Grouped(), c.grouped) << c.maxRows << " " << c.options << " " << c.canvasHeight;
    }
}

TEST(MiniMenuTest, OpenListClicksAndHover)
{
    MenuFixture f;
    f.Add(23, "Walk");
    f.Add(18, "Take");
    f.Click(1, 400, 300);
    ASSERT_TRUE(f.menu.IsOpen());
    // The figures here are width 91 + 18 = 109, height 45 + 21 = 66 and x 400 - 54 = 346, so the
    // right edge is at 455. The later steps use offsets from this rectangle.
    const MiniMenu::Rect r = f.menu.MenuRect();
    // W = "Choose Option" + 18; three rows plus the header, centred on the mouse.
    EXPECT_EQ(r.width, TextWidth("Choose Option") + 18);
    EXPECT_EQ(r.height, 3 * kLineHeight + kLineHeight + 6);
    EXPECT_EQ(r.x, 400 - r.width / 2);
    EXPECT_EQ(r.y, 300);

    // A menu click outside both rectangles changes nothing; the mouse 10 px outside keeps it.
    f.Click(0, float(r.x + r.width + 20), float(r.y));
    // The pointer is 20 pixels out, further than a hover may go, but this tick carries a click,
    // and a click outside leaves the list as it is.
    EXPECT_TRUE(f.menu.IsOpen());
    f.Hover(float(r.x + r.width + 10), float(r.y));
    EXPECT_TRUE(f.menu.IsOpen());
    // One pixel more than the tolerated ten closes the list: the limit is inclusive at 10.
    f.Hover(float(r.x + r.width + 11), float(r.y));
    EXPECT_FALSE(f.menu.IsOpen());
    EXPECT_TRUE(f.performed.empty());

    // The header closes an ungrouped list without performing; the second row performs "Walk".
    f.Click(1, 400, 300);
    ASSERT_TRUE(f.menu.IsOpen());
    // Two pixels down is inside the 21 pixel header. Reopening at the same point gives the same
    // rectangle, so r stays valid for these clicks.
    f.Click(0, float(r.x + 5), float(r.y + 2));
    EXPECT_FALSE(f.menu.IsOpen());
    EXPECT_TRUE(f.performed.empty());
    f.Click(1, 400, 300);
    // The offset is 21 for the header, 15 for the first row and 1 more, 37 in all, which is the
    // first pixels of the second row. Top-down the rows are Take, Walk, Cancel.
    f.Click(0, float(r.x + 5), float(r.y + kLineHeight + 6 + kLineHeight + 1));
    EXPECT_FALSE(f.menu.IsOpen());
    EXPECT_EQ(f.performed, std::vector<int32_t> { 23 });
}

// Input arrives once a frame, and a slow frame runs many ticks: the pointer can leave the open
// list and come back between two updates, and a left click after that performs the option
// under the pointer instead of landing on the list's header.
TEST(MiniMenuTest, PointerPositionsBetweenUpdatesCountForLeavingTheList)
{
    struct Case {
        const char* name;
        // An x offset of -50 lies inside the 109 pixel wide list, and positive ones lie outside
        // it. With { 11, 0 } the pointer passes the ten pixel limit by one.
        std::vector<std::array<float, 2>> trail; // offsets from the list's right edge, top row
        bool clearBetween;                       // the application's input reset after the first
        bool closes;
    };
    const std::vector<Case> cases = {
        { "away and back", { { 300, 200 }, { -50, 0 } }, false, true },
        { "ten pixels out and back", { { 10, 0 }, { -50, 0 } }, false, false },
        { "eleven pixels out and back", { { 11, 0 }, { -50, 0 } }, false, true },
        { "away, then an input reset, then back", { { 300, 200 }, { -50, 0 } }, true, false },
    };
    for (const Case& c : cases) {
        MenuFixture f;
        f.Add(23, "Walk");
        f.Add(18, "Take");
        // Opening at y 300 puts the header under the mouse, which is why the final click at the
        // same point tells an open list from a closed one.
        f.Click(1, 400, 300);
        ASSERT_TRUE(f.menu.IsOpen()) << c.name;
        const MiniMenu::Rect r = f.menu.MenuRect();
        // Ticks with the pointer resting on the list come first.
        f.menu.Update();
        f.menu.Update();
        ASSERT_TRUE(f.menu.IsOpen()) << c.name;
        for (size_t i = 0; i < c.trail.size(); ++i) {
            // The moves are queued directly because Hover clears the rings before it updates,
            // which would throw away the trail under test. Both positions must reach a single
            // Update.
            f.host.mouse.OnMove(float(r.x + r.width) + c.trail[i][0], float(r.y) + c.trail[i][1], 0);
            // Clearing after the first move drops the outside position, so Update finds just the
            // one back on the list and has no reason to close.
            if (c.clearBetween && i == 0)
                f.host.mouse.ClearRings();
        }
        f.menu.Update();
        EXPECT_EQ(f.menu.IsOpen(), !c.closes) << c.name;
        // Later updates with the pointer still do not see the old trail again.
        f.menu.Update();
        EXPECT_EQ(f.menu.IsOpen(), !c.closes) << c.name;
        if (!c.closes)
            continue;
        // The left click where the list was opened performs the top option.
        f.Click(0, 400, 300);
        // If the list were still open, this click would hit its header and perform nothing, so the
        // 18 also proves that the list was gone.
        EXPECT_EQ(f.performed, std::vector<int32_t> { 18 }) << c.name;
    }
}

// Before the tick refills the options, a list the pointer left before the tick's press closes,
// so the press performs what lies under it; a press on a row before the pointer left still
// chooses that row.
TEST(MiniMenuTest, PressAfterThePointerLeftTheListIsNotTakenByTheList)
{
    struct Case {
        const char* name;
        bool pressFirst;
        // Whether the list survives CloseIfPointerLeft, checked before Update runs. By the end of
        // Update it is closed in both cases, so the final state alone would not tell them apart.
        bool openAfterPreStep;
        std::vector<int32_t> performed;
    };
    const std::vector<Case> cases = {
        { "left, then pressed elsewhere", false, false, { 18 } },
        { "pressed on a row, then left", true, true, { 23 } },
    };
    for (const Case& c : cases) {
        MenuFixture f;
        f.Add(23, "Walk");
        f.Add(18, "Take");
        f.Click(1, 400, 300);
        ASSERT_TRUE(f.menu.IsOpen()) << c.name;
        const MiniMenu::Rect r = f.menu.MenuRect();
        // The second row from the top is "Walk".
        const float rowX = float(r.x + 5);
        // This is 37 pixels below the top of the list: 21 of header, 15 of the Take row and one
        // pixel into Walk.
        const float rowY = float(r.y + kLineHeight + 6 + kLineHeight + 1);
        const float awayX = float(r.x + r.width + 200);
        const float awayY = float(r.y + 100);
        if (c.pressFirst) {
            // Press and departure are queued in one tick, with the press first. The order of the
            // events, not the final pointer position, decides that the row is chosen.
            f.host.mouse.OnMove(rowX, rowY, 0);
            f.host.mouse.OnButtonDown(0, rowX, rowY, 0);
            f.host.mouse.OnMove(awayX, awayY, 0);
        } else {
            f.host.mouse.OnMove(awayX, awayY, 0);
            f.host.mouse.OnMove(awayX + 5, awayY, 0);
            f.host.mouse.OnButtonDown(0, awayX + 5, awayY, 0);
        }
        // Comes before Update, as the pre-step does in a real tick. Once it has closed the list,
        // Update treats the press as one on a closed menu and performs the top option, Take.
        f.menu.CloseIfPointerLeft();
        EXPECT_EQ(f.menu.IsOpen(), c.openAfterPreStep) << c.name;
        f.menu.Update();
        EXPECT_FALSE(f.menu.IsOpen()) << c.name;
        EXPECT_EQ(f.performed, c.performed) << c.name;
    }
}

TEST(MiniMenuTest, PointerTrailThroughTheOpenSubMenuKeepsTheList)
{
    MenuFixture f;
    // Four options with Cancel exceed a limit of two, so the list opens grouped and its rows can
    // have sub-menus.
    f.menu.SetMaxRows(2);
    f.Add(23, "Walk");
    f.Add(18, "Take", "Coins");
    f.Add(1004, "Examine", "Coins");
    // Opening near the right edge pins the list to it and leaves room for the sub-menu on the left
    // alone, so the sub-menu lies wholly outside the list.
    f.Click(1, 790, 100);
    ASSERT_TRUE(f.menu.Grouped());
    const MiniMenu::Rect r = f.menu.MenuRect();
    const float rowY = float(r.y + kLineHeight + 6 + 1);
    f.Hover(float(r.x + 3), rowY);
    ASSERT_TRUE(f.menu.OpenSubMenu());
    // The sub-menu is 99 pixels wide and ends where the list begins, so its far side is 97 pixels
    // from the list. Without counting the sub-menu's rectangle, the first trail would close the
    // menu.
    const MiniMenu::Rect s = f.menu.SubMenuRect();
    // Over the sub-menu's far side (outside the list) and back onto the list.
    f.host.mouse.OnMove(float(s.x + 2), float(s.y + 2), 0);
    // The trail ends where it began, on the Coins row, so the positions in between are what the
    // Update is tested on.
    f.host.mouse.OnMove(float(r.x + 3), rowY, 0);
    f.menu.Update();
    EXPECT_TRUE(f.menu.IsOpen());
    // Out past both, then back onto the list: closed.
    f.host.mouse.OnMove(float(s.x - 40), float(s.y + 2), 0);
    f.host.mouse.OnMove(float(r.x + 3), rowY, 0);
    f.menu.Update();
    EXPECT_FALSE(f.menu.IsOpen());
}

TEST(MiniMenuTest, GroupedHeaderClickKeepsTheListAndHoverOpensSubMenus)
{
    MenuFixture f;
    // The same setup as the trail test: a limit of two forces grouping, and Take and Examine share
    // the Coins group.
    f.menu.SetMaxRows(2);
    f.Add(23, "Walk");
    f.Add(18, "Take", "Coins");
    f.Add(1004, "Examine", "Coins");
    f.Click(1, 790, 100);
    ASSERT_TRUE(f.menu.IsOpen());
    ASSERT_TRUE(f.menu.Grouped());
    // Groups top-down: Coins (Take), Walk, Cancel.
    ASSERT_EQ(f.menu.Groups().size(), 3u);
    EXPECT_EQ(f.menu.Groups()[0]->targetText, "Coins");
    const MiniMenu::Rect r = f.menu.MenuRect();
    EXPECT_EQ(r.x + r.width, 800); // clamped to the canvas
    // In an ungrouped list a header click closes it, as OpenListClicksAndHover checks; here the
    // list must stay.
    f.Click(0, float(r.x + 3), float(r.y + 1));
    EXPECT_TRUE(f.menu.IsOpen());

    // Hovering the Coins row opens its sub-menu on the left (no room on the right), level
    // with the row.
    const float rowY = float(r.y + kLineHeight + 6 + 1);
    f.Hover(float(r.x + 3), rowY);
    ASSERT_TRUE(f.menu.OpenSubMenu());
    const MiniMenu::Rect s = f.menu.SubMenuRect();
    // "Examine Coins" is the widest label, 13 * 7 + 8 = 99. The sub-menu adds 8 pixels to its text
    // where the main list adds 18 to its title.
    const int32_t w = TextWidth("Examine Coins") + 8;
    EXPECT_EQ(s.width, w);
    EXPECT_EQ(s.x, r.x - w);
    // The tops agree because Coins is the first row and both rectangles have a 21 pixel header,
    // which puts the first sub-menu row beside the Coins row.
    EXPECT_EQ(s.y, r.y);
    EXPECT_EQ(s.height, 2 * kLineHeight + kLineHeight + 6);
    // Its second row is "Examine" (low priority after Take).
    f.Click(0, float(s.x + 2), float(s.y + kLineHeight + 6 + kLineHeight + 2));
    // A choice in the sub-menu performs that option and closes the main list with it.
    EXPECT_EQ(f.performed, std::vector<int32_t> { 1004 });
    EXPECT_FALSE(f.menu.IsOpen());
}

TEST(MiniMenuTest, SubMenuMovesUpAtTheBottomAndNeverStartsNegative)
{
    MenuFixture f;
    // A low canvas leaves 120 pixels for three group rows and the header, 45 + 21 = 66, so a list
    // opened at y 119 has to start at 54.
    f.host.height = 120;
    f.menu.SetMaxRows(2);
    f.Add(1004, "Examine", "Coins");
    f.Add(18, "Take", "Coins");
    f.Add(18, "Take", "Ore", 2);
    f.Add(19, "Mine", "Ore", 2);
    f.Add(20, "Smelt", "Ore", 2);
    // Centring on x 10 would put the left edge below zero, so this click tests the left and bottom
    // limits together.
    f.Click(1, 10, 119);
    ASSERT_TRUE(f.menu.IsOpen());
    const MiniMenu::Rect r = f.menu.MenuRect();
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y + r.height, 120);
    // Bottom-most group row before Cancel is Coins (headed by Take, ordinary).
    const int32_t rows = int32_t(f.menu.Groups().size());
    // With three groups, Coins is row 1 counted from 0, so the pointer is at 54 + 21 + 15 + 1 =
    // 91.
    const float coinsY = float(r.y + kLineHeight + 6 + (rows - 2) * kLineHeight + 1);
    f.Hover(float(r.x + 2), coinsY);
    ASSERT_TRUE(f.menu.OpenSubMenu());
    EXPECT_EQ(f.menu.OpenSubMenu()->targetText, "Coins");
    const MiniMenu::Rect s = f.menu.SubMenuRect();
    // With the list at the left edge there is room on the right, so the sub-menu goes there,
    // unlike in the test before.
    EXPECT_EQ(s.x, r.x + r.width);
    // Two rows and the header are 51 pixels high, so ending at 120 means starting at 69.
    EXPECT_EQ(s.y + s.height, 120);
    EXPECT_GE(s.y, 0);
}

TEST(MiniMenuTest, GroupsByKeyAndTextAndOrdersInsideAGroup)
{
    MenuFixture f;
    f.Add(18, "A", "Tree", 1);
    f.Add(18, "B", "Rock", 1);
    f.Add(18, "C", "Tree", 2);
    f.Add(18, "D", "");
    // Same key and text as A, but the argument after the key is 1 where Add passes 0. That alone
    // keeps E out of the Tree group.
    f.menu.AddValueOption("E", "Tree", -1, 18, {}, -1, 0, 0, 0, 1, 1, false, nullptr, false, 3);
    // Cancel, Tree/1, Rock/1, Tree/2, D alone, E alone.
    EXPECT_EQ(f.menu.Groups().size(), 6u);

    MenuFixture g;
    g.Add(18, "A", "Coins");   // ordinary: head
    g.Add(1004, "B", "Coins"); // low: after ordinary
    g.Add(2, "C", "Coins");    // targeting: head
    g.Add(18, "D", "Coins");   // ordinary: after targeting
    g.Add(1004, "L", "Only low");
    ASSERT_EQ(g.menu.Groups().size(), 3u);
    // The group grows as A, then A B, then C A B, then C D A B: a new ordinary option goes ahead
    // of older ordinary ones but stays behind a targeting one.
    const MenuGroup& coins = *g.menu.Groups()[0];
    std::string order;
    for (const MenuEntryPtr& o : coins.options)
        order += o->opText.CStr();
    EXPECT_EQ(order, "CDAB");
    // The low-headed group sits below Coins and above Cancel (the first low group).
    EXPECT_EQ(g.menu.Groups()[1]->targetText, "Only low");
    EXPECT_EQ(g.menu.Groups()[1]->options.Front()->opText, "L");
    EXPECT_EQ(g.menu.Groups()[2]->options.Front()->opText, "Cancel");
}

TEST(MiniMenuTest, LimitsAndOptionsAddedWhileOpen)
{
    MenuFixture f;
    for (int32_t i = 0; i < 600; ++i)
        f.Add(18, "Take", "Item");
    // Cancel takes one of the 500 places, so 499 of the 600 options are kept and the rest are
    // dropped without an error.
    EXPECT_EQ(f.menu.Entries().Size(), 500u);

    MenuFixture g;
    g.Add(23, "Walk");
    g.Add(18, "Take");
    g.Click(1, 100, 100);
    ASSERT_TRUE(g.menu.IsOpen());
    g.Add(19, "Late");
    // Cancel, Walk and Take: an option added while the list is open is dropped, so the rows on
    // show do not move.
    EXPECT_EQ(g.menu.Entries().Size(), 3u);
}

TEST(MiniMenuTest, NoFontPerformsNothingAndNeverOpens)
{
    // Passing false makes the fixture's font lookup return an empty pointer, so the menu has no
    // face to measure or open with.
    MenuFixture f(false);
    f.Add(23, "Walk");
    f.Add(18, "Take");
    f.Click(0, 100, 100);
    f.Click(1, 100, 100);
    EXPECT_TRUE(f.performed.empty());
    EXPECT_FALSE(f.menu.IsOpen());
    // Top and default are still refreshed for the one-line display.
    EXPECT_EQ(f.menu.TopEntry()->opText, "Take");
}

TEST(MiniMenuTest, ModeFortyPerformsNothingButClicksStillClose)
{
    MenuFixture f;
    // In this mode neither a direct click nor a click on a row performs anything, yet the row
    // click still closes the list.
    f.host.mode = 40;
    f.Add(23, "Walk");
    f.Add(18, "Take");
    f.Click(0, 100, 100);
    EXPECT_TRUE(f.performed.empty());
    f.Click(1, 400, 300);
    ASSERT_TRUE(f.menu.IsOpen());
    const MiniMenu::Rect r = f.menu.MenuRect();
    f.Click(0, float(r.x + 2), float(r.y + kLineHeight + 6 + 1));
    EXPECT_FALSE(f.menu.IsOpen());
    EXPECT_TRUE(f.performed.empty());
}

TEST(MiniMenuTest, SwallowedClickIsIgnoredOnceOnly)
{
    MenuFixture f;
    f.Add(18, "Take");
    // The flag is used up by the first click, so the identical second click must perform.
    f.menu.SetSwallowNextClick();
    f.Click(0, 100, 100);
    EXPECT_TRUE(f.performed.empty());
    f.Click(0, 100, 100);
    EXPECT_EQ(f.performed, std::vector<int32_t> { 18 });
}

TEST(MiniMenuTest, OpenPlacementAndTheOptionsThatDoNotOpen)
{
    MenuFixture f;
    f.Add(18, "Take");
    f.Click(1, 5, 5);
    ASSERT_TRUE(f.menu.IsOpen());
    // Half the list's width is more than 5, so centring would give a negative x; it is raised to 0
    // while y stays at the mouse.
    EXPECT_EQ(f.menu.MenuRect().x, 0);
    EXPECT_EQ(f.menu.MenuRect().y, 5);
    // The list is open here, and options added while it is open are dropped, so it is reset before
    // the second placement is set up.
    f.menu.Reset(true);
    f.Add(18, "Take");
    f.Click(1, 400, 599);
    // Two rows and the header are 30 + 21 = 51 pixels high, so the list starts at 549 instead of
    // 599.
    EXPECT_EQ(f.menu.MenuRect().y + f.menu.MenuRect().height, 600);

    MenuFixture one;
    // Nothing was added, so Cancel stands alone and there is nothing to open for.
    one.Click(1, 100, 100);
    EXPECT_FALSE(one.menu.IsOpen());

    MenuFixture face;
    // In this mode a walk option beside Cancel does not count as a reason to open, unless the
    // host's alwaysOpen says so.
    face.menu.SetFaceHereMode(true);
    face.menu.AddWalkOption(10, 10, 0);
    face.Click(1, 100, 100);
    EXPECT_FALSE(face.menu.IsOpen());
    face.host.alwaysOpen = true;
    face.Click(1, 100, 100);
    EXPECT_TRUE(face.menu.IsOpen());
}

TEST(MiniMenuTest, MeasureAddsIconsAndMarker)
{
    MenuFixture f;
    Vector<int32_t> icons;
    icons.PushBack(2);  // 12 px
    icons.PushBack(-1); // no sprite
    // The -1 after the texts asks for no particular cursor, so the entry gets the 9 that
    // MenuHost::DefaultOptionCursor returns.
    f.menu.AddOption("Take", "Coins", -1, 18, {}, -1, 0, 0, 0, 1, 1, 1, 0, false, &icons, false, 3);
    f.menu.Update();
    const MenuEntry& option = *f.menu.TopEntry();
    EXPECT_EQ(option.cursor, 9);
    // "Take Coins" is 70 pixels and icon 2 is 10 + 2 % 5 = 12, so 82. The icon without a sprite
    // reports -1, which must not be added to the width.
    EXPECT_EQ(f.menu.MeasureOption(option, *f.face), TextWidth("Take Coins") + 12);
    f.host.markerWidth = 6;
    // A marker adds its own 6 pixels and a gap of 4, which makes 92. Its default width of -1 added
    // nothing above.
    EXPECT_EQ(f.menu.MeasureOption(option, *f.face), TextWidth("Take Coins") + 12 + 4 + 6);
}

TEST(MiniMenuTest, IconCacheEvictsLeastRecentlyUsedAndAges)
{
    MenuFixture f;
    // Twenty ids fill the cache. Asking for 0 again makes it recent, so id 20 pushes out 1 and not
    // the first one loaded.
    for (int32_t id = 0; id < 20; ++id)
        (void)f.menu.GetIcon(id);
    (void)f.menu.GetIcon(0); // 1 is now the oldest
    (void)f.menu.GetIcon(20);
    EXPECT_EQ(f.menu.IconCacheSize(), 20u);
    EXPECT_FALSE(f.menu.IconCached(1));
    EXPECT_TRUE(f.menu.IconCached(0));
    const int32_t lookups = f.host.iconLookups;
    (void)f.menu.GetIcon(0);
    // The host counts each IconWidth call, so an unchanged count proves that the icon came from
    // the cache.
    EXPECT_EQ(f.host.iconLookups, lookups);

    MenuFixture g;
    (void)g.menu.GetIcon(4);
    // An unused icon survives 199 updates and goes on the 200th, so age is counted in menu ticks
    // and not in lookups.
    for (int32_t i = 0; i < 199; ++i)
        g.menu.Update();
    EXPECT_TRUE(g.menu.IconCached(4));
    g.menu.Update();
    EXPECT_FALSE(g.menu.IconCached(4));
}

TEST(MiniMenuTest, ActivationCrosses)
{
    struct Case {
        int32_t code;
        int32_t param1;
        int32_t cross;
    };
    // The cross depends on the code and, for 23, on the first parameter: 0 gives kind 1, while 1
    // gives none. Kind 0 means no cross.
    const Case cases[] = { { 23, 0, 1 }, { 23, 1, 0 }, { 60, 0, 1 }, { 9, 0, 2 }, { 57, 0, 0 }, { 44, 0, 2 } };
    for (const Case& c : cases) {
        MenuFixture f;
        f.host.hasPlayer = false;
        f.menu.AddValueOption("Op", "", -1, c.code, {}, -1, c.param1, 1, 1, 1, 0, false, nullptr, false, 3);
        // The fractional position shows that the cross coordinates are cut to whole pixels: 123.7
        // becomes 123 and 45.2 becomes 45.
        f.Click(0, 123.7f, 45.2f);
        EXPECT_EQ(f.performed, std::vector<int32_t> { c.code });
        EXPECT_EQ(f.menu.CrossKind(), c.cross) << c.code;
        if (c.cross != 0) {
            EXPECT_EQ(f.menu.CrossX(), 123);
            EXPECT_EQ(f.menu.CrossY(), 45);
            f.menu.Update();
            // The Update that performed the option does not count towards the age; the next one
            // makes it 1.
            EXPECT_EQ(f.menu.CrossAge(), 1);
        }
    }
}

TEST(MiniMenuTest, LanguageSwitchRebuildsCancelAndWalk)
{
    MenuFixture f;
    f.host.language = 1;
    // A changed host language is followed here by OnAppModeChange or ApplyLanguage, and the
    // rebuilt texts are checked after that call. The mode change leaves Cancel as the one entry.
    f.menu.OnAppModeChange(30);
    EXPECT_EQ(f.menu.CancelEntry()->opText, "Abbrechen");
    ASSERT_EQ(f.menu.Entries().Size(), 1u);
    EXPECT_EQ(f.menu.Entries()[0]->opText, "Abbrechen");
    f.menu.AddWalkOption(1, 1, 0);
    EXPECT_EQ(f.menu.Entries()[1]->opText, "Hierhin gehen");
    f.host.language = 4;
    f.menu.ApplyLanguage();
    EXPECT_EQ(f.menu.CancelEntry()->opText, "");
    f.host.language = 6;
    f.menu.ApplyLanguage();
    EXPECT_STREQ(f.menu.selfText, "M\xC3\xAD");
}

TEST(MiniMenuTest, PriorityClassComesFromTheTexts)
{
    // Code and target are the same in the three options, so any difference in class must come from
    // the option text. Entry 0 is Cancel, so they start at index 1.
    MenuFixture f;
    f.Add(44, "Attack", "Bob");
    f.Add(44, "Examine", "Bob");
    f.Add(44, "Trade", "Bob");
    EXPECT_EQ(f.menu.Entries()[1]->priorityClass, 0);
    EXPECT_EQ(f.menu.Entries()[2]->priorityClass, 1);
    EXPECT_EQ(f.menu.Entries()[3]->priorityClass, 2);
}

TEST(MiniMenuTest, ScriptDrivenOpenTakesTheSnapshotDirectAndDeferred)
{
    for (bool deferred : { false, true }) {
        SCOPED_TRACE(deferred);
        MenuFixture f;
        f.menu.SetScriptDriven(1);
        // With a busy host the script must wait for HandlePendingClick; otherwise it runs within
        // the click. Both paths must then end in the same state.
        f.host.busy = deferred;
        f.Add(23, "Walk");
        f.Add(18, "Take", "Coins");
        f.Click(1, 50, 60);
        if (deferred) {
            EXPECT_TRUE(f.host.scripts.empty());
            f.menu.HandlePendingClick(50, 60);
        }
        // In script-driven mode the menu hands the opening to the host's script and keeps a
        // snapshot, so it never counts as open itself.
        EXPECT_FALSE(f.menu.IsOpen());
        EXPECT_TRUE(f.menu.SnapshotTaken());
        ASSERT_EQ(f.host.scripts.size(), 1u);
        EXPECT_EQ(f.host.scripts[0].subject, 0);
        // The first two are the click position. The two 3s match the three options and three
        // groups that Cancel, Walk and Take make.
        EXPECT_EQ(f.host.scripts[0].arguments, (std::vector<int32_t> { 50, 60, 3, 3 }));
        EXPECT_EQ(f.host.scripts[0].budget, 500000);
        EXPECT_EQ(f.menu.FindSnapshotEntry(-1, 0)->opText, "Take");
        EXPECT_EQ(f.menu.FindEntry(-1, 2)->opText, "Cancel");
        // Positions past either end give an empty pointer, so a script can ask for a row that does
        // not exist.
        EXPECT_FALSE(f.menu.FindEntry(-1, 3));
        EXPECT_FALSE(f.menu.FindEntry(-1, -1));
        // Group 2 of three is the topmost one, Coins, which holds Take alone; that is why position
        // 1 in it is empty.
        EXPECT_EQ(f.menu.FindEntry(2, 0)->opText, "Take"); // groups counted from the end
        EXPECT_FALSE(f.menu.FindEntry(2, 1));
        f.menu.Close(0);
        ASSERT_EQ(f.host.scripts.size(), 2u);
        // Subject 0 marked the opening and 1 marks the closing. Closing also drops the snapshot,
        // after which lookups find nothing.
        EXPECT_EQ(f.host.scripts[1].subject, 1);
        EXPECT_FALSE(f.menu.SnapshotTaken());
        EXPECT_FALSE(f.menu.FindEntry(-1, 0));
    }
}

TEST(MiniMenuTest, SideListIsUsedForOneUpdateAndMainListComesBack)
{
    MenuFixture f;
    f.Add(23, "Walk");
    // The true near the end sends the option to the side list instead of the main one.
    f.menu.AddValueOption("Side", "", -1, 18, {}, -1, 0, 0, 0, 1, 0, false, nullptr, true, 3);
    f.menu.AddValueOption("Side2", "", -1, 19, {}, -1, 0, 0, 0, 1, 0, false, nullptr, true, 3);
    f.Click(0, 10, 10);
    // The click takes the top of the side list, its last added option, and ignores Walk. The side
    // list is then emptied, while Cancel and Walk remain in the main list.
    EXPECT_EQ(f.performed, std::vector<int32_t> { 19 });
    EXPECT_TRUE(f.menu.SideEntries().IsEmpty());
    EXPECT_EQ(f.menu.Entries().Size(), 2u);
}

TEST(MiniMenuTest, WarmedUpTicksAllocateNothing)
{
    // Producers rebuild the list every tick; once the menu has seen a tick of this size, the
    // options, groups, buckets and texts of the next ones reuse its storage.
    MenuFixture f;
    static const char* kTargets[] = { "Tree", "Rock", "Goblin" };
    static const int32_t kCodes[] = { 18, 3, 44, 1004, 9, 2 };
    // Shifting the targets by the round number gives an entry a different text from tick to tick,
    // so storage must be reused for changed contents and not just for a repeat.
    auto tick = [&f](int32_t round) {
        f.menu.Reset(true);
        for (int32_t i = 0; i < 48; ++i)
            f.menu.AddValueOption(i % 3 == 0 ? "Chop down" : "Use", kTargets[(i + round) % 3], -1, kCodes[i % 6], {},
                                  -1, i, 0, 0, i % 4, i == 5 ? 1 : 0, false, nullptr, false, 3);
        f.Hover(float(40 + round), 50.0f);
    };
    // Two rounds let the storage grow to this size before the count is taken; allocations made
    // here are allowed.
    for (int32_t round = 0; round < 2; ++round)
        tick(round);
    const uint64_t before = SystemAllocator::AllocationCount();
    for (int32_t round = 0; round < 20; ++round)
        tick(round);
    // The count is a running total, so the difference covers the twenty measured rounds, resets
    // and hover updates included.
    EXPECT_EQ(SystemAllocator::AllocationCount() - before, 0u);
    EXPECT_EQ(f.menu.Entries().Size(), 49u);
    // 12 (key, text) pairs of four options each, the ungrouped option and Cancel.
    EXPECT_EQ(f.menu.Groups().size(), 14u);
}

TEST(MiniMenuTest, AnOptionHeldOutsideTheMenuIsNotReusedByLaterTicks)
{
    MenuFixture f;
    f.Add(18, "Take", "Coins");
    f.Add(19, "Drop", "Coins");
    f.Hover(10, 10);
    // This pointer is a second holder of the entry beside the menu's own. Drop was added last, so
    // it is the default.
    const MenuEntryPtr held = f.menu.DefaultEntry();
    ASSERT_TRUE(held);
    for (int32_t round = 0; round < 3; ++round) {
        f.menu.Reset(true);
        f.Add(23, "Walk");
        f.Add(44, "Follow", "Bob");
        f.Hover(10, 10);
    }
    // Three rebuilds have passed; had the menu refilled the held entry, it would now read Walk or
    // Follow.
    EXPECT_EQ(held->opText, "Drop");
    EXPECT_EQ(held->targetText, "Coins");
    EXPECT_EQ(held->action->code, 19);
    // Reused options start from their fresh values.
    f.menu.Reset(true);
    f.menu.AddValueOption("Look", "", 4, 18, {}, -1, 0, 0, 0, 1, 0, false, nullptr, false, 3);
    // Earlier options had target texts, so an entry taken over from them must have lost its old
    // target, and the cursor must be the 4 passed in rather than the host's default.
    const MenuEntry& fresh = *f.menu.Entries()[1];
    EXPECT_EQ(fresh.opText, "Look");
    EXPECT_TRUE(fresh.targetText.IsEmpty());
    EXPECT_EQ(fresh.cursor, 4);
    EXPECT_EQ(fresh.level, 0);
    EXPECT_TRUE(fresh.icons.IsEmpty());
}

TEST(MiniMenuTest, AnOptionLabelJoinsItsTextsWithTheSeparatorBeforeEachLaterOne)
{
    MenuFixture f;
    // An unusual separator shows that the label uses the menu's own text and not a fixed space.
    f.menu.separatorText = " ~ ";
    struct Row {
        const char* first;
        const char* second;
        const char* third;
        const char* label;
    };
    // An empty later text adds neither itself nor a separator. A later text that is not empty
    // brings its separator even when nothing precedes it, hence the label that starts with one.
    const Row rows[] = {
        {"Attack", "Goblin", "(level 2)", "Attack ~ Goblin ~ (level 2)"},
        {"Attack", "Goblin", "",          "Attack ~ Goblin"},
        {"Walk",   "",       "",          "Walk"},
        {"Use",    "",       "x2",        "Use ~ x2"},
        {"",       "Goblin", "",          " ~ Goblin"},
        {"",       "",       "x2",        " ~ x2"},
        {"",       "",       "",          ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.first) + "|" + row.second + "|" + row.third);
        MenuEntry option;
        option.opText = row.first;
        option.targetText = row.second;
        option.suffixText = row.third;
        const String label = f.menu.OptionLabel(option);
        EXPECT_STREQ(label.CStr(), row.label);
    }
    // A label longer than any inline room comes out whole.
    MenuEntry option;
    option.opText = String(std::string(300, 'a').c_str());
    option.targetText = "b";
    // 300 letters, the 3 characters of the separator and 1 for the target make 304.
    EXPECT_EQ(f.menu.OptionLabel(option).Length(), 304u);
}
