#include "vars/ControllerState.h"

namespace hvn {

void ControllerState::OnButton(int32_t button, uint8_t state)
{
    if (button < 0 || button >= kButtonCount)
        return;
    bool wasDown = buttons[button] != 0;
    bool isDown = state != 0;
    // The count follows the button bytes; a repeated press or release does not move it.
    if (isDown && !wasDown)
        ++buttonsHeld;
    else if (!isDown && wasDown)
        --buttonsHeld;
    buttons[button] = state;
    buttonRing.Write(ControllerButtonEvent {button, state});
}

void ControllerState::OnAxis(int32_t axis, int16_t value)
{
    if (axis < 0 || axis >= kAxisCount)
        return;
    axes[axis] = value;
}

void ControllerState::OnHat(int32_t hat, uint8_t value)
{
    if (hat < 0 || hat >= kHatCount)
        return;
    hats[hat] = value;
}

}
