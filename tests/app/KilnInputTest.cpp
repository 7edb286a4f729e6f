/*
 * Exercises input handling at three levels: the pure rule for when the console key may toggle, the
 * launch words that decide whether the client is live, and the wired dispatcher. For the last, a
 * fixture feeds raw key, text, mouse and touch events in and reads the outcome from the variable
 * store's rings and held arrays, from the signals' listener counts and from a toggle counter. The
 * input state is global, so the fixture clears it before and after each test.
 */
#include "app/KilnApp.h"
#include "core/InputState.h"
#include "login/LaunchArguments.h"
#include "vars/VarStore.h"

#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

std::vector<String> KilnInputWords(std::initializer_list<const char*> words)
{
    std::vector<String> result;
    for (const char* word : words)
        result.emplace_back(word);
    return result;
}

TEST(ConsoleKey, MayToggleOutsideLiveWithTheSettingElseOnlyWithAlt)
{
    struct Case {
        bool live;
        std::optional<int32_t> setting;
        bool alt;
        bool mayToggle;
    };
    // A missing setting behaves like 1: the plain key is refused and Alt is needed. On live even
    // 0, which frees the plain key elsewhere, does not lift the need for Alt.
    const Case cases[] = {
        {false, 0,            false, true},
        {false, 2,            false, true},
        {false, 1,            false, false},
        {false, 1,            true,  true},
        {false, std::nullopt, false, false},
        {false, std::nullopt, true,  true},
        {true,  0,            false, false},
        {true,  0,            true,  true},
    };
    for (const Case& c : cases) {
        // A missing setting prints as -1, a value that none of the cases uses.
        EXPECT_EQ(ConsoleKeyMayToggle(c.live, c.setting, c.alt), c.mayToggle)
            << "live " << c.live << " setting " << c.setting.value_or(-1) << " alt " << c.alt;
    }
}

TEST(ConsoleKey, EnvironmentParameterDecidesWhetherTheClientIsLive)
{
    struct Case {
        std::vector<String> words;
        bool live;
    };
    // Without the 25 pair the client counts as live, just as with 25 followed by 0; the values 1
    // and 4 both make it not live.
    const Case cases[] = {
        {KilnInputWords({"kiln"}),             true},
        {KilnInputWords({"kiln", "25", "0"}), true},
        {KilnInputWords({"kiln", "25", "1"}), false},
        {KilnInputWords({"kiln", "25", "4"}), false},
    };
    for (const Case& c : cases) {
        // A fresh application for each case keeps one case's parameters out of the next.
        KilnApp app;
        (void)ParseLaunchArguments(app.Params(), c.words);
        EXPECT_EQ(app.IsLiveEnvironment(), c.live) << c.words.size();
    }
}

class KilnInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InputState::Global().Clear();
        ASSERT_TRUE(app.InitInput());
        // The store is made after the input wiring, yet later events must still land in it.
        app.CreateVarStore();
        app.SetConsoleToggle([this] { ++toggles; });
    }
    void TearDown() override { InputState::Global().Clear(); }

    // Drains the ring, so a second call returns only what arrived since the first.
    std::vector<int32_t> Characters()
    {
        std::vector<int32_t> characters;
        KeyEvent event;
        while (app.GetVarStore()->keyboard.characterRing.Read(event))
            characters.push_back(event.character);
        return characters;
    }

    KilnApp app;
    int toggles = 0;
};

TEST_F(KilnInputTest, ConsoleKeyOnLiveWithoutAltDoesNothingAndItsTextArrives)
{
    InputDispatcher& dispatcher = *app.GetInputDispatcher();
    dispatcher.KeyDown(7331);
    dispatcher.TextInput('`');
    dispatcher.KeyUp(7331);
    EXPECT_EQ(toggles, 0);
    EXPECT_FALSE(IsKeyDown(7331));
    EXPECT_EQ(Characters(), (std::vector<int32_t> {'`'}));
    EXPECT_EQ(app.GetVarStore()->keyboard.held[28], 0) << "the console key never reaches the key records";
}

TEST_F(KilnInputTest, ConsoleKeyWithAltTogglesAndSwallowsTextOnlyWhileHeld)
{
    // The cast is unchecked and relies on InitInput having made a KilnInputDispatcher.
    auto& dispatcher = static_cast<KilnInputDispatcher&>(*app.GetInputDispatcher());
    for (int32_t alt : {SDLK_LALT, SDLK_RALT}) {
        // Reset for each Alt key, so that the count of 1 below belongs to this pass alone.
        toggles = 0;
        dispatcher.KeyDown(alt);
        dispatcher.KeyDown(7331);
        EXPECT_EQ(toggles, 1);
        EXPECT_TRUE(dispatcher.IsConsoleKeyHeld());
        EXPECT_FALSE(IsKeyDown(7331));
        dispatcher.TextInput('`');
        dispatcher.KeyUp(7331);
        EXPECT_FALSE(dispatcher.IsConsoleKeyHeld());
        // Alt is still down here, so the x arriving shows that swallowing ends with the console
        // key's release and not with Alt's.
        dispatcher.TextInput('x');
        dispatcher.KeyUp(alt);
        EXPECT_EQ(Characters(), (std::vector<int32_t> {'x'})) << alt;
    }
}

TEST_F(KilnInputTest, InitInputTwiceConnectsNothingTwiceAndResetKeepsTheFirstTouchListener)
{
    InputSignals& signals = app.GetInputSignals();
    EXPECT_EQ(app.GetInputDispatcher()->DefaultSignals(), &signals);
    EXPECT_EQ(app.GetInputDispatcher()->OwnSignals(), &signals);
    EXPECT_EQ(signals.Dispatcher(), app.GetInputDispatcher());
    ASSERT_TRUE(app.InitInput());
    // A second connection would make these counts 2.
    EXPECT_EQ(signals.audioDeviceNotice.ListenerCount(), 1u);
    EXPECT_EQ(signals.touchDown.ListenerCount(), 1u);
    EXPECT_TRUE(signals.audioDeviceNotice.Emit()) << "the audio-recovery listener consumes the notice";

    signals.Reset();
    // With its listener gone nobody consumes the notice, so the same emit that returned true now
    // returns false.
    EXPECT_FALSE(signals.audioDeviceNotice.Emit());
    EXPECT_EQ(signals.keyDown.ListenerCount(), 0u);
    EXPECT_EQ(signals.touchDown.ListenerCount(), 1u);
    EXPECT_FALSE(signals.touchDown.Emit(1, 2.0f, 3.0f)) << "the first-touch listener lets others see the touch";
    EXPECT_TRUE(KilnApp::TouchInputSeen());
}

TEST_F(KilnInputTest, ResetInputStateForgetsHeldButtonsAndUnreadMouseEvents)
{
    InputDispatcher& dispatcher = *app.GetInputDispatcher();
    dispatcher.MouseMove(3, 4);
    dispatcher.ButtonDown(MouseButton::Left, 3, 4);
    dispatcher.ButtonDown(MouseButton::Middle, 3, 4);
    dispatcher.KeyDown(SDLK_a);
    app.GetVarStore()->touchTranslator.TouchDown(1, 3, 4);
    MouseState& mouse = app.GetVarStore()->mouse;
    // Without unread events beforehand, the empty ring after the reset would prove nothing.
    ASSERT_FALSE(mouse.buttonRing.Empty());

    app.ResetInputState();
    EXPECT_EQ(mouse.buttonHeld, (std::array<uint8_t, 3> {0, 0, 0}));
    EXPECT_TRUE(mouse.buttonRing.Empty());
    EXPECT_TRUE(mouse.moveRing.Empty());
    EXPECT_EQ(app.GetVarStore()->touchTranslator.FingersDown(), 0u);
    EXPECT_EQ(app.GetVarStore()->keyboard.held[48], 1) << "keys are not part of the reset";
    EXPECT_EQ(app.GetInputSignals().SlotsInUse(), 0);
}

} // namespace
} // namespace hvn
