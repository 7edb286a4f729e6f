#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hvn {

// Hands each id a fixed slot out of a limited number (texture units for sampler ids, binding
// points for uniform blocks). Slots are handed out from 0 upward in the order ids are first
// asked for and never given back: an id keeps its slot for the life of the table.
//
// Main thread only.
class SortedIdTable {
public:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    // Forgets every assignment and makes the slots 0 to count - 1 available, 0 first.
    void Reset(uint32_t count);
    // The id's slot, assigned on its first request; kNoSlot once every slot is taken.
    [[nodiscard]] uint32_t FindOrInsert(uint32_t id);
    // The id's slot without assigning one; kNoSlot when it has none.
    [[nodiscard]] uint32_t Find(uint32_t id) const;

    [[nodiscard]] size_t Assigned() const { return m_entries.size(); }
    [[nodiscard]] size_t FreeSlots() const { return m_freeSlots.size(); }

private:
    // Taken from the back, so the back holds the lowest free slot.
    std::vector<uint32_t> m_freeSlots;
    // (id, slot), sorted by id.
    std::vector<std::pair<uint32_t, uint32_t>> m_entries;
};

} // namespace hvn
