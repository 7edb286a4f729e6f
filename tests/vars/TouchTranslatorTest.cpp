/*
 * Drives a touch-to-mouse translator with finger events and a clock the test sets, then compares
 * the mouse signals that come out with an expected log. The fixture wires signals and dispatcher
 * to each other, connects logging listeners, and hands the translator the same signals. Each test
 * feeds touches, calls Update where time matters, and empties the log with Take between steps, so
 * one expectation covers one step. The held-button flags live in a global input state shared by
 * the whole process, which is why it is cleared around each test.
 */
#include "vars/TouchTranslator.h"

#include "core/InputDispatcher.h"
#include "core/InputSignals.h"
#include "core/InputState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// The default signals of a dispatcher, logging the mouse as the translator drives it.
class TouchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        InputState::Global().Clear();
        dispatcher.SetDefaultSignals(&signals);
        signals.SetDispatcher(&dispatcher);
        auto position = [this](const char* what) {
            return [this, what](const float& x, const float& y) {
                log.push_back(std::string(what) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
                return true;
            };
        };
        onMove = position("move");
        onLeftDown = position("left-down");
        onLeftUp = position("left-up");
        onRightDown = position("right-down");
        onRightUp = position("right-up");
        // Answers false, unlike the mouse listeners, so the logged touch is not reported as
        // consumed.
        onTouch = [this](const int64_t& id, const float&, const float&) {
            log.push_back("touch " + std::to_string(id));
            return false;
        };
        signals.mouseMove.Connect(&onMove);
        signals.leftDown.Connect(&onLeftDown);
        signals.leftUp.Connect(&onLeftUp);
        signals.rightDown.Connect(&onRightDown);
        signals.rightUp.Connect(&onRightUp);
        signals.touchDown.Connect(&onTouch);
    }
    void TearDown() override { InputState::Global().Clear(); }

    // Swapping with an empty vector hands out the log and clears it in one go, so the next call
    // returns just what was logged since this one.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }

    InputSignals signals;
    InputDispatcher dispatcher;
    std::vector<std::string> log;
    InputSignal<float, float>::Listener onMove, onLeftDown, onLeftUp, onRightDown, onRightUp;
    InputSignal<int64_t, float, float>::Listener onTouch;
    int64_t now = 1000;
    // Declared last, so it is built after the signals it uses and destroyed before them. The clock
    // lambda reads the member on each call, so changing now takes effect at once.
    TouchTranslator translator {signals, [this] { return now; }};
};

TEST_F(TouchFixture, TapIsALeftClickWhereTheFingerWentDown)
{
    translator.TouchDown(7, 10, 20);
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 10,20", "touch 7"}));
    translator.TouchMove(7, 13, 24); // 25 squared pixels: still a tap
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 13,24"}));
    // The finger ends 4 right and 4 down of its start, 32 squared pixels, so it is still a tap.
    // The pointer goes back to 10,20 for the press and then on to 14,24 for the release.
    translator.TouchUp(7, 14, 24);
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 10,20", "left-down 10,20", "move 14,24", "left-up 14,24"}));
    EXPECT_EQ(translator.FingersDown(), 0u);
    EXPECT_EQ(translator.PrimaryFinger(), TouchTranslator::kNoFinger);
    EXPECT_FALSE(InputState::Global().leftHeld);
}

TEST_F(TouchFixture, FingerMovedFurtherThanTenPixelsDragsFromItsStart)
{
    translator.TouchDown(1, 0, 0);
    Take();
    // 11 pixels is past the limit, so the press is sent at the start point before the move that
    // crossed it; later moves pass through alone.
    translator.TouchMove(1, 11, 0);
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 0,0", "left-down 0,0", "move 11,0"}));
    EXPECT_TRUE(InputState::Global().leftHeld);
    translator.TouchMove(1, 30, 5);
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 30,5"}));
    translator.TouchUp(1, 31, 5);
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 31,5", "left-up 31,5"}));

    // A drag does not arm the long press.
    now += 10000;
    translator.Update();
    EXPECT_TRUE(Take().empty());
}

TEST_F(TouchFixture, FingerHeldPastTheLongPressTimeRightClicksOnce)
{
    translator.TouchDown(3, 40, 50);
    Take();
    now += TouchTranslator::LongPressMs();
    EXPECT_TRUE(translator.Update());
    EXPECT_TRUE(Take().empty()) << "exactly the long-press time is not yet a long press";
    // The limit is strict: one more step of the clock beyond the long-press time triggers the
    // right click.
    now += 1;
    translator.Update();
    EXPECT_EQ(Take(), (std::vector<std::string> {"right-down 40,50", "right-up 40,50"}));
    EXPECT_FALSE(InputState::Global().rightHeld);
    translator.Update();
    translator.TouchUp(3, 40, 50);
    EXPECT_TRUE(Take().empty()) << "the long press ends the gesture";
}

TEST_F(TouchFixture, SecondFingerCancelsTheClick)
{
    translator.TouchDown(1, 0, 0);
    translator.TouchDown(2, 100, 100);
    Take();
    EXPECT_EQ(translator.FingersDown(), 2u);
    now += 5000;
    translator.Update();
    // 50 pixels would start a drag with one finger; here just the move comes through, with no
    // button press.
    translator.TouchMove(1, 50, 0);
    translator.TouchUp(2, 100, 100);
    translator.TouchUp(1, 50, 0);
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 50,0"}));
    EXPECT_FALSE(InputState::Global().leftHeld);

    // Unknown fingers change nothing.
    EXPECT_FALSE(translator.TouchMove(9, 1, 1));
    EXPECT_FALSE(translator.TouchUp(9, 1, 1));
    EXPECT_TRUE(Take().empty());
}

TEST_F(TouchFixture, ReleaseForgetsFingersAndTheGesture)
{
    translator.TouchDown(1, 0, 0);
    translator.TouchDown(2, 5, 5);
    translator.Release();
    EXPECT_EQ(translator.FingersDown(), 0u);
    EXPECT_EQ(translator.PrimaryFinger(), TouchTranslator::kNoFinger);
    now += 5000;
    translator.Update();
    // Discards anything logged so far, so the expectation below covers the new finger alone.
    Take();
    // The next finger starts a fresh gesture.
    translator.TouchDown(4, 1, 2);
    translator.TouchUp(4, 1, 2);
    EXPECT_EQ(Take(), (std::vector<std::string> {"move 1,2", "touch 4", "move 1,2", "left-down 1,2", "move 1,2", "left-up 1,2"}));
}

} // namespace
} // namespace hvn
