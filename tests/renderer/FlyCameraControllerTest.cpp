/*
 * Feeds hand-made key, mouse and controller states to FlyCameraController and checks the movement,
 * turn and speed that come out. Update adds to the move and turn accumulators; Apply then scales
 * them by the frame time, writes them to the target camera and clears them. Speed, slow turn and
 * the drag state live on between updates, so table cases start with a fresh controller, while the
 * toggle and drag tests run several updates on one controller to check that memory.
 */
#include "renderer/device/FlyCameraController.h"

#include "camera/CameraTransform.h"
#include "core/InputState.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace hvn {
namespace {

constexpr int32_t kLeftCtrl = 0x400000E0;
constexpr int32_t kLeftAlt = 0x400000E2;

// The defaults describe a controller at rest. Cases fill it by position: axes, triggers, then the
// numbers of the held buttons.
struct Pad {
    int16_t axes[4] {};
    uint8_t triggers[2] {};
    std::initializer_list<int> buttons {};
};

// Overwrites the whole state of controller 0, so nothing carries over from an earlier call: a
// button is released by leaving it out of the list. Keys and mouse are not touched.
void SetPad(InputState& input, const Pad& pad)
{
    for (int a = 0; a < 4; ++a)
        input.SetAxis(0, a, pad.axes[a]);
    input.SetTrigger(0, 0, pad.triggers[0]);
    input.SetTrigger(0, 1, pad.triggers[1]);
    for (int b = 0; b < InputState::kButtonCount; ++b)
        input.SetButton(0, b, false);
    for (int b : pad.buttons)
        input.SetButton(0, b, true);
}

// One Update from the defaults with keys and a controller state; the accumulators afterwards.
TEST(FlyCameraControllerTest, KeyboardAndControllerInputTable)
{
    struct Case {
        const char* what;
        std::initializer_list<int32_t> keys;
        Pad pad;
        float moveX, moveY, moveZ, turnX, turnY, speed;
    };
    // Stick factor with the default speed: 2048 x 0.008 = 16.384.
    const float f = 2048.0f * 0.008f;
    // Space, left Ctrl and left Alt each multiply key movement by five: 2048 x 5 = 10240. The rows
    // also fix the order inside Update. Plus and minus change the speed by 10 before the keys
    // move, so "w" gives 2058; pad button 12 acts after the keys, so "w" still gives 2048; pad
    // button 13 acts before the stick, which then uses 2038. Axis 3 turns against its sign: -6554
    // gives +6554 / 600.
    const Case cases[] = {
        { "nothing", {}, {}, 0, 0, 0, 0, 0, 2048 },
        { "w", { 'w' }, {}, 0, 0, 2048, 0, 0, 2048 },
        { "w with Space", { 'w', ' ' }, {}, 0, 0, 10240, 0, 0, 2048 },
        { "s with left Ctrl", { 's', kLeftCtrl }, {}, 0, 0, -10240, 0, 0, 2048 },
        { "a with left Alt", { 'a', kLeftAlt }, {}, -10240, 0, 0, 0, 0, 2048 },
        { "d and a cancel", { 'd', 'a' }, {}, 0, 0, 0, 0, 0, 2048 },
        { "plus then w", { '+', 'w' }, {}, 0, 0, 2058, 0, 0, 2058 },
        { "minus then d", { '-', 'd' }, {}, 2038, 0, 0, 0, 0, 2038 },
        { "stick in the dead zone", {}, { { 6553, -6553, 6553, -6553 } }, 0, 0, 0, 0, 0, 2048 },
        { "stick just out of it", {}, { { 6554, -6554, 6554, -6554 } },
          6554.0f * 0.025f * f, 0, -6554.0f * 0.025f * f, 6554.0f / 600.0f, 6554.0f / 600.0f, 2048 },
        { "button 8 up", {}, { {}, {}, { 8 } }, 0, 800.0f * f, 0, 0, 0, 2048 },
        { "button 9 down", {}, { {}, {}, { 9 } }, 0, -800.0f * f, 0, 0, 0, 2048 },
        { "left trigger slows", {}, { {}, { 200, 0 }, { 8 } }, 0, 800.0f * f * 0.25f, 0, 0, 0, 2048 },
        { "trigger 1 is released", {}, { {}, { 1, 1 }, { 8 } }, 0, 800.0f * f, 0, 0, 0, 2048 },
        { "right trigger boosts", {}, { {}, { 0, 255 }, { 8 } }, 0, 800.0f * (f * 5.0f * (255.0f / 2040.0f)), 0, 0, 0,
          2048 },
        { "pad down speeds up after the keys", { 'w' }, { {}, {}, { 12 } }, 0, 0, 2048, 0, 0, 2058 },
        { "pad left slows the stick at once", {}, { { 10000, 0, 0, 0 }, {}, { 13 } },
          10000.0f * 0.025f * (2038.0f * 0.008f), 0, 0, 0, 0, 2038 },
    };
    for (const Case& c : cases) {
        InputState input;
        for (int32_t key : c.keys)
            input.SetKeyDown(key, true);
        SetPad(input, c.pad);
        FlyCameraController fly;
        fly.Update(input);
        EXPECT_FLOAT_EQ(fly.moveX, c.moveX) << c.what;
        EXPECT_FLOAT_EQ(fly.moveY, c.moveY) << c.what;
        EXPECT_FLOAT_EQ(fly.moveZ, c.moveZ) << c.what;
        EXPECT_FLOAT_EQ(fly.turnX, c.turnX) << c.what;
        EXPECT_FLOAT_EQ(fly.turnY, c.turnY) << c.what;
        EXPECT_EQ(fly.turnZ, 0.0f) << c.what;
        EXPECT_FLOAT_EQ(fly.speed, c.speed) << c.what;
    }
}

TEST(FlyCameraControllerTest, PadLeftBelowSpeedTenStopsTheStickAndNegativeSpeedReverses)
{
    InputState input;
    // Pad button 13 would take the speed from 7 to -3, but this path stops at zero, and with it
    // the stick factor, so neither the stick nor button 8 moves anything.
    SetPad(input, { { 30000, 0, 0, 0 }, {}, { 13, 8 } });
    FlyCameraController fly;
    fly.speed = 7.0f;
    fly.Update(input);
    EXPECT_EQ(fly.speed, 0.0f);
    EXPECT_EQ(fly.moveX, 0.0f);
    EXPECT_EQ(fly.moveY, 0.0f);

    // The minus key has no such floor: 5 - 10 = -5, and "w" then moves by -5.
    InputState keys;
    keys.SetKeyDown('-', true);
    keys.SetKeyDown('w', true);
    FlyCameraController backwards;
    backwards.speed = 5.0f;
    backwards.Update(keys);
    EXPECT_EQ(backwards.speed, -5.0f);
    EXPECT_EQ(backwards.moveZ, -5.0f);
}

TEST(FlyCameraControllerTest, SlowTurnTogglesOncePerPressAndScalesTheRightStick)
{
    InputState input;
    FlyCameraController fly;
    SetPad(input, { {}, {}, { 14 } });
    fly.Update(input);
    EXPECT_TRUE(fly.slowTurn);
    // The toggle reacts to the press and not to the held state; otherwise slow turn would flip on
    // each frame the button is down.
    fly.Update(input);  // still held: no second toggle
    EXPECT_TRUE(fly.slowTurn);

    // The empty button list releases button 14, which lets the press at the end of the test count
    // as a new one.
    SetPad(input, { { 0, 0, 12000, 0 } });
    // With no target set nothing clears the accumulators, so the turn is zeroed by hand to measure
    // one update alone: 12000 / 600 = 20, times 0.25, gives 5.
    fly.turnX = 0.0f;
    fly.Update(input);  // released
    EXPECT_TRUE(fly.slowTurn);
    EXPECT_FLOAT_EQ(fly.turnX, 12000.0f / 600.0f * (50.0f * 0.005f));

    SetPad(input, { { 0, 0, 0, 12000 }, { 0, 255 } });
    fly.turnY = 0.0f;
    fly.Update(input);
    EXPECT_FLOAT_EQ(fly.turnY, -12000.0f / 600.0f * (50.0f * 0.005f * 5.0f * (255.0f / 2040.0f)));

    SetPad(input, { {}, {}, { 14 } });
    fly.Update(input);
    EXPECT_FALSE(fly.slowTurn);
}

TEST(FlyCameraControllerTest, MiddleDragTurnsOnlyWhenItStartsRightOfFourHundred)
{
    struct Step {
        bool held;
        float x, y;
        float turnX, turnY;  // accumulated so far
    };
    struct Case {
        const char* what;
        std::initializer_list<Step> steps;
    };
    // The first held frame just records the position; after that a pixel is worth 6, so 10 to the
    // right and 5 up give 60 and -30. The limit is strict: a drag starting at 400 stays refused
    // even after it passes 400. Only a release lets the next press be judged anew, as the third
    // case shows by pressing again at 500.
    const Case cases[] = {
        { "starts at 401", { { true, 401, 10, 0, 0 }, { true, 411, 5, 60, -30 }, { true, 421, 5, 120, -30 } } },
        { "starts at 400 and moves right",
          { { true, 400, 10, 0, 0 }, { true, 500, 10, 0, 0 }, { true, 600, 40, 0, 0 } } },
        { "release re-evaluates the start",
          { { true, 100, 0, 0, 0 }, { true, 300, 0, 0, 0 }, { false, 500, 0, 0, 0 }, { true, 500, 0, 0, 0 },
            { true, 510, 0, 60, 0 } } },
    };
    for (const Case& c : cases) {
        InputState input;
        FlyCameraController fly;
        for (const Step& s : c.steps) {
            input.middleHeld = s.held;
            input.mouseX = s.x;
            input.mouseY = s.y;
            fly.Update(input);
            EXPECT_EQ(fly.turnX, s.turnX) << c.what;
            EXPECT_EQ(fly.turnY, s.turnY) << c.what;
            // The flag follows the button even for a refused drag, so it does not tell whether the
            // drag turns the camera.
            EXPECT_EQ(fly.dragging, s.held) << c.what;
        }
    }
}

TEST(FlyCameraControllerTest, ApplyMovesTheTargetByFrameTimeAndClears)
{
    InputState input;
    input.SetKeyDown('w', true);
    input.SetKeyDown(' ', true);
    FlyCameraController fly;

    // Without a target the accumulators keep growing.
    fly.Update(input);
    // Must leave the accumulators alone, so that two updates of 10240 add up to 20480.
    fly.Apply(0.5f);
    fly.Update(input);
    EXPECT_EQ(fly.moveZ, 20480.0f);

    CameraTransform target;
    fly.target = &target;
    fly.turnX = 90.0f;
    // 20480 x 0.25 = 5120 lands wholly on z, so the turn made by the same call does not bend its
    // movement. The turn is in degrees per second: 90 x 0.25 = 22.5 degrees, stored in radians.
    fly.Apply(0.25f);
    EXPECT_FLOAT_EQ(target.position.z, 5120.0f);
    EXPECT_FLOAT_EQ(target.angles[0], 90.0f * 0.25f * 0.017453292f);
    EXPECT_EQ(target.orientation, EulerToQuaternion(target.angles[0], 0.0f, 0.0f));
    EXPECT_EQ(fly.moveZ, 0.0f);
    EXPECT_EQ(fly.turnX, 0.0f);

    // 10,240 units per second forward with "w" and Space: one second of frames.
    CameraTransform fresh;
    fly.target = &fresh;
    // Each frame adds 10240 x 0.02 = 204.8, and fifty of them make one second. The tolerance
    // covers the rounding of the repeated sum; without the clearing in Apply the distance would
    // grow far beyond it.
    for (int frame = 0; frame < 50; ++frame) {
        fly.Update(input);
        fly.Apply(0.02f);
    }
    EXPECT_NEAR(fresh.position.z, 10240.0f, 0.05f);
    EXPECT_EQ(fresh.position.x, 0.0f);
}

} // namespace
} // namespace hvn
