/*
 * Holds the input state that the dispatcher writes and polling code reads through Global. Keys
 * live in a map that grows as new keycodes arrive, joystick values in fixed tables whose setters
 * check each index before writing.
 */
#include "core/InputState.h"

namespace hvn {

InputState& InputState::Global()
{
    static InputState state;
    return state;
}

bool InputState::IsKeyDown(int32_t keycode)
{
    // Find rather than Insert, so polling an unknown key adds no node.
    auto it = m_keysHeld.Find(keycode);
    return it != m_keysHeld.end() && it->value;
}

void InputState::SetKeyDown(int32_t keycode, bool down)
{
    auto result = m_keysHeld.Insert(keycode, down);
    // A released key keeps its node with the value false, which is why IsKeyDown tests the value
    // as well as the presence.
    result.node->value = down;
}

bool InputState::SetAxis(int32_t joystick, int32_t axis, int16_t value)
{
    // The range test must precede the size_t casts, which would turn -1 into a huge index.
    if (!IsJoystickId(joystick) || axis < 0 || axis >= kAxisCount)
        return false;
    m_joysticks[size_t(joystick)].axes[size_t(axis)] = value;
    return true;
}

bool InputState::SetTrigger(int32_t joystick, int32_t trigger, uint8_t value)
{
    if (!IsJoystickId(joystick) || trigger < 0 || trigger >= kTriggerCount)
        return false;
    m_joysticks[size_t(joystick)].triggers[size_t(trigger)] = value;
    return true;
}

bool InputState::SetButton(int32_t joystick, int32_t button, bool pressed)
{
    if (!IsJoystickId(joystick) || button < 0 || button >= kButtonCount)
        return false;
    m_joysticks[size_t(joystick)].buttons[size_t(button)] = pressed ? 1 : 0;
    return true;
}

const InputState::Joystick* InputState::GetJoystick(int32_t joystick) const
{
    return IsJoystickId(joystick) ? &m_joysticks[size_t(joystick)] : nullptr;
}

void InputState::Clear()
{
    m_keysHeld.Clear();
    m_joysticks = {};
    leftHeld = middleHeld = rightHeld = false;
    mouseX = mouseY = 0.0f;
}

bool IsKeyDown(int32_t keycode)
{
    return InputState::Global().IsKeyDown(keycode);
}

} // namespace hvn
