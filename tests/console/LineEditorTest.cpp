/*
 * Checks the console's edit line in two layers. The first tests drive a bare LineEditor, by key
 * steps or by setting its public fields, and compare text, cursor and anchor, where an anchor of
 * -1 means no selection. The ClipboardTest cases need a working SDL clipboard and are skipped
 * without one; they test copying from the editor and then Ctrl+X, Ctrl+V and Ctrl+C through a
 * whole Console. Those console tests hold Ctrl down in the global InputState and must release it
 * at their end.
 */
#include "console/Clipboard.h"
#include "console/LineEditor.h"
#include "core/InputState.h"

#include "ConsoleTestSupport.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace hvn {
namespace {

using test::Text;

// One step of a key sequence. kShiftUp stands for releasing Left Shift. The short names:
// L R H E arrows, Home, End; S and Su Shift down and up; B D Backspace, Delete; C... with Ctrl.
struct Step {
    int32_t key;
    bool ctrl = false;
};
// Not a key code: RunSteps catches it before HandleKey could see it.
constexpr int32_t kShiftUp = -1;

using namespace ConsoleKey;

const Step kL {kLeft};
const Step kR {kRight};
const Step kH {kHome};
const Step kE {kEnd};
const Step kS {kLeftShift};
const Step kSu {kShiftUp};
const Step kB {kBackspace};
const Step kD {kDelete};
const Step kCL {kLeft, true};
const Step kCR {kRight, true};
const Step kCB {kBackspace, true};
const Step kCD {kDelete, true};
const Step kCA {kA, true};
const Step kCX {kX, true};

// Plays the steps in order on one editor, so the selection state carries over from step to step.
// Whether a key was consumed is ignored here and has its own test.
void RunSteps(LineEditor& editor, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        // HandleKey is only given key presses, so the release is played by clearing the flag
        // directly. The anchor stays, which lets the next arrow key collapse the selection.
        if (step.key == kShiftUp)
            editor.shiftSelecting = false;
        else
            (void)editor.HandleKey(step.key, step.ctrl);
    }
}

TEST(LineEditor, KeySequences)
{
    struct Case {
        const char* text;
        int32_t cursor;
        std::vector<Step> steps;
        const char* after;
        int32_t cursorAfter;
        int32_t anchorAfter;
    };
    // In "abcdef" at 1, Shift puts the anchor at 1 and two Rights move the cursor to 3. After
    // Shift is released, the next Right only drops the selection and stays at 3 instead of going
    // on to 4. In "a b" at 2, Shift, Right and Ctrl+Left end where they began, and the anchor
    // stays at 2 although the selection is empty.
    const Case cases[] = {
        // moves
        {"abc",             1, {kL, kL, kL},          "abc",             0, -1},
        {"abc",             1, {kR, kR, kR},          "abc",             3, -1},
        {"abc",             1, {kH},                  "abc",             0, -1},
        {"abc",             1, {kE},                  "abc",             3, -1},
        // shift selection extends byte by byte; releasing Shift and Right collapses to the right end
        {"abcdef",          1, {kS, kR, kR},          "abcdef",          3,  1},
        {"abcdef",          1, {kS, kR, kR, kSu, kR}, "abcdef",          3, -1},
        {"abcdef",          3, {kS, kL, kL, kSu, kR}, "abcdef",          3, -1},
        {"abcdef",          3, {kS, kL, kL, kSu, kL}, "abcdef",          1, -1},
        {"abcdef",          3, {kS, kH},              "abcdef",          0,  3},
        {"abcdef",          3, {kS, kE, kSu, kH},     "abcdef",          0, -1},
        // deleting
        {"abc",             2, {kB},                  "ac",              1, -1},
        {"abc",             0, {kB},                  "abc",             0, -1},
        {"abc",             1, {kD},                  "ac",              1, -1},
        {"abc",             3, {kD},                  "abc",             3, -1},
        {"abcdef",          1, {kS, kR, kR, kR, kB},  "aef",             1, -1},
        {"abcdef",          4, {kS, kL, kL, kD},      "abef",            2, -1},
        // word moves
        {"one two  three",  0, {kCR},                 "one two  three",  4, -1},
        {"one two  three",  4, {kCR},                 "one two  three",  9, -1},
        {"one two  three",  9, {kCR, kCR},            "one two  three", 14, -1},
        {"one two  three", 14, {kCL},                 "one two  three",  9, -1},
        {"one two  three",  9, {kCL},                 "one two  three",  4, -1},
        {"one two  three",  5, {kCL},                 "one two  three",  4, -1},
        {"one two  three",  0, {kCL},                 "one two  three",  0, -1},
        {"one two  three",  0, {kS, kCR, kCR},        "one two  three",  9,  0},
        {"a b",             2, {kS, kR, kCL},         "a b",             2,  2},
        // Ctrl+Backspace erases back to the word start, Ctrl+Delete up to the next word
        {"one two  three", 14, {kCB},                 "one two  ",       9, -1},
        {"one two  three",  7, {kCB},                 "one   three",     4, -1},
        {"one two  three",  4, {kCD},                 "one three",       4, -1},
        {"one two  three",  3, {kCD},                 "onetwo  three",   3, -1},
        // select all, cut
        {"hello",           2, {kCA},                 "hello",           5,  0},
        {"hello",           2, {kCA, kB},             "",                0, -1},
        {"hello world",     0, {kS, kCR, kSu, kCX},   "world",           0, -1},
        // keys that do nothing without Ctrl
        {"hello",           2, {{kA}, {kX}, {kC}},    "hello",           2, -1},
    };
    for (const Case& c : cases) {
        LineEditor editor;
        editor.SetText(c.text);
        // Set after SetText, which would otherwise clamp it to the length of the old text's
        // replacement.
        editor.cursor = c.cursor;
        RunSteps(editor, c.steps);
        SCOPED_TRACE(::testing::Message() << "\"" << c.text << "\" at " << c.cursor);
        EXPECT_EQ(Text(editor.text), c.after);
        EXPECT_EQ(editor.cursor, c.cursorAfter);
        EXPECT_EQ(editor.anchor, c.anchorAfter);
    }
}

TEST(LineEditor, ConsumesEditingKeysButNotShiftOrOthers)
{
    // Consumed does not mean changed: the editor is empty, so Backspace has nothing to erase, and
    // A, C and X come without Ctrl, yet all of them are taken.
    struct Case {
        int32_t key;
        bool consumed;
    };
    const Case cases[] = {
        {kBackspace, true}, {kDelete, true}, {kA, true}, {kC, true}, {kX, true}, {kHome, true},
        {kEnd, true}, {kRight, true}, {kLeft, true}, {kLeftShift, false}, {'q', false}, {kLeftCtrl, false},
    };
    for (const Case& c : cases) {
        LineEditor editor;
        EXPECT_EQ(editor.HandleKey(c.key, false), c.consumed) << c.key;
    }
}

TEST(LineEditor, SetTextKeepsCursorAndAnchorInside)
{
    LineEditor editor;
    editor.SetText("a long line");
    editor.cursor = 9;
    editor.anchor = 11;
    // The new text has 5 bytes, so the cursor at 9 and the anchor at 11 both come down to 5.
    editor.SetText("short");
    EXPECT_EQ(editor.cursor, 5);
    EXPECT_EQ(editor.anchor, 5);
    // -1 is a marker and not a position, so clamping must leave it alone even for an empty text.
    editor.anchor = -1;
    editor.SetText("");
    EXPECT_EQ(editor.cursor, 0);
    EXPECT_EQ(editor.anchor, -1);
}

// Unlike SetText, which only pulls the cursor in when it lies outside, ReplaceLine moves it to the
// end. The anchor is merely clamped: 10 becomes 3 for "abc", while 0 stays 0 and leaves all of
// "abcdef" selected.
TEST(LineEditor, ReplacedLinePutsTheCursorAtItsEnd)
{
    const struct {
        const char* before;
        int32_t cursor;
        int32_t anchor;
        const char* after;
        int32_t wantCursor;
        int32_t wantAnchor;
    } cases[] = {
        { "a long line", 0, 10, "abc", 3, 3 },
        { "x", 1, 0, "abcdef", 6, 0 },
        { "x", 1, -1, "abc", 3, -1 },
        { "abc", 2, 1, "", 0, 0 },
    };
    for (const auto& c : cases) {
        LineEditor editor;
        editor.SetText(c.before);
        editor.cursor = c.cursor;
        editor.anchor = c.anchor;
        editor.ReplaceLine(String(c.after));
        EXPECT_STREQ(editor.text.CStr(), c.after);
        EXPECT_EQ(editor.cursor, c.wantCursor) << c.after;
        EXPECT_EQ(editor.anchor, c.wantAnchor) << c.after;
    }
}

TEST(LineEditor, DeleteSelectionAnswersWhetherItErased)
{
    LineEditor editor;
    editor.SetText("abc");
    editor.cursor = 1;
    EXPECT_FALSE(editor.DeleteSelection());
    // Anchor and cursor are both 1, so there is nothing to erase and the answer is false, but the
    // selection state is reset all the same.
    editor.anchor = 1;
    editor.shiftSelecting = true;
    EXPECT_FALSE(editor.DeleteSelection());
    EXPECT_EQ(editor.anchor, -1) << "an empty selection is cleared";
    EXPECT_FALSE(editor.shiftSelecting);
    // The anchor may lie right of the cursor: bytes 1 and 2 go, and the cursor stays at the left
    // end.
    editor.anchor = 3;
    EXPECT_TRUE(editor.DeleteSelection());
    EXPECT_EQ(Text(editor.text), "a");
    EXPECT_EQ(editor.cursor, 1);
}

// The clipboard needs SDL's video subsystem; the offscreen or dummy driver gives one without a
// display.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* driver : {"offscreen", "dummy"}) {
            // SDL reads this variable when the video subsystem starts, so it has to be set before
            // each attempt.
            setenv("SDL_VIDEODRIVER", driver, 1);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
                started = true;
                break;
            }
        }
        if (!started)
            GTEST_SKIP() << "SDL gives no video subsystem: " << SDL_GetError();
        // A driver can start and still offer no clipboard, so one write is tried before a test
        // relies on it.
        if (SDL_SetClipboardText("probe") != 0)
            GTEST_SKIP() << "SDL gives no clipboard: " << SDL_GetError();
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, so the subsystem is only released if it was
        // started.
        if (started)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // Without this, SDL started later in the same process would still be bound to the driver
        // chosen here.
        unsetenv("SDL_VIDEODRIVER");
    }

    static std::string Clipboard()
    {
        String text;
        (void)GetClipboardText(text);
        return Text(text);
    }

    bool started = false;
};

TEST_F(ClipboardTest, CopySelectionCopiesTheClampedRangeOrNothing)
{
    struct Case {
        const char* text;
        int32_t anchor;
        int32_t cursor;
        const char* clipboard;
    };
    // Anchor 5 and cursor 2 select the bytes from 2 up to but not including 5, whichever end comes
    // first. A cursor of 20 is cut to the length 10, which leaves "89". An empty or missing
    // selection must not write to the clipboard at all.
    const Case cases[] = {
        {"0123456789", 5,  2,  "234"},
        {"0123456789", 8,  20, "89"},
        {"0123456789", 4,  4,  "untouched"},
        {"0123456789", -1, 4,  "untouched"},
    };
    for (const Case& c : cases) {
        // Filled anew for each case, so that a copy that did not happen can be told from one that
        // wrote an empty text.
        ASSERT_TRUE(SetClipboardText("untouched"));
        LineEditor editor;
        editor.SetText(c.text);
        editor.anchor = c.anchor;
        editor.cursor = c.cursor;
        editor.CopySelection();
        EXPECT_EQ(Clipboard(), c.clipboard) << c.anchor << " " << c.cursor;
    }
    LineEditor editor;
    // A long selection has to arrive whole, not cut short.
    std::string longText(300, 'q');
    editor.SetText(longText.c_str());
    editor.anchor = 0;
    editor.cursor = 300;
    editor.CopySelection();
    EXPECT_EQ(Clipboard(), longText);
}

TEST_F(ClipboardTest, CtrlXCutsAndConsolePasteInsertsOrQueuesLines)
{
    test::ConsoleFixture f;
    Console& console = *f.console;
    console.ToggleVisible();
    // OnKeyDown gets only the key; whether Ctrl is held comes from this global state.
    InputState::Global().SetKeyDown(kLeftCtrl, true);
    console.EditLine().SetText("hello world");
    console.EditLine().anchor = 0;
    // The selection covers six bytes, so the blank after "hello" is cut too.
    console.EditLine().cursor = 6;
    EXPECT_TRUE(console.OnKeyDown(kX));
    EXPECT_EQ(Clipboard(), "hello ");
    EXPECT_EQ(Text(console.EditLine().text), "world");

    // One word ended by CR LF goes in at the cursor, replacing the selection.
    ASSERT_TRUE(SetClipboardText("big\r\n"));
    console.EditLine().anchor = 0;
    console.EditLine().cursor = 1;
    EXPECT_FALSE(console.OnKeyDown(kV));
    EXPECT_EQ(Text(console.EditLine().text), "bigorld");
    EXPECT_EQ(console.EditLine().cursor, 3);
    EXPECT_EQ(console.EditLine().anchor, -1);

    // Several lines are queued as "Clipboard" lines 1, 2, ...; the edit line stays.
    ASSERT_TRUE(SetClipboardText("first one\r\n\r\n  second\r\n"));
    EXPECT_FALSE(console.OnKeyDown(kV));
    EXPECT_EQ(Text(console.EditLine().text), "bigorld");
    ASSERT_EQ(console.PendingLines().size(), 2u);
    EXPECT_EQ(Text(console.PendingLines()[0].text), "first one");
    EXPECT_EQ(Text(console.PendingLines()[1].text), "second");
    EXPECT_EQ(Text(console.PendingLines()[1].source), "Clipboard");
    EXPECT_EQ(console.PendingLines()[0].lineNumber, 1);
    EXPECT_EQ(console.PendingLines()[1].lineNumber, 2);
    // After one Tick the newest output is the error for the first queued line. It starts with the
    // source and line number and names only the first word, "first", as the command.
    console.Tick();
    EXPECT_EQ(f.LineTexts().back(), "Clipboard(1): Unknown developer command: first");

    // An empty clipboard inserts nothing.
    ASSERT_TRUE(SetClipboardText(""));
    EXPECT_FALSE(console.OnKeyDown(kV));
    EXPECT_EQ(Text(console.EditLine().text), "bigorld");
    // The state is shared by the whole process, so a key left down would reach later tests.
    InputState::Global().SetKeyDown(kLeftCtrl, false);
}

TEST_F(ClipboardTest, CopyAllLinesDropsMarkupAndSplitsColumns)
{
    test::ConsoleFixture f;
    Console& console = *f.console;
    console.ToggleVisible();
    InputState::Global().SetKeyDown(kLeftCtrl, true);
    ASSERT_TRUE(SetClipboardText("untouched"));
    // With an empty edit line Ctrl+C goes for the stored lines, and there are none yet.
    EXPECT_FALSE(console.OnKeyDown(kC));
    EXPECT_EQ(Clipboard(), "untouched") << "nothing stored, nothing copied";

    console.AddLine("plain <b", 1);
    console.AddLine("<col=ff0000>red</col> text", 6);
    console.AddLine("a\bb\bc", 1);
    EXPECT_FALSE(console.OnKeyDown(kC));
    // An unclosed tag is dropped up to the end of its line, so "plain <b" leaves "plain " with its
    // blank. Closed tags vanish and their content stays, each \b starts a new line, and every line
    // ends in a line feed.
    EXPECT_EQ(Clipboard(), "plain \nred text\na\nb\nc\n");

    // With text in the edit line Ctrl+C copies the selection instead.
    console.EditLine().SetText("typed");
    console.EditLine().anchor = 0;
    // The three stored lines are still there; text in the edit line alone makes Ctrl+C copy the
    // two selected bytes.
    console.EditLine().cursor = 2;
    EXPECT_FALSE(console.OnKeyDown(kC));
    EXPECT_EQ(Clipboard(), "ty");
    InputState::Global().SetKeyDown(kLeftCtrl, false);
}

} // namespace
} // namespace hvn
