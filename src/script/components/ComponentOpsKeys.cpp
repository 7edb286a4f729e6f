#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentWidgetOps.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"

#include <memory>

namespace hvn::ComponentWidgetOps {

using namespace component_op;

namespace {

constexpr int kTargetSlot = KeyTriggerTable::kTargetSlot;

// A script's slot number (1 to 10) as a slot index; -1 outside.
int SlotOf(int32_t number) { return number >= 1 && number <= 10 ? int(number - 1) : -1; }

// The slot's value A (the repeat interval) and value B (the extra delay before the first repeat).
void SetValues(KeyTriggerTable& table, int slot, int32_t a, int32_t b)
{
    table.interval[slot] = a;
    table.extraDelay[slot] = b;
}

// Stores the slot's keys; a component without a key record gets one only when there are keys.
void SetSlotKeys(Component& component, int slot, const Vector<int32_t>& keys, const Vector<int32_t>& masks)
{
    if (component.keyTriggers == nullptr) {
        if (keys.IsEmpty())
            return;
        component.keyTriggers = std::make_unique<KeyTriggerTable>();
    }
    component.keyTriggers->SetSlotKeys(slot, keys, masks);
}

// Stores the slot's character; a component without a key record gets one only for a character.
void SetSlotCharacter(Component& component, int slot, int32_t value)
{
    if (component.keyTriggers == nullptr) {
        if (value < 1)
            return;
        component.keyTriggers = std::make_unique<KeyTriggerTable>();
    }
    component.keyTriggers->SetSlotCharacter(slot, value);
}

void SetOneKey(Component& component, int slot, int32_t key, int32_t mask)
{
    Vector<int32_t> keys;
    Vector<int32_t> masks;
    keys.PushBack(key);
    masks.PushBack(mask);
    SetSlotKeys(component, slot, keys, masks);
}

} // namespace

const ScriptStatus* ClearSlotTimer(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int slot = SlotOf(v[0]);
    if (slot < 0 || !component || component->keyTriggers == nullptr)
        return ScriptError::Raise();
    component->keyTriggers->nextFire[slot] = KeyTriggerTable::kCleared;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetSlotValues(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first: slot number, value A, value B.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int slot = SlotOf(v[0]);
    if (slot < 0 || !component || component->keyTriggers == nullptr)
        return ScriptError::Raise();
    SetValues(*component->keyTriggers, slot, v[1], v[2]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* ClearTargetSlotTimer(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                         ScriptVMState&)
{
    if (!component || component->keyTriggers == nullptr)
        return ScriptError::Raise();
    component->keyTriggers->nextFire[kTargetSlot] = KeyTriggerTable::kCleared;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetTargetSlotValues(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                        ScriptVMState& state)
{
    // Deepest first: value A, value B.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component || component->keyTriggers == nullptr)
        return ScriptError::Raise();
    SetValues(*component->keyTriggers, kTargetSlot, v[0], v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetTargetSlotKey(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                     ScriptVMState& state)
{
    // Deepest first: key, modifiers.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (component)
        SetOneKey(*component, kTargetSlot, v[0], v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetTargetSlotCharacter(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                           ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (component)
        SetSlotCharacter(*component, kTargetSlot, v[0]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetSlotCharacter(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                     ScriptVMState& state)
{
    // Deepest first: slot number, character.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int slot = SlotOf(v[0]);
    if (slot < 0)
        return ScriptError::Raise();
    if (component)
        SetSlotCharacter(*component, slot, v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetSlotKeysFromPairs(KilnApp*, ScriptVMState& state)
{
    // Deepest first: five (key, modifiers) pairs, the first pair deepest; the slot number is
    // popped after them.
    int32_t pairs[10];
    if (!PopInts(state, pairs))
        return ScriptError::Raise();
    int32_t n = 0;
    if (!state.PopInt(n) || SlotOf(n) < 0)
        return ScriptError::Raise();
    size_t taken = 0;
    while (taken < 5 && pairs[taken * 2] >= 0)
        ++taken;
    // The last pair taken comes first.
    Vector<int32_t> keys;
    Vector<int32_t> masks;
    for (size_t i = taken; i-- > 0;) {
        keys.PushBack(pairs[i * 2]);
        masks.PushBack(pairs[i * 2 + 1]);
    }
    // An empty active slot is not valid input: the operands are gone and nothing else happens.
    if (const ComponentPtr component = state.ChosenActive().component)
        SetSlotKeys(*component, SlotOf(n), keys, masks);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetSlotKey(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // After the component id: modifiers, key, then the slot number.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component)
        return ScriptError::Raise();
    int32_t n = 0;
    if (!state.PopInt(n) || SlotOf(n) < 0)
        return ScriptError::Raise();
    SetOneKey(*component, SlotOf(n), v[0], v[1]);
    return ScriptStatuses::Ok();
}

} // namespace hvn::ComponentWidgetOps
