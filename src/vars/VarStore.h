#pragma once

#include "core/InputSignals.h"
#include "vars/ControllerState.h"
#include "vars/KeyboardState.h"
#include "vars/MouseState.h"
#include "vars/TouchTranslator.h"
#include "vars/TwoPointerTracker.h"

#include <cstdint>
#include <functional>

namespace hvn {

class DisplayScale;

// The client-variable store. So far it holds the input records that interfaces and client
// scripts read (keyboard, mouse, controller) and the recording callables that keep them current
// from the application's input signals.
//
// Main thread only. The signals must outlive the store: the destructor disconnects from them.
class VarStore {
public:
    // Connects the recording callables to the signals and registers the touch translator.
    explicit VarStore(InputSignals& signals);
    ~VarStore();
    VarStore(const VarStore&) = delete;
    VarStore& operator=(const VarStore&) = delete;

    // The scale that maps mouse positions to the canvas, and where the current window size is
    // read from; both are borrowed. Without a scale positions are recorded unmapped.
    using WindowSize = std::function<void(int32_t& width, int32_t& height)>;
    void SetDisplayScale(const DisplayScale* scale, WindowSize windowSize);

    [[nodiscard]] InputSignals& Signals() const { return m_signals; }

    KeyboardState keyboard;
    MouseState mouse;
    ControllerState controller;
    // Registered with the signals' touch handlers for as long as the store lives.
    TouchTranslator touchTranslator;
    // Two-finger gestures; its feed is a touch handler for as long as the store lives.
    TwoPointerTracker twoPointerTracker;
    TwoPointerTouchFeed twoPointerFeed {twoPointerTracker};

private:
    void Connect();
    void Disconnect();
    // Calls op(signal, listener) for every recording callable.
    template <typename Op>
    void ForEachConnection(Op&& op);

    InputSignals& m_signals;
    const DisplayScale* m_displayScale = nullptr;
    WindowSize m_windowSize;

    using Position = InputSignal<float, float>::Listener;
    // Key and text listeners answer false so that other listeners still see the event; the
    // others consume it.
    InputSignal<int32_t>::Listener m_onKeyDown;
    InputSignal<int32_t>::Listener m_onKeyUp;
    InputSignal<int32_t>::Listener m_onText;
    Position m_onButtonDown[MouseState::kButtonCount];
    Position m_onButtonUp[MouseState::kButtonCount];
    Position m_onMove;
    InputSignal<float, float, float, float>::Listener m_onWheel;
    InputSignal<int32_t, int32_t, bool>::Listener m_onJoystickButton;
    InputSignal<int32_t, int32_t, int16_t>::Listener m_onJoystickAxis;
    InputSignal<int32_t, bool, uint8_t>::Listener m_onJoystickTrigger;
};

} // namespace hvn
