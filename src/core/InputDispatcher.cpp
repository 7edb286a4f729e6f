/*
 * Routes input events to signal listeners and records keys, buttons, positions and joystick values
 * in InputState for code that polls. Keys, text, mouse moves, the wheel and the left button go
 * through OfferToLayers, where a consuming layer keeps the event from the default signals. Middle
 * and right buttons, joysticks and audio notices go straight to the default signals, and
 * touch-down reaches both. Whether the state is written before or after the walk differs by event
 * and decides what a polling listener sees. A null default set is allowed, and the answer of its
 * listeners is ignored.
 */
#include "core/InputDispatcher.h"

#include "core/InputSignals.h"
#include "core/InputState.h"

namespace hvn {

template <typename Emit>
bool InputDispatcher::OfferToLayers(Emit&& emit)
{
    for (auto& layer : m_layers) {
        // A layer may be listed with a null pointer; it is skipped and the walk goes on to the
        // next name.
        if (layer.value && emit(*layer.value))
            return true;
    }
    return false;
}

void InputDispatcher::KeyDown(int32_t keycode)
{
    if (OfferToLayers([&](InputSignals& s) { return s.keyDown.Emit(keycode); }))
        return;
    if (m_defaultSignals)
        (void)m_defaultSignals->keyDown.Emit(keycode);
    // Written after the listeners ran, so one that polls this key still sees its state from before
    // the event.
    InputState::Global().SetKeyDown(keycode, true);
}

void InputDispatcher::KeyUp(int32_t keycode)
{
    // Released before the walk: a layer that appeared while the key was down may consume the
    // release, and the key would otherwise stay held.
    InputState::Global().SetKeyDown(keycode, false);
    if (OfferToLayers([&](InputSignals& s) { return s.keyUp.Emit(keycode); }))
        return;
    if (m_defaultSignals)
        (void)m_defaultSignals->keyUp.Emit(keycode);
}

void InputDispatcher::TextInput(int32_t code)
{
    if (OfferToLayers([&](InputSignals& s) { return s.text.Emit(code); }))
        return;
    if (m_defaultSignals)
        (void)m_defaultSignals->text.Emit(code);
}

void InputDispatcher::MouseMove(float x, float y)
{
    m_mouseX = x;
    m_mouseY = y;
    if (OfferToLayers([&](InputSignals& s) { return s.mouseMove.Emit(x, y); }))
        return;
    if (m_defaultSignals)
        (void)m_defaultSignals->mouseMove.Emit(x, y);
    // Reached only when no layer consumed the move, so listeners that poll during the walk still
    // read the previous position.
    InputState& state = InputState::Global();
    state.mouseX = x;
    state.mouseY = y;
}

void InputDispatcher::MouseWheel(float dx, float dy)
{
    // Emit passes its arguments by reference; these copies keep the position the same for all
    // listeners of one wheel event, even if MouseMove runs meanwhile.
    float x = m_mouseX;
    float y = m_mouseY;
    if (OfferToLayers([&](InputSignals& s) { return s.wheel.Emit(x, y, dx, dy); }))
        return;
    if (m_defaultSignals)
        (void)m_defaultSignals->wheel.Emit(x, y, dx, dy);
}

void InputDispatcher::LeftButtonDown(float x, float y)
{
    // Recorded ahead of the walk, so the button counts as held even when a layer consumes the
    // press.
    InputState& state = InputState::Global();
    state.leftHeld = true;
    state.mouseX = x;
    state.mouseY = y;
    if (OfferToLayers([&](InputSignals& s) { return s.leftDown.Emit(x, y); }))
        return;
    if (m_defaultSignals)
        (void)m_defaultSignals->leftDown.Emit(x, y);
}

void InputDispatcher::ButtonDown(MouseButton button, float x, float y)
{
    if (button == MouseButton::Left) {
        LeftButtonDown(x, y);
        return;
    }
    InputState& state = InputState::Global();
    (button == MouseButton::Middle ? state.middleHeld : state.rightHeld) = true;
    state.mouseX = x;
    state.mouseY = y;
    if (!m_defaultSignals)
        return;
    auto& signal = button == MouseButton::Middle ? m_defaultSignals->middleDown : m_defaultSignals->rightDown;
    (void)signal.Emit(x, y);
}

void InputDispatcher::ButtonUp(MouseButton button, float x, float y)
{
    InputState& state = InputState::Global();
    bool& held = button == MouseButton::Left ? state.leftHeld
                 : button == MouseButton::Middle ? state.middleHeld
                                                 : state.rightHeld;
    held = false;
    state.mouseX = x;
    state.mouseY = y;
    // The button test comes first, so a middle or right release never enters the layers. A
    // consumed left release ends here with leftHeld already false.
    if (button == MouseButton::Left && OfferToLayers([&](InputSignals& s) { return s.leftUp.Emit(x, y); }))
        return;
    if (!m_defaultSignals)
        return;
    auto& signal = button == MouseButton::Left     ? m_defaultSignals->leftUp
                   : button == MouseButton::Middle ? m_defaultSignals->middleUp
                                                   : m_defaultSignals->rightUp;
    (void)signal.Emit(x, y);
}

void InputDispatcher::JoystickButton(int32_t joystick, int32_t button, bool pressed)
{
    // Only the joystick id stops the event: button 20 of joystick 0 is refused by SetButton yet
    // still emitted.
    if (!InputState::IsJoystickId(joystick))
        return;
    (void)InputState::Global().SetButton(joystick, button, pressed);
    if (m_defaultSignals)
        (void)m_defaultSignals->joystickButton.Emit(joystick, button, pressed);
}

// Shifting right by 7 maps 0..32767 onto 0..255: 127 gives 0, 16384 gives 128 and 32767 gives 255.
uint8_t InputDispatcher::TriggerValue(int16_t axisValue)
{
    // Taking the low byte of a negative value would wrap: a trigger just below the middle of its
    // travel would read as fully pressed.
    return axisValue < 0 ? 0 : uint8_t(axisValue >> 7);
}

void InputDispatcher::JoystickAxis(int32_t joystick, int32_t axis, int16_t value)
{
    if (!InputState::IsJoystickId(joystick))
        return;
    // SetAxis refuses axes past its table and the refusal is ignored. Axis 5 at 32767 leaves the
    // axis table alone, is still emitted as an axis event, then stores 255 in trigger 1.
    InputState& state = InputState::Global();
    (void)state.SetAxis(joystick, axis, value);
    if (m_defaultSignals)
        (void)m_defaultSignals->joystickAxis.Emit(joystick, axis, value);
    if (axis <= 4)
        return;
    bool second = axis == 5;
    uint8_t trigger = TriggerValue(value);
    (void)state.SetTrigger(joystick, second ? 1 : 0, trigger);
    if (m_defaultSignals)
        (void)m_defaultSignals->joystickTrigger.Emit(joystick, second, trigger);
}

void InputDispatcher::AudioDeviceNotice()
{
    if (m_defaultSignals)
        (void)m_defaultSignals->audioDeviceNotice.Emit();
}

void InputDispatcher::TouchDown(int64_t finger, float x, float y)
{
    // OfferToLayers would stop at the first consuming layer; dropping Emit's answer lets later
    // layers get the touch too.
    for (auto& layer : m_layers) {
        if (layer.value)
            (void)layer.value->touchDown.Emit(finger, x, y);
    }
    if (m_defaultSignals)
        (void)m_defaultSignals->touchDown.Emit(finger, x, y);
}

void InputDispatcher::SetLayer(const String& name, InputSignals* signals)
{
    auto result = m_layers.Insert(name, signals);
    // Writing through the returned node makes the new pointer the kept one, also when the name was
    // already listed.
    result.node->value = signals;
}

void InputDispatcher::RemoveLayer(const String& name)
{
    (void)m_layers.Erase(name);
}

} // namespace hvn
