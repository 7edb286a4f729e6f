/*
 * Keeps a set of pointers in a hash table that doubles before it would pass half full. Insert,
 * Contains and Remove start at the slot IndexOf gives and step forward, wrapping at the end, until
 * they meet the pointer or a null slot. A null means the pointer is absent, so Grow must rehash
 * the members and Remove must close the gap it leaves.
 */
#include "core/HeapBlockSet.h"

#include "core/Allocator.h"

#include <cstring>

namespace hvn {

uint64_t HeapBlockSet::IndexOf(const void* pointer) const
{
    // Heap blocks are at least 16-byte aligned, so the low bits carry nothing; the multiply
    // spreads the rest over the table.
    uint64_t value = reinterpret_cast<uintptr_t>(pointer) >> 4;
    // Needs a non-zero capacity, since at 0 the mask would be all ones; callers check the count or
    // grow the table first.
    return (value * 0x9E3779B97F4A7C15ull) >> 17 & (m_capacity - 1);
}

bool HeapBlockSet::Grow()
{
    uint64_t newCapacity = m_capacity == 0 ? 8 : m_capacity * 2;
    auto** newSlots = static_cast<void**>(MemAlloc(newCapacity * sizeof(void*)));
    // No field has changed yet, so a failed allocation leaves the old table in use.
    if (newSlots == nullptr)
        return false;
    memset(newSlots, 0, newCapacity * sizeof(void*));
    void** oldSlots = m_slots;
    uint64_t oldCapacity = m_capacity;
    m_slots = newSlots;
    m_capacity = newCapacity;
    for (uint64_t i = 0; i < oldCapacity; ++i) {
        if (oldSlots[i] == nullptr)
            continue;
        uint64_t index = IndexOf(oldSlots[i]);
        while (m_slots[index] != nullptr)
            index = (index + 1) & (m_capacity - 1);
        m_slots[index] = oldSlots[i];
    }
    MemFree(oldSlots);
    return true;
}

bool HeapBlockSet::Insert(void* pointer)
{
    if (pointer == nullptr || Contains(pointer))
        return false;
    // At capacity 8 the fourth member fits (4 * 2 = 8) and the fifth grows the table to 16. If
    // growth fails, the pointer is not stored.
    if ((m_count + 1) * 2 > m_capacity && !Grow())
        return false;
    uint64_t index = IndexOf(pointer);
    while (m_slots[index] != nullptr)
        index = (index + 1) & (m_capacity - 1);
    m_slots[index] = pointer;
    ++m_count;
    return true;
}

bool HeapBlockSet::Contains(const void* pointer) const
{
    if (m_count == 0 || pointer == nullptr)
        return false;
    for (uint64_t index = IndexOf(pointer);; index = (index + 1) & (m_capacity - 1)) {
        if (m_slots[index] == nullptr)
            return false;
        if (m_slots[index] == pointer)
            return true;
    }
}

bool HeapBlockSet::Remove(void* pointer)
{
    if (m_count == 0 || pointer == nullptr)
        return false;
    uint64_t mask = m_capacity - 1;
    uint64_t index = IndexOf(pointer);
    while (m_slots[index] != pointer) {
        if (m_slots[index] == nullptr)
            return false;
        index = (index + 1) & mask;
    }
    // Backward-shift deletion: move later members of the probe run into the hole when their home
    // slot does not lie cyclically between the hole and their position, so no tombstones are needed.
    uint64_t hole = index;
    for (uint64_t next = (hole + 1) & mask; m_slots[next] != nullptr; next = (next + 1) & mask) {
        uint64_t home = IndexOf(m_slots[next]);
        // The second form covers a run that wraps. With mask 7, hole 6 and next 1, a member with
        // home 7 stays, while one with home 6 moves.
        bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!homeBetween) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = nullptr;
    --m_count;
    return true;
}

void HeapBlockSet::Reset()
{
    MemFree(m_slots);
    m_slots = nullptr;
    m_capacity = 0;
    m_count = 0;
}

}
