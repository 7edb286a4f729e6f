#pragma once

#include "core/InputSignal.h"
#include "core/RBTreeMap.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <vector>

namespace hvn {

class InputDispatcher;
class TouchListener;

// One slot of an input-signal set's slot table. The empty state is {-1, 0, 0, 0, 0}.
struct InputSlot {
    int32_t id = -1;
    int32_t values[3] = {0, 0, 0};
    int64_t data = 0;
};
static_assert(sizeof(InputSlot) == 24);

// The fixed set of input signals that one receiver of input offers: the application's own set
// (the dispatcher's default) and one per input layer, such as the console. Beside the signals it
// keeps a table of 256 slots and the ordered set of touch handlers that the loop updates once
// per turn.
//
// Main thread only, except connecting to and emitting a signal (see InputSignal).
class InputSignals {
public:
    static constexpr int32_t kSignalCount = 22;
    static constexpr size_t kSlotCount = 256;

    InputSignals();
    ~InputSignals() = default;
    InputSignals(const InputSignals&) = delete;
    InputSignals& operator=(const InputSignals&) = delete;

    // Drops every listener except those of the touch-down signal, empties the slot table (its
    // storage stays) and forgets the touch handlers without destroying them. The dispatcher link
    // and the weak reference stay as they are.
    void Reset();

    // The touch handlers, ordered by address. The set does not own them.
    void AddTouchHandler(TouchListener* handler);
    void RemoveTouchHandler(TouchListener* handler);
    [[nodiscard]] size_t TouchHandlerCount() const { return m_touchHandlers.Size(); }
    // Gives every touch handler its per-turn update, in set order.
    void UpdateTouchHandlers();

    // Count in use = 0 and every slot back to its empty state.
    void ClearSlots();
    [[nodiscard]] int32_t SlotsInUse() const { return m_slotsInUse; }
    [[nodiscard]] const std::vector<InputSlot>& Slots() const { return m_slots; }

    [[nodiscard]] InputDispatcher* Dispatcher() const { return m_dispatcher; }
    void SetDispatcher(InputDispatcher* dispatcher) { m_dispatcher = dispatcher; }
    [[nodiscard]] const WeakPtr<InputSignals>& Weak() const { return m_weak; }

    // The signals, by index. Coordinates are window pixels.
    InputSignal<float, float> leftDown;                        // 0
    InputSignal<float, float> leftUp;                          // 1
    InputSignal<float, float> middleDown;                      // 2
    InputSignal<float, float> middleUp;                        // 3
    InputSignal<float, float> rightDown;                       // 4
    InputSignal<float, float> rightUp;                         // 5
    InputSignal<float, float> mouseMove;                       // 6
    InputSignal<float, float, float, float> wheel;             // 7: mouse x, y, dx, dy
    InputSignal<int32_t> keyDown;                              // 8: SDL keycode
    InputSignal<int32_t> keyUp;                                // 9: SDL keycode
    InputSignal<int32_t> text;                                 // 10: character code
    InputSignal<int64_t, float, float> touchDown;              // 11: finger id, x, y
    // 12 to 15: touch gestures; their emitters give them their arguments.
    InputSignal<> touchGesture[4];
    InputSignal<int32_t, int32_t, bool> joystickButton;        // 16: joystick, button, pressed
    InputSignal<int32_t, int32_t, int16_t> joystickAxis;       // 17: joystick, axis, value
    InputSignal<int32_t, bool, uint8_t> joystickTrigger;       // 18: joystick, second trigger, value
    InputSignal<> audioDeviceNotice;                           // 19
    // 20 and 21: further signals whose emitters give them their arguments.
    InputSignal<> further[2];

private:
    // Members are destroyed in the reverse of this order: the weak reference, the touch handler
    // set, the slot table, then the signals from 21 down to 0.
    InputDispatcher* m_dispatcher = nullptr;
    int32_t m_slotsInUse = 0;
    std::vector<InputSlot> m_slots;
    RBTreeMap<uintptr_t, TouchListener*> m_touchHandlers;
    WeakPtr<InputSignals> m_weak;
};

} // namespace hvn
