/*
 * Sets up, empties and updates one receiver's signals, slot table and touch handlers. The
 * constructor gives the table its full size, and Reset later clears contents only, going through
 * ClearSlots for the table.
 */
#include "core/InputSignals.h"

#include "core/TouchListener.h"

namespace hvn {

InputSignals::InputSignals()
{
    m_slots.reserve(kSlotCount);
    m_slots.resize(kSlotCount);
}

void InputSignals::Reset()
{
    // The touch-down signal keeps its listeners: the first-touch listener stays connected for
    // the life of the application.
    leftDown.Clear();
    leftUp.Clear();
    middleDown.Clear();
    middleUp.Clear();
    rightDown.Clear();
    rightUp.Clear();
    mouseMove.Clear();
    wheel.Clear();
    keyDown.Clear();
    keyUp.Clear();
    text.Clear();
    for (auto& signal : touchGesture)
        signal.Clear();
    joystickButton.Clear();
    joystickAxis.Clear();
    joystickTrigger.Clear();
    audioDeviceNotice.Clear();
    for (auto& signal : further)
        signal.Clear();

    ClearSlots();
    m_touchHandlers.Clear();
}

void InputSignals::ClearSlots()
{
    m_slotsInUse = 0;
    // Slots are overwritten in place, so the table keeps its 256 elements and its storage.
    for (InputSlot& slot : m_slots)
        slot = InputSlot {};
}

void InputSignals::AddTouchHandler(TouchListener* handler)
{
    // The address is the key, so RemoveTouchHandler can find the entry from the pointer value
    // alone, without reading the handler.
    if (handler)
        m_touchHandlers.Insert(reinterpret_cast<uintptr_t>(handler), handler);
}

void InputSignals::RemoveTouchHandler(TouchListener* handler)
{
    m_touchHandlers.Erase(reinterpret_cast<uintptr_t>(handler));
}

void InputSignals::UpdateTouchHandlers()
{
    for (auto& node : m_touchHandlers)
        (void)node.value->Update();
}

} // namespace hvn
