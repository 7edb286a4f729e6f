#pragma once

#include "core/Assertions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

namespace hvn {

// Fixed-capacity blocks of records that are handed out and taken back without ever moving a
// record, so a draw state and a recorded command can hold a plain pointer to one. A full pool
// adds a block as large as all blocks before it (512, 512, 1024, 2048, ...). Within a block the
// slot freed last is handed out next. No lock: one thread uses a pool at a time (the recording
// thread; the render thread only reads a frame slot's records after the hand-off).
template <typename Record>
class DrawStatePool {
public:
    static constexpr size_t kFirstBlockSlots = 512;
    static constexpr size_t kAlignment = 16;

    explicit DrawStatePool(size_t firstBlockSlots = kFirstBlockSlots) { Grow(firstBlockSlots); }
    DrawStatePool(const DrawStatePool&) = delete;
    DrawStatePool& operator=(const DrawStatePool&) = delete;
    ~DrawStatePool()
    {
        for (Block& block : m_blocks)
            block.DestroyInUse();
    }

    // A record in its fresh state.
    [[nodiscard]] Record* Take()
    {
        Block& block = BlockWithRoom();
        return new (block.TakeSlot()) Record();
    }
    // A record copied from `source`.
    [[nodiscard]] Record* TakeCopy(const Record& source)
    {
        Block& block = BlockWithRoom();
        return new (block.TakeSlot()) Record(source);
    }
    // Destroys the record and returns its slot. A record the pool does not own is left alone;
    // answers whether it was freed.
    bool Free(Record* record)
    {
        for (Block& block : m_blocks) {
            if (!block.Contains(record))
                continue;
            record->~Record();
            block.FreeSlot(static_cast<size_t>(record - block.Records()));
            return true;
        }
        return false;
    }
    // Whether the address lies in one of the pool's blocks, in use or not.
    [[nodiscard]] bool Owns(const Record* record) const
    {
        for (const Block& block : m_blocks) {
            if (block.Contains(record))
                return true;
        }
        return false;
    }
    // Destroys every record in use; the blocks and their storage stay for the next frame.
    void Clear()
    {
        for (Block& block : m_blocks)
            block.DestroyInUse();
    }

    [[nodiscard]] size_t BlockCount() const { return m_blocks.size(); }
    [[nodiscard]] size_t BlockCapacity(size_t index) const { return m_blocks[index].capacity; }
    [[nodiscard]] size_t UsedCount() const
    {
        size_t used = 0;
        for (const Block& block : m_blocks)
            used += block.used;
        return used;
    }

private:
    struct AlignedDelete {
        void operator()(Record* records) const { ::operator delete(records, std::align_val_t(kAlignment)); }
    };

    struct Block {
        explicit Block(size_t slots)
            : storage(static_cast<Record*>(::operator new(slots * sizeof(Record), std::align_val_t(kAlignment))))
            , order(slots)
            , position(slots)
            , capacity(slots)
        {
            std::iota(order.begin(), order.end(), size_t(0));
        }

        Record* Records() const { return storage.get(); }
        bool Contains(const Record* record) const
        {
            return record >= storage.get() && record < storage.get() + capacity;
        }
        Record* TakeSlot()
        {
            KILN_VERIFY(used < capacity);
            size_t slot = order[used];
            position[slot] = used;
            ++used;
            return storage.get() + slot;
        }
        // The freed slot moves to the front of the free ones.
        void FreeSlot(size_t slot)
        {
            size_t at = position[slot];
            size_t last = order[used - 1];
            position[last] = at;
            order[at] = last;
            order[used - 1] = slot;
            --used;
        }
        void DestroyInUse()
        {
            for (size_t i = 0; i < used; ++i)
                storage.get()[order[i]].~Record();
            std::iota(order.begin(), order.end(), size_t(0));
            used = 0;
        }

        std::unique_ptr<Record, AlignedDelete> storage;
        std::vector<size_t> order;
        std::vector<size_t> position;
        size_t used = 0;
        size_t capacity = 0;
    };

    void Grow(size_t slots) { m_blocks.emplace_back(slots); }

    Block& BlockWithRoom()
    {
        for (Block& block : m_blocks) {
            if (block.used < block.capacity)
                return block;
        }
        size_t total = 0;
        for (const Block& block : m_blocks)
            total += block.capacity;
        Grow(total);
        return m_blocks.back();
    }

    // Blocks hold their storage through pointers, so moving a block (when this vector grows)
    // never moves a record.
    std::vector<Block> m_blocks;
};

}
