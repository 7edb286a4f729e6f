#pragma once

#include "core/Allocator.h"

#include <cstdint>
#include <new>

namespace hvn {

// A fixed-capacity pool of T slots that hands slots out and takes them back by address in constant
// time and never moves a live element. `dense` lists the live slots first (positions 0 .. count-1)
// and the free ones after them; `sparse` maps a live slot to its position in `dense`. Slots of a
// fresh pool are handed out in ascending order; released slots are reused last-released-first.
//
// Acquire and Release neither construct nor destroy: the caller does that. Not synchronised;
// TypePool wraps a static instance with a mutex.
template<typename T>
class IndexPool {
public:
    static_assert(alignof(T) <= 16, "the slab is 16-byte aligned");

    IndexPool() = default;
    IndexPool(const IndexPool&) = delete;
    IndexPool& operator=(const IndexPool&) = delete;
    ~IndexPool() { Destroy(); }

    // Clears the pool, reallocates when the capacity changes, and restores the fresh order.
    // False (and an empty pool of capacity 0) when memory is exhausted.
    [[nodiscard]] bool Resize(int32_t capacity)
    {
        Clear();
        if (capacity != m_capacity) {
            FreeArrays();
            if (capacity > 0) {
                m_slab = static_cast<T*>(MemAllocAligned(uint64_t(capacity) * sizeof(T), 16));
                m_dense = new (std::nothrow) int32_t[capacity];
                m_sparse = new (std::nothrow) int32_t[capacity];
                if (m_slab == nullptr || m_dense == nullptr || m_sparse == nullptr) {
                    FreeArrays();
                    return false;
                }
                m_capacity = capacity;
            }
        }
        ResetOrder();
        return true;
    }

    // The next free slot's address, unconstructed. Requires Count() < Capacity().
    T* Acquire()
    {
        if (m_count >= m_capacity)
            AllocationFailure("IndexPool: acquire from a full pool", sizeof(T));
        int32_t slot = m_dense[m_count];
        m_sparse[slot] = m_count;
        ++m_count;
        if (m_count > m_highWater)
            m_highWater = m_count;
        return m_slab + slot;
    }

    // Swap-removes the live entry at dense position `position`; the freed slot lands right after
    // the live ones, so it is the next one handed out.
    void Release(int32_t position)
    {
        int32_t slot = m_dense[position];
        int32_t last = m_dense[m_count - 1];
        m_sparse[last] = m_sparse[slot];
        m_dense[position] = last;
        m_dense[m_count - 1] = slot;
        --m_count;
    }

    // Releases the live element at the address. An address that is not a live element of this
    // pool would corrupt both index arrays, so it ends the process with a message instead.
    void ReleaseAddress(const T* pointer)
    {
        int32_t slot = SlotOf(pointer);
        if (slot < 0)
            AllocationFailure("IndexPool: released address is not a live element", sizeof(T));
        Release(m_sparse[slot]);
    }

    // With no element live, hands slots out in ascending order again, as a fresh pool does. Only the
    // positions used since the order was last fresh are rewritten, so the cost is at most the
    // acquisitions made since. Owners whose elements all come back together (a frame's render
    // items) then take them in address order, which the hardware prefetcher follows, instead of
    // in an order that every frame's release scrambles further. Does nothing while any is live.
    void RestoreFreshOrderIfEmpty()
    {
        if (m_count != 0)
            return;
        for (int32_t i = 0; i < m_highWater; ++i) {
            m_dense[i] = i;
            m_sparse[i] = -1;
        }
        m_highWater = 0;
    }

    // Destroys every live element in dense order and restores the fresh order. Memory is kept.
    void Clear()
    {
        for (int32_t position = 0; position < m_count; ++position)
            m_slab[m_dense[position]].~T();
        ResetOrder();
    }

    // Clear, then free the memory.
    void Destroy()
    {
        Clear();
        FreeArrays();
    }

    // The live slot at the address, or -1 when the address is not a live element.
    int32_t SlotOf(const T* pointer) const
    {
        if (m_slab == nullptr || pointer < m_slab || pointer >= m_slab + m_capacity)
            return -1;
        auto offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(m_slab);
        if (offset % sizeof(T) != 0)
            return -1;
        auto slot = static_cast<int32_t>(offset / sizeof(T));
        int32_t position = m_sparse[slot];
        if (position < 0 || position >= m_count || m_dense[position] != slot)
            return -1;
        return slot;
    }

    bool Owns(const T* pointer) const { return m_slab != nullptr && pointer >= m_slab && pointer < m_slab + m_capacity; }
    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    int32_t DenseAt(int32_t position) const { return m_dense[position]; }
    T* SlotAddress(int32_t slot) const { return m_slab + slot; }

private:
    void ResetOrder()
    {
        for (int32_t i = 0; i < m_capacity; ++i) {
            m_dense[i] = i;
            // Free slots' entries are never read for a valid release; -1 lets SlotOf refuse them
            // even before their first use.
            m_sparse[i] = -1;
        }
        m_count = 0;
        m_highWater = 0;
    }

    void FreeArrays()
    {
        MemFree(m_slab);
        delete[] m_dense;
        delete[] m_sparse;
        m_slab = nullptr;
        m_dense = nullptr;
        m_sparse = nullptr;
        m_capacity = 0;
        m_count = 0;
        m_highWater = 0;
    }

    T* m_slab = nullptr;
    int32_t* m_dense = nullptr;
    int32_t* m_sparse = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    // The most elements live at once since the order was last fresh: positions from here on
    // still hold their fresh slots.
    int32_t m_highWater = 0;
};

}
