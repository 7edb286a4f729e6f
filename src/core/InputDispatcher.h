#pragma once

#include "core/RBTreeMap.h"
#include "core/String.h"

#include <cstdint>

namespace hvn {

class InputSignals;

enum class MouseButton : int32_t { Left = 0, Middle = 1, Right = 2 };

// Turns input events into signals. Each event is offered first to the named layers in ascending
// name order (an open console, an interface that captures input); the first layer whose
// listener consumes it ends the walk. Otherwise the event goes to the default signals. Beside
// the signals it keeps the process-wide input state (InputState) current.
//
// Main thread only.
class InputDispatcher {
public:
    InputDispatcher() = default;
    virtual ~InputDispatcher() = default;
    InputDispatcher(const InputDispatcher&) = delete;
    InputDispatcher& operator=(const InputDispatcher&) = delete;

    // A key consumed by a layer is not recorded as held; a released key is always recorded as
    // released, whoever consumes the release.
    virtual void KeyDown(int32_t keycode);
    virtual void KeyUp(int32_t keycode);
    virtual void TextInput(int32_t code);

    // The dispatcher's own mouse position follows every move; the process-wide last position
    // only follows moves that no layer consumed.
    void MouseMove(float x, float y);
    // The wheel signal carries the dispatcher's own mouse position.
    void MouseWheel(float dx, float dy);
    void LeftButtonDown(float x, float y);
    // The left button goes through the layers; the middle and right buttons go to the default
    // signals only. Each records the button and the position in the process-wide state first.
    void ButtonDown(MouseButton button, float x, float y);
    void ButtonUp(MouseButton button, float x, float y);

    // Joystick events write the process-wide tables and reach the default signals only. Events
    // of a joystick id outside the tables are ignored.
    void JoystickButton(int32_t joystick, int32_t button, bool pressed);
    // An axis above 4 also drives a trigger: axis 5 the second, the others the first.
    void JoystickAxis(int32_t joystick, int32_t axis, int16_t value);
    // Tells the default signals that the audio device changed.
    void AudioDeviceNotice();

    // Touch-down goes to every layer (a consuming listener ends only that layer's walk) and
    // then to the default signals, whatever the layers answered.
    void TouchDown(int64_t finger, float x, float y);

    [[nodiscard]] InputSignals* DefaultSignals() const { return m_defaultSignals; }
    void SetDefaultSignals(InputSignals* signals) { m_defaultSignals = signals; }
    [[nodiscard]] InputSignals* OwnSignals() const { return m_ownSignals; }
    void SetOwnSignals(InputSignals* signals) { m_ownSignals = signals; }

    // Adds or replaces the layer of that name. The dispatcher does not own the layer's signals.
    // Layers change between events, never from a listener while an event is being offered.
    void SetLayer(const String& name, InputSignals* signals);
    void RemoveLayer(const String& name);
    [[nodiscard]] size_t LayerCount() const { return m_layers.Size(); }

    [[nodiscard]] float MouseX() const { return m_mouseX; }
    [[nodiscard]] float MouseY() const { return m_mouseY; }

    // The trigger byte of an axis value: the top eight bits of a non-negative value; a negative
    // value reads as released.
    [[nodiscard]] static uint8_t TriggerValue(int16_t axisValue);

private:
    // Offers the event to each layer in name order until one consumes it.
    template <typename Emit>
    bool OfferToLayers(Emit&& emit);

    InputSignals* m_defaultSignals = nullptr;
    InputSignals* m_ownSignals = nullptr;
    RBTreeMap<String, InputSignals*> m_layers;
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
};

} // namespace hvn
