/*
 * Records pointer and button input as current state and as ring entries for later readers. Moves
 * set the position that presses without one reuse, and TakeTickPress moves the oldest unread press
 * out of the ring into tickPress.
 */
#include "vars/MouseState.h"

namespace hvn {

void MouseState::OnMove(float x, float y, uint64_t nowMs)
{
    rawX = x;
    rawY = y;
    float sx = x;
    float sy = y;
    // The transform edits its arguments, so it gets copies and the raw position stays in window
    // pixels.
    if (coordinateTransform)
        coordinateTransform(sx, sy);
    scaledX = sx;
    scaledY = sy;
    moveRing.Write(MouseEvent {-1, rawX, rawY, scaledX, scaledY, nowMs, 1});
}

void MouseState::OnButtonDown(int32_t button, uint64_t nowMs)
{
    if (button < 0 || button >= kButtonCount)
        return;
    buttonHeld[button] = 1;
    buttonRing.Write(MouseEvent {button, rawX, rawY, scaledX, scaledY, nowMs, 1, moveRing.WrittenCount()});
}

void MouseState::OnButtonDown(int32_t button, float x, float y, uint64_t nowMs)
{
    if (button < 0 || button >= kButtonCount)
        return;
    buttonHeld[button] = 1;
    clickX = x;
    clickY = y;
    float sx = x;
    float sy = y;
    if (coordinateTransform)
        coordinateTransform(sx, sy);
    buttonRing.Write(MouseEvent {button, x, y, sx, sy, nowMs, 1, moveRing.WrittenCount()});
}

void MouseState::OnButtonUp(int32_t button)
{
    if (button < 0 || button >= kButtonCount)
        return;
    buttonHeld[button] = 0;
}

void MouseState::OnWheel(float delta)
{
    wheelTotal += delta;
}

bool MouseState::TakeTickPress()
{
    MouseEvent press;
    // With no unread press, the previous tickPress and its count stay as they were.
    if (!buttonRing.Read(press))
        return false;
    tickPress = press;
    ++tickPressCount;
    return true;
}

void MouseState::ClearRings()
{
    buttonRing.Clear();
    moveRing.Clear();
}

}
