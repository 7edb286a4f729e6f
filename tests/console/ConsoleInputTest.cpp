/*
 * Sends key, text, pointer and touch events through the application's dispatcher and checks which
 * ones the console takes and which fall through to the game. The fixture initialises the
 * application's input first, because the console is constructed on its dispatcher, and destroys
 * the console before the application goes. The console starts hidden; several tests open it with
 * PressConsoleKey, whose console code reaches the toggle callback installed in SetUp. Gestures and
 * some touch events are handed to the console directly, so that their return values can be
 * checked.
 */
#include "app/KilnApp.h"
#include "app/KilnInputDispatcher.h"
#include "core/InputState.h"

#include "ConsoleTestSupport.h"

#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::FixedWidthFont;
using test::Text;

// The console on the application's own dispatcher, opened by the console key with Alt.
class ConsoleInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)test::TestHome();
        // Key state is global to the process, so keys left down by an earlier test are cleared
        // here and again in TearDown.
        InputState::Global().Clear();
        // The next line dereferences the dispatcher, so input has to be initialised before the
        // console is built.
        ASSERT_TRUE(app.InitInput());
        console = std::make_unique<Console>(host, *app.GetInputDispatcher(), test::UniqueName("input"));
        app.SetConsoleToggle([this] { console->ToggleVisible(); });
    }
    void TearDown() override
    {
        // The callback dereferences the console, so it is removed before the console is destroyed.
        app.SetConsoleToggle(nullptr);
        console.reset();
        InputState::Global().Clear();
    }

    InputDispatcher& Dispatcher() { return *app.GetInputDispatcher(); }

    // The event pump's order for the grave key with Alt held: the console code, then the key's
    // own code and its character.
    void PressConsoleKey(bool release)
    {
        Dispatcher().KeyDown(SDLK_LALT);
        Dispatcher().KeyDown(KilnInputDispatcher::kConsoleKeycode);
        Dispatcher().KeyDown(SDLK_BACKQUOTE);
        Dispatcher().TextInput('`');
        if (release) {
            Dispatcher().KeyUp(KilnInputDispatcher::kConsoleKeycode);
            Dispatcher().KeyUp(SDLK_BACKQUOTE);
        }
        Dispatcher().KeyUp(SDLK_LALT);
    }

    void Type(const char* text)
    {
        // The cast keeps bytes above 127 positive: 0xa3 arrives as 163, not as a negative code
        // point.
        for (const char* p = text; *p; ++p)
            Dispatcher().TextInput(static_cast<unsigned char>(*p));
    }

    test::FakeConsoleHost host;
    KilnApp app;
    std::unique_ptr<Console> console;
};

TEST_F(ConsoleInputTest, TheConsoleKeyOpensTheConsoleWithoutTypingItsCharacter)
{
    // Opening arms the swallow flag when a font is set, so the font goes in before the key press.
    console->SetFont(std::make_shared<FixedWidthFont>());
    PressConsoleKey(true);
    ASSERT_TRUE(console->IsVisible());
    EXPECT_FALSE(console->IsSwallowingNextChar()) << "the key-up clears the swallow flag";
    Type("ab");
    EXPECT_EQ(Text(console->EditLine().text), "ab");

    // Held keys repeat the character; the console's own swallow drops the first one even when
    // the dispatcher lets it through.
    console->ToggleVisible();
    console->ToggleVisible();
    // Toggling directly involves no key-up, so the flag is still armed here. The "ab" typed
    // earlier survives hiding, which is why the last check expects "abc".
    EXPECT_TRUE(console->IsSwallowingNextChar());
    EXPECT_TRUE(console->OnTextInput('`'));
    Type("c");
    EXPECT_EQ(Text(console->EditLine().text), "abc");
}

TEST_F(ConsoleInputTest, HiddenConsoleLetsEverythingThrough)
{
    Dispatcher().KeyDown('a');
    Dispatcher().TextInput('a');
    // With the console open and 200 high, this point would lie on the output area and the press
    // would start a resize.
    Dispatcher().ButtonDown(MouseButton::Left, 10.0f, 10.0f);
    EXPECT_TRUE(IsKeyDown('a')) << "the key reached the game";
    EXPECT_TRUE(console->EditLine().text.IsEmpty());
    EXPECT_FALSE(console->IsResizing());
    Dispatcher().ButtonUp(MouseButton::Left, 10.0f, 10.0f);
}

TEST_F(ConsoleInputTest, TextInputTakesCodePoints32To191AsWindows1252)
{
    PressConsoleKey(true);
    struct Case {
        int32_t codePoint;
        const char* typed;
    };
    // The values sit on both sides of the limits: 31 and 192 add nothing, while 191 becomes the
    // single byte 0xbf. Inside the range, 128 also adds nothing and 150 turns into a question
    // mark.
    const Case cases[] = {
        {'A',  "A"},
        {31,   ""},
        {128,  ""},
        {150,  "?"},
        {0xa3, "\xa3"},
        {191,  "\xbf"},
        {192,  ""},
        {0xe9, ""},
        {0x20ac, ""},
    };
    for (const Case& c : cases) {
        console->EditLine().Clear();
        Dispatcher().TextInput(c.codePoint);
        EXPECT_EQ(Text(console->EditLine().text), c.typed) << c.codePoint;
    }
    // Typing replaces the selection.
    console->EditLine().SetText("abcd");
    // Anchor 1 and cursor 3 select "bc", so typing X leaves "aXd".
    console->EditLine().anchor = 1;
    console->EditLine().cursor = 3;
    Type("X");
    EXPECT_EQ(Text(console->EditLine().text), "aXd");
}

TEST_F(ConsoleInputTest, PressesBelowFallThroughAndDragsResizeWithinLimits)
{
    PressConsoleKey(true);
    ASSERT_EQ(console->Height(), 200);
    int gamePresses = 0;
    // Stands in for the game: connected to the default signals, it counts the presses that the
    // console's layer lets through.
    InputSignal<float, float>::Listener game = [&](const float&, const float&) {
        ++gamePresses;
        return true;
    };
    Dispatcher().DefaultSignals()->leftDown.Connect(&game);
    // The panel covers y from 0 to 199, so a press at 200 is the first one below it.
    Dispatcher().ButtonDown(MouseButton::Left, 10.0f, 200.0f);
    EXPECT_EQ(gamePresses, 1);
    EXPECT_FALSE(console->IsResizing());
    Dispatcher().ButtonUp(MouseButton::Left, 10.0f, 200.0f);

    Dispatcher().ButtonDown(MouseButton::Left, 10.0f, 100.0f);
    EXPECT_EQ(gamePresses, 1);
    EXPECT_TRUE(console->IsResizing());
    // Height follows the pointer's travel since the press: 200 + (40 - 100) = 140.
    Dispatcher().MouseMove(10.0f, 40.0f);
    EXPECT_EQ(console->Height(), 140);
    // Never lower than two rows: without a font a row is 12 high, so 2 x (12 + 2).
    Dispatcher().MouseMove(10.0f, -400.0f);
    EXPECT_EQ(console->Height(), 28);
    Dispatcher().MouseMove(10.0f, 5000.0f);
    EXPECT_EQ(console->Height(), 650) << "never taller than the window";
    Dispatcher().ButtonUp(MouseButton::Left, 10.0f, 5000.0f);
    EXPECT_FALSE(console->IsResizing());
    Dispatcher().MouseMove(10.0f, 100.0f);
    EXPECT_EQ(console->Height(), 650);

    console->SetFont(std::make_shared<FixedWidthFont>());
    Dispatcher().ButtonDown(MouseButton::Left, 10.0f, 100.0f);
    Dispatcher().MouseMove(10.0f, -1000.0f);
    EXPECT_EQ(console->Height(), 32) << "with the font: 2 x (10 + 4 + 2)";
    Dispatcher().ButtonUp(MouseButton::Left, 10.0f, -1000.0f);
    // The signal was given a pointer to a local listener, and the dispatcher outlives this test
    // body, so the listener must be disconnected before it goes out of scope.
    Dispatcher().DefaultSignals()->leftDown.Disconnect(&game);
}

TEST_F(ConsoleInputTest, OnlyTheFirstTouchMovesTheCursor)
{
    PressConsoleKey(true);
    console->SetFont(std::make_shared<FixedWidthFont>());
    console->EditLine().SetText("0123456789abcdef");
    console->EditLine().cursor = 2;
    test::RecordingConsoleCanvas canvas;
    console->Draw(canvas, 0);
    // "->" is 16 wide: the edit text starts at 24, on the row below the separator at 186.
    ASSERT_EQ(console->EditArea().left, 24);
    ASSERT_EQ(console->EditArea().top, 186);
    Dispatcher().TouchDown(1, 100.0f, 190.0f);
    EXPECT_EQ(console->EditLine().cursor, 2) << "a second finger is ignored";
    EXPECT_FALSE(console->TouchFeed().TouchMove(1, 10.0f, 10.0f));
    // The touch is 100 - 24 = 76 into the text. At 8 a glyph that is 9.5 glyphs, and the cursor
    // goes to the nearer following boundary, 10.
    Dispatcher().TouchDown(0, 100.0f, 190.0f);
    EXPECT_EQ(console->EditLine().cursor, 10);
    // Touch 0 on the output area drags like the pointer.
    Dispatcher().TouchDown(0, 10.0f, 100.0f);
    // The finger went down at y 100, so moving to 90 takes 10 off the height of 200.
    EXPECT_TRUE(console->TouchFeed().TouchMove(0, 10.0f, 90.0f));
    EXPECT_EQ(console->Height(), 190);
    EXPECT_TRUE(console->TouchFeed().TouchUp(0, 10.0f, 90.0f));
    EXPECT_FALSE(console->IsResizing());
}

TEST_F(ConsoleInputTest, HidingWithAChangedHistoryWritesItAtOnce)
{
    console->HistoryStore().WaitLoaded();
    PressConsoleKey(true);
    Type("hello");
    Dispatcher().KeyDown(SDLK_RETURN);
    console->Tick();
    // After Return and a tick the history is marked as changed, yet the store has no bytes under
    // "0". Hiding the console does the write, and the 5 bytes of "hello" appear.
    EXPECT_TRUE(console->IsHistoryDirty());
    EXPECT_EQ(console->HistoryStore().GetValueSize("0"), 0u);
    PressConsoleKey(true);
    ASSERT_FALSE(console->IsVisible());
    EXPECT_FALSE(console->IsHistoryDirty());
    EXPECT_EQ(console->HistoryStore().GetValueSize("0"), 5u);
}

TEST_F(ConsoleInputTest, SwipesBrowseTheHistoryAndThreeFingersToggle)
{
    console->History().Add("older");
    console->History().Add("newer");
    SwipeEvent swipe;
    swipe.fingerCount = 1;
    swipe.kind = SwipeKind::Up;
    // OnGesture returns false throughout this test, even for swipes it acts on, so the effects are
    // checked through the console's state.
    EXPECT_FALSE(console->OnGesture(swipe));
    EXPECT_TRUE(console->EditLine().text.IsEmpty()) << "hidden: only three fingers act";
    swipe.fingerCount = 3;
    EXPECT_FALSE(console->OnGesture(swipe));
    ASSERT_TRUE(console->IsVisible());
    swipe.fingerCount = 1;
    // Browsing starts past the newest entry: the first swipe up shows "newer", the second "older".
    EXPECT_FALSE(console->OnGesture(swipe));
    EXPECT_FALSE(console->OnGesture(swipe));
    EXPECT_EQ(Text(console->EditLine().text), "older");
    swipe.kind = SwipeKind::Down;
    EXPECT_FALSE(console->OnGesture(swipe));
    EXPECT_EQ(Text(console->EditLine().text), "newer");
}

TEST_F(ConsoleInputTest, DestroyingTheConsoleTakesItsLayerOff)
{
    // Counted before the reset so the difference is the console's own layer. TearDown later resets
    // an already empty pointer, which does nothing.
    size_t layers = Dispatcher().LayerCount();
    console.reset();
    EXPECT_EQ(Dispatcher().LayerCount(), layers - 1);
    Dispatcher().KeyDown('q');
    EXPECT_TRUE(IsKeyDown('q'));
}

} // namespace
} // namespace hvn
