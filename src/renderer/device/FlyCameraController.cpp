/*
 * Turns keyboard, game-controller and mouse input into camera motion in two steps. Update adds to
 * pending move and turn rates; Apply scales them by the frame time, moves and turns the target
 * camera, then clears them. Speed, the slow-turn switch and the drag state carry over from one
 * Update to the next.
 */
#include "renderer/device/FlyCameraController.h"

#include "camera/CameraTransform.h"
#include "core/InputState.h"

#include <cstdlib>

namespace hvn {

namespace {

// SDL keycodes, kept here so that the renderer does not depend on SDL's headers.
constexpr int32_t kKeyPlus = '+';
constexpr int32_t kKeyMinus = '-';
constexpr int32_t kKeySpace = ' ';
constexpr int32_t kKeyW = 'w';
constexpr int32_t kKeyS = 's';
constexpr int32_t kKeyA = 'a';
constexpr int32_t kKeyD = 'd';
constexpr int32_t kKeyLeftCtrl = 0x400000E0;
constexpr int32_t kKeyLeftAlt = 0x400000E2;

// SDL game-controller buttons.
constexpr int32_t kButtonRightStick = 8;
constexpr int32_t kButtonLeftShoulder = 9;
constexpr int32_t kButtonPadDown = 12;
constexpr int32_t kButtonPadLeft = 13;
constexpr int32_t kButtonPadRight = 14;

constexpr float kDegreesToRadians = 0.017453292f;

bool Held(const InputState::Joystick& pad, int32_t button)
{
    return pad.buttons[size_t(button)] != 0;
}

// The limit itself still counts as at rest.
bool Active(int16_t axis)
{
    return std::abs(int32_t(axis)) > FlyCameraController::kStickDeadZone;
}

// A trigger byte of 0 or 1 counts as released.
bool Pulled(uint8_t trigger)
{
    return trigger > 1;
}

} // namespace

void FlyCameraController::Update()
{
    Update(InputState::Global());
}

void FlyCameraController::Update(InputState& input)
{
    if (input.IsKeyDown(kKeyPlus))
        speed += 10.0f;
    if (input.IsKeyDown(kKeyMinus))
        speed -= 10.0f;
    // The boost applies once, however many of these keys are down.
    const bool boosted = input.IsKeyDown(kKeyLeftCtrl) || input.IsKeyDown(kKeyLeftAlt) || input.IsKeyDown(kKeySpace);
    const float step = boosted ? speed * boost : speed;
    if (input.IsKeyDown(kKeyW))
        moveZ += step;
    if (input.IsKeyDown(kKeyS))
        moveZ -= step;
    if (input.IsKeyDown(kKeyA))
        moveX -= step;
    if (input.IsKeyDown(kKeyD))
        moveX += step;

    // A default pad stands in when none is connected, so the code below needs no null checks and
    // the mouse still works.
    static const InputState::Joystick kNoPad {};
    const InputState::Joystick* found = input.GetJoystick(0);
    const InputState::Joystick& pad = found != nullptr ? *found : kNoPad;
    const uint8_t leftTrigger = pad.triggers[0];
    const uint8_t rightTrigger = pad.triggers[1];

    // The controller's speed change reaches the keyboard step from the next Update on.
    if (Held(pad, kButtonPadDown))
        speed += 10.0f;
    float f;
    // Stops the button from taking speed below zero: 5 becomes 0, while 25 becomes 15 and gives f
    // = 0.12.
    if (Held(pad, kButtonPadLeft) && speed < 10.0f) {
        speed = 0.0f;
        f = 0.0f;
    } else {
        if (Held(pad, kButtonPadLeft))
            speed -= 10.0f;
        f = speed * 0.008f;
    }
    if (Pulled(leftTrigger))
        f *= 0.25f;
    // A full pull of 255 gives 255 / 2040 = 0.125, so the factor is an eighth of boost.
    if (Pulled(rightTrigger))
        f = f * boost * (float(rightTrigger) / 2040.0f);
    // At speed 100 without triggers f is 0.8, and full deflection adds 32767 * 0.025 * 0.8, about
    // 655.
    if (Active(pad.axes[0]))
        moveX += float(pad.axes[0]) * 0.025f * f;
    if (Active(pad.axes[1]))
        moveZ += float(pad.axes[1]) * 0.025f * f;
    if (Held(pad, kButtonRightStick))
        moveY += 800.0f * f;
    if (Held(pad, kButtonLeftShoulder))
        moveY -= 800.0f * f;

    // Turning ignores the triggers unless slowTurn is on.
    float g = 1.0f;
    if (slowTurn) {
        g = turnSpeed * 0.005f;
        if (Pulled(leftTrigger))
            g *= 0.25f;
        if (Pulled(rightTrigger))
            g = g * boost * (float(rightTrigger) / 2040.0f);
    }
    // With g at 1, full deflection adds about 54.6 degrees per second.
    if (Active(pad.axes[3]))
        turnY -= float(pad.axes[3]) * (1.0f / 600.0f) * g;
    if (Active(pad.axes[2]))
        turnX += float(pad.axes[2]) * (1.0f / 600.0f) * g;

    // Only the press flips the switch; holding the button does not flip it again on each Update.
    const bool toggleDown = Held(pad, kButtonPadRight);
    if (toggleDown && !toggleWasDown)
        slowTurn = !slowTurn;
    toggleWasDown = toggleDown;

    // Leaves early without a drag, so input that does not depend on the mouse must be handled
    // above.
    if (!input.middleHeld) {
        dragging = false;
        return;
    }
    const float x = input.mouseX;
    const float y = input.mouseY;
    if (!dragging) {
        // The first Update of a drag only takes its reference position.
        lastPointerX = x;
        lastPointerY = y;
        // Where the drag starts decides for its whole length whether it turns the camera.
        dragTurns = x > kDragTurnMinX;
    }
    if (dragTurns) {
        // A move of 10 adds 60 degrees per second, which is one degree over a frame of 1/60
        // second.
        turnX += (x - lastPointerX) * 6.0f;
        turnY += (y - lastPointerY) * 6.0f;
    }
    lastPointerX = x;
    lastPointerY = y;
    dragging = true;
}

void FlyCameraController::Apply(float frameSeconds)
{
    if (target == nullptr)
        return;
    CameraTransform::MoveLocal(*target, { moveX * frameSeconds, moveY * frameSeconds, moveZ * frameSeconds });
    const float turns[3] = { turnX, turnY, turnZ };
    for (int k = 0; k < 3; ++k)
        target->angles[k] += turns[k] * frameSeconds * kDegreesToRadians;
    // Must follow the angle changes, so that the orientation matches them.
    CameraTransform::RebuildOrientation(*target);
    // Cleared so that each input moves the camera only once.
    moveX = moveY = moveZ = 0.0f;
    turnX = turnY = turnZ = 0.0f;
}

} // namespace hvn
