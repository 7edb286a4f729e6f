/*
 * Tests completion of command names, from the Tab key to the chosen text in the input row. Tab
 * only leaves a request, which the next tick answers from the registry or through the fallback
 * handler; several matches open a popup whose list takes the keys. Selection changes and pointer
 * choices go through the process-wide widget event queue, so they take effect when it runs, here
 * at the start of DrawFrame. The last tests hand in a server reply directly and check how it
 * merges with the local commands.
 */
#include "console/LineEditor.h"
#include "console/WidgetEventQueue.h"
#include "console/WidgetLabel.h"
#include "console/WidgetList.h"
#include "console/WidgetPanel.h"

#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::ConsoleFixture;
using test::FixedWidthFont;
using test::RecordingConsoleCanvas;
using test::Text;

// Sets up a visible console with a fixed-width font and the given commands, all with empty
// handlers.
struct CompletionFixture : ConsoleFixture {
    explicit CompletionFixture(std::initializer_list<const char*> names)
    {
        // The queue is shared by the whole process, so events left by an earlier test are run off
        // before this console exists.
        WidgetEventQueue::Instance().RunAll();
        for (const char* name : names)
            console->RegisterCommand(name, [](const StringList&) {});
        console->SetFont(std::make_shared<FixedWidthFont>());
        console->ToggleVisible();
    }
    // Runs before the base class destroys the console, so waiting events still find it, unless the
    // test has already reset it.
    ~CompletionFixture() { WidgetEventQueue::Instance().RunAll(); }

    // Types the text with the cursor at its end (or at cursor) and presses Tab; completion runs
    // on the next interface tick.
    void TabAfter(const char* text, int32_t cursor = -1)
    {
        // The text goes in first and the cursor after it, since the cursor is taken from the new
        // length. A negative cursor means the end.
        console->EditLine().SetText(text);
        console->EditLine().cursor = cursor < 0 ? int32_t(console->EditLine().text.Length()) : cursor;
        EXPECT_TRUE(console->OnKeyDown(ConsoleKey::kTab));
        console->Tick();
    }
    std::string EditText() { return Text(console->EditLine().text); }
    std::vector<std::string> Matches()
    {
        std::vector<std::string> names;
        // There is no list while the popup is closed, so the result is then empty.
        if (console->MatchList())
            for (const String& entry : console->MatchList()->Entries())
                names.push_back(Text(entry));
        return names;
    }
    void DrawFrame(uint32_t frame)
    {
        // Events run before drawing, so the frame already shows the selection or text they change.
        // The operations kept are those of the latest frame only.
        WidgetEventQueue::Instance().RunAll();
        RecordingConsoleCanvas canvas;
        console->Draw(canvas, frame);
        ops = canvas.ops;
    }
    std::vector<test::DrawOp> ops;
};

using CompletionNames = std::vector<std::string>;

TEST(ConsoleCompletion, SeveralMatchesExtendToTheirCommonPrefixAndOpenThePopup)
{
    struct Case {
        const char* typed;
        const char* text;
        CompletionNames matches;
    };
    // The typed text grows as far as all matches agree. From "displayf" that is "displayfps",
    // which is itself a command but stays open because longer names start with it too.
    const Case cases[] = {
        {"displayf", "displayfps", {"displayfps", "displayfpsfull", "displayfpssmall"}},
        // "disable..." and "display..." share "dis".
        {"di", "dis", {"disableautoworldselect", "displayfps", "displayfpsfull", "displayfpssmall"}},
        {"dis", "dis", {"disableautoworldselect", "displayfps", "displayfpsfull", "displayfpssmall"}},
        {"displayfps", "displayfps", {"displayfps", "displayfpsfull", "displayfpssmall"}},
    };
    for (const Case& c : cases) {
        // Registered out of order on purpose: the popup must list the names sorted.
        CompletionFixture f({"displayfpssmall", "displayfps", "disableautoworldselect", "displayfpsfull", "cls"});
        f.TabAfter(c.typed);
        EXPECT_EQ(f.EditText(), c.text) << c.typed;
        EXPECT_EQ(f.console->EditLine().cursor, int32_t(std::string(c.text).size())) << c.typed;
        ASSERT_TRUE(f.console->MatchPopup()) << c.typed;
        EXPECT_EQ(f.Matches(), c.matches) << c.typed;
        EXPECT_EQ(f.console->CompletionActive(), 1);
        EXPECT_TRUE(f.console->MatchPopup()->FocusCapturesKeys()) << "the list has the focus";
    }
}

TEST(ConsoleCompletion, OneMatchReplacesTheLineAndNoMatchOrArgumentsLeaveItAlone)
{
    struct Case {
        const char* typed;
        int32_t cursor;
        const char* text;
    };
    // Only the part before the cursor is matched. With the cursor at 3, "cls foo bar" searches for
    // "cls" and the arguments go with the replaced line; at the end of "cls foo" nothing happens.
    const Case cases[] = {
        {"cls foo bar", 3, "cls"},     // the whole line becomes the name
        {"cl", -1, "cls"},
        {"zz", -1, "zz"},              // nothing matches
        {"cls foo", -1, "cls foo"},    // the cursor is in the arguments
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        CompletionFixture f({"cls", "displayfps"});
        f.TabAfter(c.typed, c.cursor);
        EXPECT_EQ(f.EditText(), c.text) << c.typed;
        EXPECT_FALSE(f.console->MatchPopup()) << c.typed;
    }
}

TEST(ConsoleCompletion, AFallbackHandlerIsAskedInsteadAndItsReplyOpensThePopup)
{
    CompletionFixture f({"cls"});
    std::vector<std::string> asked;
    // Records the line and both flags. A completion request arrives with completion set and
    // forward clear, which is how the handler tells it from a line to run.
    f.console->SetFallbackHandler([&](const String& line, bool forward, bool completion) {
        asked.push_back(Text(line) + (forward ? " forward" : "") + (completion ? " completion" : ""));
    });
    f.TabAfter("say hel");
    EXPECT_EQ(asked, (std::vector<std::string> {"say hel completion"}));
    // The handler only asks, so there is nothing to show yet. Completion still counts as active
    // while the reply is awaited.
    EXPECT_FALSE(f.console->MatchPopup());
    EXPECT_EQ(f.console->CompletionActive(), 1);

    // The server's reply: candidates with hints and descriptions.
    f.console->MatchDescriptions().FindOrInsert("say hello <text>").iterator->value = "Says hello";
    f.console->ShowMatchList({String("say hello <text>"), String("say bye")}, true);
    // The entries were passed in the other order; the list sorts them, so "say bye" comes first
    // and is selected.
    EXPECT_EQ(f.Matches(), (CompletionNames {"say bye", "say hello <text>"}));
    EXPECT_EQ(Text(f.console->DescriptionLabel()->GetLabel()), "") << "the first entry has no description";
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kDown));
    // The key press only queues the selection change. The description label follows once the queue
    // runs in this frame.
    f.DrawFrame(1);
    EXPECT_EQ(Text(f.console->DescriptionLabel()->GetLabel()), "Says hello");
    // Enter takes the name before the hint; it has a space, so none is added.
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kEnter));
    EXPECT_EQ(f.EditText(), "say hello");
    EXPECT_FALSE(f.console->MatchPopup());
}

TEST(ConsoleCompletion, EnterAddsASpaceOnlyToANameWithoutOne)
{
    CompletionFixture f({"displayfps", "displayfpsfull", "displayfpssmall"});
    f.TabAfter("displayf");
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kDown));
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kEnter));
    EXPECT_EQ(f.EditText(), "displayfpsfull ");
    // "displayfpsfull" has 14 letters, and the added space puts the cursor at 15, ready for an
    // argument.
    EXPECT_EQ(f.console->EditLine().cursor, 15);
    EXPECT_FALSE(f.console->MatchPopup());
    EXPECT_TRUE(f.console->PendingLines().empty()) << "Enter in the popup runs nothing";
}

TEST(ConsoleCompletion, EnterOnAnEmptyRowDoesNothingAndEscapeClosesWithoutTouchingTheRow)
{
    CompletionFixture f({"displayfps", "displayfpsfull"});
    f.TabAfter("disp");
    // Empties the row behind the popup's back. Enter is still consumed, but with no text to
    // complete it neither picks the entry nor closes the popup.
    f.console->EditLine().SetText("");
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kEnter));
    EXPECT_TRUE(f.console->MatchPopup()) << "still open";
    f.console->EditLine().SetText("displayfps");
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kEscape));
    EXPECT_FALSE(f.console->MatchPopup());
    EXPECT_EQ(f.EditText(), "displayfps");
    // Tab in the popup asks for completion again.
    f.TabAfter("disp");
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kTab));
    // No tick has followed this second Tab, so the request is still waiting.
    EXPECT_TRUE(f.console->IsCompletionRequested());
}

TEST(ConsoleCompletion, ThePopupIsDrawnAboveTheInputRowAndAPointerChoiceAddsASpace)
{
    CompletionFixture f({"displayfps", "displayfpsfull", "displayfpssmall"});
    f.TabAfter("displayf");
    f.DrawFrame(1);
    const auto list = f.console->MatchList();
    ASSERT_TRUE(list);
    // Three rows of 19 under the 14-high label, plus the empty description row: the popup ends
    // at the separator (184) and starts at the edit row's left (24).
    const int32_t popupHeight = (3 * 19 + 14 + 4 + 2) + (15 + 2) + 8;
    // The height is 77 for the list, 17 for the description row and 8 more, 102 in all, so the
    // popup starts at 184 - 102 = 82.
    EXPECT_EQ(f.console->MatchPopup()->Y(), 184 - popupHeight);
    EXPECT_EQ(f.console->MatchPopup()->X(), 24);
    EXPECT_EQ(list->Rect().left, 28);
    bool drewFirstEntry = false;
    for (const test::DrawOp& op : f.ops)
        drewFirstEntry = drewFirstEntry || (op.kind == test::DrawOp::kAligned && op.text == "displayfps");
    EXPECT_TRUE(drewFirstEntry);

    // Press and release on the third row (the window is in canvas units at scale 1).
    const float x = float(list->Rect().left + 10);
    // Steps over the 14-high label and two rows of 19, then 5 units into the third row, away from
    // its edges.
    const float y = float(list->Rect().top + 14 + 2 * 19 + 5);
    EXPECT_TRUE(f.console->OnPointerPress(f.host.scale, x, y));
    EXPECT_TRUE(f.console->OnPointerRelease(f.host.scale, x, y));
    EXPECT_EQ(f.EditText(), "displayfps") << "the choice arrives with the next frame";
    // Runs the queued choice, which fills the row and closes the popup.
    f.DrawFrame(2);
    EXPECT_EQ(f.EditText(), "displayfpssmall ");
    EXPECT_FALSE(f.console->MatchPopup());
    EXPECT_EQ(f.console->CompletionActive(), 0);
}

TEST(ConsoleCompletion, HidingTheConsoleOrClearingTheCommandsClosesThePopup)
{
    CompletionFixture f({"displayfps", "displayfpsfull"});
    f.TabAfter("disp");
    ASSERT_TRUE(f.console->MatchPopup());
    f.console->ToggleVisible();
    EXPECT_FALSE(f.console->MatchPopup());
    f.console->ToggleVisible();
    // Hiding closed the first popup, so a second one is needed to show that clearing the commands
    // closes it as well.
    f.TabAfter("disp");
    ASSERT_TRUE(f.console->MatchPopup());
    f.console->ClearCommands();
    EXPECT_FALSE(f.console->MatchPopup());
}

TEST(ConsoleCompletion, AnEventQueuedBeforeTheConsoleWentAwayDoesNothing)
{
    // The list type is spelled out because make_unique cannot deduce it from bare braces.
    auto f = std::make_unique<CompletionFixture>(std::initializer_list<const char*> {"displayfps", "displayfpsfull"});
    f->TabAfter("disp");
    EXPECT_TRUE(f->console->OnKeyDown(ConsoleKey::kDown));
    ASSERT_GT(WidgetEventQueue::Instance().PendingCount(), 0u) << "the selection change waits";
    // The queued event keeps the list alive, not the console: under the address sanitiser a
    // callback reaching the destroyed console fails here.
    f->console.reset();
    WidgetEventQueue::Instance().RunAll();
    EXPECT_EQ(WidgetEventQueue::Instance().PendingCount(), 0u);
}

// The server's completion reply merged with the local commands: the cases of a reply with and
// without a prefix, descriptions after ':', a single candidate and a 50-byte common start.
TEST(ConsoleCompletion, TheServersCandidatesMergeWithTheLocalCommands)
{
    // Two candidates of 51 bytes that differ only in the last one.
    const std::string fifty(50, 'x');
    struct Case {
        const char* what;
        const char* typed;
        const char* prefix;
        std::vector<std::string> candidates;
        const char* text;      // the input afterwards
        CompletionNames matches;         // the popup's entries (empty: closed)
        const char* status;    // the status label's text
    };
    // A single candidate replaces the row and gets a space. Text from '<' on counts as a hint, so
    // "<col=ff0000>say" leaves only that space. The 50-byte start does not extend the typed "x".
    // In the status, 7 is the total handed in below and the second number counts the entries: two
    // from the server, or three once "displayfpsfull" joins them. A local command and its twin
    // with a hint make one entry.
    const Case cases[] = {
        {"local commands only", "disp", "", {}, "displayfps",
         {"displayfps", "displayfpsfull", "displayfpssmall"}, ""},
        {"one candidate with a tag", "say", "", {"<col=ff0000>say"}, " ", {}, ""},
        {"one candidate", "gi", "give ", {"give coins: gives coins"}, "give coins ", {}, ""},
        {"a 50-byte common start", "x", "", {fifty + "a", fifty + "b"}, "x", {fifty + "a", fifty + "b"}, ""},
        {"counts in the status", "gi", "give ", {"give coins: gives coins", "give gems"}, "give ",
         {"give coins", "give gems"}, "<col=ffff80>7</col> matches, <col=ff8080>2 sent"},
        {"a local command replaces its server twin", "displayfps", "",
         {"displayfps <on|off>", "displayfpsx"}, "displayfps",
         {"displayfps", "displayfpsfull", "displayfpssmall", "displayfpsx"}, ""},
        {"a local command is counted as sent", "displayfpsf", "displayfpsf ", {"displayfpsf a", "displayfpsf b"},
         "displayfpsf", {"displayfpsf a", "displayfpsf b", "displayfpsfull"},
         "<col=ffff80>7</col> matches, <col=ff8080>3 sent"},
        {"nothing at all", "zz", "", {}, "zz", {}, ""},
    };
    for (const Case& c : cases) {
        // None of these runs presses Tab: the reply is applied to whatever text stands in the row.
        CompletionFixture f({"displayfpssmall", "displayfps", "displayfpsfull", "cls"});
        std::shared_ptr<WidgetLabel> status = Widget::Make<WidgetLabel>("", 200, false);
        f.console->SetCompletionStatusLabel(status);
        f.console->EditLine().SetText(c.typed);
        std::vector<String> candidates;
        for (const std::string& candidate : c.candidates)
            candidates.emplace_back(candidate.c_str());
        f.console->ApplyServerCompletion(String(c.prefix), 7, std::move(candidates));
        EXPECT_EQ(f.EditText(), c.text) << c.what;
        EXPECT_EQ(f.Matches(), c.matches) << c.what;
        // The popup must be open exactly when entries are expected; a single candidate or none
        // leaves it closed.
        EXPECT_EQ(bool(f.console->MatchPopup()), !c.matches.empty()) << c.what;
        EXPECT_EQ(Text(status->GetLabel()), c.status) << c.what;
    }
}

TEST(ConsoleCompletion, DescriptionsAreTheTextAfterTheColonAndItsSpace)
{
    CompletionFixture f({"cls"});
    f.console->EditLine().SetText("q");
    // The name ends at the colon, and the colon and the one character after it are skipped. So
    // ":x" gives an empty name with an empty description, and "end:" an empty description.
    f.console->ApplyServerCompletion(String("give "), 3,
                                     {String("give coins: gives coins"), String(":x"), String("end:"),
                                      String("give coins: again")});
    const StringMap& descriptions = f.console->MatchDescriptions();
    // Asserted before the pointer is read, so a missing key stops the test instead of crashing it.
    ASSERT_NE(descriptions.FindValue(String("give coins")), nullptr);
    EXPECT_EQ(Text(*descriptions.FindValue(String("give coins"))), "again") << "a later candidate overwrites";
    ASSERT_NE(descriptions.FindValue(String("")), nullptr);
    EXPECT_EQ(Text(*descriptions.FindValue(String(""))), "");
    ASSERT_NE(descriptions.FindValue(String("end")), nullptr);
    EXPECT_EQ(Text(*descriptions.FindValue(String("end"))), "");
    // Descriptions are keyed by name and hold "give coins" once, while the list keeps both
    // candidates.
    EXPECT_EQ(f.Matches(), (CompletionNames {"", "end", "give coins", "give coins"}));
}

} // namespace
} // namespace hvn
