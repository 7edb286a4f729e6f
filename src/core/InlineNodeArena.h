#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace hvn {

// Node storage for small node-based containers (ordered maps of a few dozen entries) that should
// not touch the heap: the first nodes come from a block inside the owner, freed nodes are reused,
// and nodes beyond the block (or larger than a slot) come from the program allocator. Not
// synchronised: the container's thread owns it.
class NodeArena {
public:
    constexpr NodeArena(unsigned char* block, size_t slotBytes, size_t slotCount)
        : m_block(block), m_slotBytes(slotBytes), m_slotCount(slotCount)
    {
    }
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    [[nodiscard]] void* Allocate(size_t bytes)
    {
        if (bytes <= m_slotBytes) {
            if (m_free != nullptr) {
                FreeSlot* slot = m_free;
                m_free = slot->next;
                return slot;
            }
            if (m_used < m_slotCount)
                return m_block + m_slotBytes * m_used++;
        }
        ++m_heapBlocks;
        return ::operator new(bytes);
    }
    void Release(void* pointer)
    {
        auto* bytes = static_cast<unsigned char*>(pointer);
        if (bytes >= m_block && bytes < m_block + m_slotBytes * m_slotCount) {
            auto* slot = static_cast<FreeSlot*>(pointer);
            slot->next = m_free;
            m_free = slot;
            return;
        }
        ::operator delete(pointer);
    }
    // Blocks taken from the program allocator so far.
    [[nodiscard]] size_t HeapBlocks() const { return m_heapBlocks; }

private:
    struct FreeSlot {
        FreeSlot* next;
    };

    unsigned char* m_block;
    size_t m_slotBytes;
    size_t m_slotCount;
    size_t m_used = 0;
    size_t m_heapBlocks = 0;
    FreeSlot* m_free = nullptr;
};

// A NodeArena with its block inside: Count slots of SlotBytes bytes, 16-byte aligned.
template <size_t SlotBytes, size_t Count>
class InlineNodeArena : public NodeArena {
    static_assert(SlotBytes % 16 == 0 && SlotBytes >= sizeof(void*));

public:
    InlineNodeArena() : NodeArena(m_storage, SlotBytes, Count) {}

private:
    alignas(16) unsigned char m_storage[SlotBytes * Count];
};

// The standard allocator face of a NodeArena for node-based containers; single objects go
// through the arena, arrays to the program allocator.
template <typename T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(NodeArena* arena) noexcept : m_arena(arena) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : m_arena(other.Arena()) // NOLINT: rebinding
    {
    }

    [[nodiscard]] T* allocate(size_t n)
    {
        static_assert(alignof(T) <= 16);
        if (n == 1)
            return static_cast<T*>(m_arena->Allocate(sizeof(T)));
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* pointer, size_t n)
    {
        if (n == 1)
            m_arena->Release(pointer);
        else
            ::operator delete(pointer);
    }

    [[nodiscard]] NodeArena* Arena() const { return m_arena; }
    template <typename U>
    bool operator==(const ArenaAllocator<U>& other) const
    {
        return m_arena == other.Arena();
    }

private:
    NodeArena* m_arena;
};

} // namespace hvn
