#pragma once

#include <cstdint>

namespace hvn {

// The set of heap blocks a full bucket pool handed out instead of buckets, keyed by address, so
// that a release by address can tell them from foreign blocks. An all-zero object is a valid
// empty set (pool tables live in zero-initialised storage). Null is never a member.
//
// Not synchronised: the owning pool's thread, or the holder of a shared pool's mutex, uses it.
class HeapBlockSet {
public:
    // False when the pointer was already a member (or null).
    bool Insert(void* pointer);
    // False when the pointer was not a member.
    bool Remove(void* pointer);
    bool Contains(const void* pointer) const;
    uint64_t Count() const { return m_count; }

    // Calls visit for every member; the set must not change meanwhile.
    template<typename Visit>
    void ForEach(Visit&& visit) const
    {
        for (uint64_t i = 0; i < m_capacity; ++i) {
            if (m_slots[i] != nullptr)
                visit(m_slots[i]);
        }
    }

    // Frees the slot array and empties the set.
    void Reset();

private:
    uint64_t IndexOf(const void* pointer) const;
    bool Grow();

    // Open addressing with linear probing; the capacity is 0 or a power of two and at most half
    // full, so probes stay short and a free slot always exists.
    void** m_slots = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_count = 0;
};

}
