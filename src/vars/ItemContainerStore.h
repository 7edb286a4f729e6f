#pragma once

#include "vars/VarDomain.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

// One slot of an item container: an item id (-1 when empty) and its count.
struct ContainerSlot {
    int32_t itemId = -1;
    int32_t count = 0;

    bool operator==(const ContainerSlot&) const = default;
};

// A server-fed item container (an inventory): its slots and, per slot index, a table of integer
// item variables keyed by variable id. The variable tables may be fewer than the slots: they only
// grow when a message carries item variables.
struct ItemContainer {
    int64_t key = 0;
    int32_t id = 0;
    std::vector<ContainerSlot> slots;
    std::vector<std::unique_ptr<VarDomain>> slotVariables;

    // Grows the slot array (and, with `variables`, the variable tables) to at least `size`,
    // keeping what is there; new slots are empty, new tables hold nothing.
    void Grow(size_t size, bool variables);
    // The item variable `variableId` of a slot; false when the slot has no such variable.
    [[nodiscard]] bool SlotVariable(size_t slot, int32_t variableId, int32_t& out) const;
};

// The item containers the server has sent, kept sorted by key = container id * 2 + secondary
// flag, so one id exists once in each of the two sets. Lookups are binary searches.
//
// Elsewhere this store goes by InventoryStore.
//
// Main thread only.
class ItemContainerStore {
public:
    // In 64 bits: an id from a script or a message may be any int, and doubling it in 32 bits
    // would overflow or fold two ids onto one key.
    [[nodiscard]] static int64_t KeyOf(int32_t id, bool secondary) { return int64_t(id) * 2 + (secondary ? 1 : 0); }

    // The container of (id, flag), or null.
    [[nodiscard]] ItemContainer* Find(int32_t id, bool secondary);
    [[nodiscard]] const ItemContainer* Find(int32_t id, bool secondary) const;
    // An empty container under the key, made at its sorted place or emptied when present.
    ItemContainer& Create(int32_t id, bool secondary);
    // Removes the container of (id, flag); false when there was none.
    bool Remove(int32_t id, bool secondary);

    [[nodiscard]] size_t Count() const { return m_containers.size(); }
    [[nodiscard]] const ItemContainer& At(size_t index) const { return *m_containers[index]; }
    void Clear() { m_containers.clear(); }

private:
    [[nodiscard]] size_t LowerBound(int64_t key) const;

    std::vector<std::unique_ptr<ItemContainer>> m_containers;
};

} // namespace hvn
