// Read-only queries over the inventories the server sent. A missing inventory or a slot outside
// it answers a fixed default (0, -1 or the capacity); nothing here ends a run but a short stack.

#include "definitions/ContainerDefinition.h"
#include "definitions/ItemDefinition.h"
#include "definitions/KeyedValueList.h"
#include "definitions/ParamDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "vars/ItemContainerStore.h"
#include "vars/VarDomain.h"
#include "vars/VarValue.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

constexpr uint32_t kContainerType = 5;
constexpr uint32_t kInventoryItemType = 10;
constexpr uint32_t kInventoryParamType = 11;

enum class InventorySet : uint8_t { Primary, Secondary };

const ItemContainer* FindInventory(const ScriptVMState& state, int32_t id, InventorySet set)
{
    const ScriptPlayerState* player = ScriptOp::PlayerStateOf(state);
    const ItemContainerStore* store = player != nullptr && player->inventories ? player->inventories() : nullptr;
    return store != nullptr ? store->Find(id, set == InventorySet::Secondary) : nullptr;
}

bool SlotInside(const ItemContainer& inventory, int32_t slot)
{
    return slot >= 0 && size_t(slot) < inventory.slots.size();
}

template <InventorySet S>
const ScriptStatus* SlotCount(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemContainer* inventory = FindInventory(state, v[0], S);
    const bool inside = inventory != nullptr && SlotInside(*inventory, v[1]);
    return PushIntResult(state, inside ? inventory->slots[size_t(v[1])].count : 0);
}

template <InventorySet S>
const ScriptStatus* SlotItem(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemContainer* inventory = FindInventory(state, v[0], S);
    const bool inside = inventory != nullptr && SlotInside(*inventory, v[1]);
    return PushIntResult(state, inside ? inventory->slots[size_t(v[1])].itemId : -1);
}

template <InventorySet S>
const ScriptStatus* ItemTotal(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemContainer* inventory = FindInventory(state, v[0], S);
    const int32_t item = v[1];
    // Empty slots hold item -1: asking for it must not count them.
    if (inventory == nullptr || item == -1)
        return PushIntResult(state, 0);
    int32_t total = 0;
    for (const ContainerSlot& slot : inventory->slots) {
        if (slot.itemId == item)
            total = int32_t(uint32_t(total) + uint32_t(slot.count));
    }
    return PushIntResult(state, total);
}

// The item group of an item: its 16-bit group value, all ones read as -1; -1 without a record.
int32_t ItemGroup(const ScriptVMState& state, int32_t itemId)
{
    const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kInventoryItemType, itemId);
    if (item == nullptr || item->numberL == 0xFFFF)
        return -1;
    return int32_t(item->numberL);
}

const ScriptStatus* GroupTotal(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemContainer* inventory = FindInventory(state, v[0], InventorySet::Primary);
    if (inventory == nullptr)
        return PushIntResult(state, -1);
    int32_t total = 0;
    for (const ContainerSlot& slot : inventory->slots) {
        if (slot.itemId != -1 && ItemGroup(state, slot.itemId) == v[1])
            total = int32_t(uint32_t(total) + uint32_t(slot.count));
    }
    return PushIntResult(state, total);
}

// Slots the server has not sent count as free.
const ScriptStatus* FreeSlots(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ContainerDefinition* definition = FetchDefinition<ContainerDefinition>(state, kContainerType, id);
    const int32_t capacity = definition != nullptr ? definition->capacity : 0;
    const ItemContainer* inventory = FindInventory(state, id, InventorySet::Primary);
    if (inventory == nullptr)
        return PushIntResult(state, capacity);
    int32_t empty = 0;
    for (const ContainerSlot& slot : inventory->slots)
        empty += slot.itemId == -1 ? 1 : 0;
    return PushIntResult(state, empty + capacity - int32_t(inventory->slots.size()));
}

enum class Weighting : uint8_t { ByCount, OncePerSlot };

// The parameter's value on each occupied slot's item (the parameter's default when the item
// does not list it), weighted by the slot's count or once per slot holding anything.
template <Weighting W>
const ScriptStatus* ParamTotal(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemContainer* inventory = FindInventory(state, v[0], InventorySet::Primary);
    if (inventory == nullptr)
        return PushIntResult(state, -1);
    const ParamDefinition* param = FetchDefinition<ParamDefinition>(state, kInventoryParamType, v[1]);
    const int32_t fallback = param != nullptr ? param->defaultInteger : 0;
    uint32_t total = 0;
    for (const ContainerSlot& slot : inventory->slots) {
        if (slot.itemId == -1)
            continue;
        const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kInventoryItemType, slot.itemId);
        const KeyedValue* entry = item != nullptr && item->Parameters() ? item->Parameters()->Find(v[1]) : nullptr;
        const int32_t value = entry != nullptr && !entry->isString ? entry->number : fallback;
        if constexpr (W == Weighting::ByCount)
            total += uint32_t(value) * uint32_t(slot.count);
        else if (slot.count > 0)
            total += uint32_t(value);
    }
    return PushIntResult(state, int32_t(total));
}

// Pops inv, slot, variable (variable on top): the int the slot's item holds for the variable,
// 0 when the slot has no item variables or does not hold that one.
template <InventorySet S>
const ScriptStatus* SlotVariable(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemContainer* inventory = FindInventory(state, v[0], S);
    int32_t value = 0;
    if (inventory != nullptr && v[1] >= 0 && size_t(v[1]) < inventory->slotVariables.size()) {
        inventory->slotVariables[size_t(v[1])]->ForEach([&](int32_t id, const TypedValue& held) {
            if (id == v[2])
                value = IntOf(held);
        });
    }
    return PushIntResult(state, value);
}

// clang-format off
constexpr ScriptOp::OpBinding kInventoryBindings[] = {
    { 99, SlotCount<InventorySet::Primary> },     { 678, SlotCount<InventorySet::Secondary> },
    { 598, SlotItem<InventorySet::Primary> },     { 738, SlotItem<InventorySet::Secondary> },
    { 895, ItemTotal<InventorySet::Primary> },    { 693, ItemTotal<InventorySet::Secondary> },
    { 205, GroupTotal },                 { 1265, FreeSlots },
    { 857, ParamTotal<Weighting::ByCount> }, { 1097, ParamTotal<Weighting::OncePerSlot> },
    { 6, SlotVariable<InventorySet::Primary> },   { 1345, SlotVariable<InventorySet::Secondary> },
};
// clang-format on

} // namespace

void ScriptOp::RegisterInventoryOps(ScriptOpTable::Table& table)
{
    BindOps(table, kInventoryBindings);
}

} // namespace hvn
