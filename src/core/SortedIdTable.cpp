/*
 * Assigns slots to ids with a sorted vector for binary search and a stack of free slots. Reset
 * must run first, since a table without free slots answers kNoSlot for each new id.
 */
#include "core/SortedIdTable.h"

#include <algorithm>

namespace hvn {

namespace {

bool IdBelow(const std::pair<uint32_t, uint32_t>& entry, uint32_t id)
{
    return entry.first < id;
}

} // namespace

void SortedIdTable::Reset(uint32_t count)
{
    m_entries.clear();
    m_entries.reserve(count);
    m_freeSlots.clear();
    m_freeSlots.reserve(count);
    // Pushed in descending order: a count of 3 stores 2, 1, 0, so pop_back yields 0 first.
    for (uint32_t slot = count; slot > 0; --slot)
        m_freeSlots.push_back(slot - 1);
}

uint32_t SortedIdTable::FindOrInsert(uint32_t id)
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), id, IdBelow);
    if (at != m_entries.end() && at->first == id)
        return at->second;
    if (m_freeSlots.empty())
        return kNoSlot;
    const uint32_t slot = m_freeSlots.back();
    m_freeSlots.pop_back();
    if (slot == kNoSlot)
        return kNoSlot;
    // The iterator is still valid, as only the free list changed since the search, and inserting
    // there keeps the ids sorted.
    m_entries.insert(at, {id, slot});
    return slot;
}

uint32_t SortedIdTable::Find(uint32_t id) const
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), id, IdBelow);
    return at != m_entries.end() && at->first == id ? at->second : kNoSlot;
}

} // namespace hvn
