#pragma once

#include "core/Allocator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// Items past the pool come from the heap. A steady scene files about as many items each frame, so
// the heap memory a frame gives back is kept for the next frame's items instead of being freed
// and allocated again. The memory is taken in chunks whose sizes double (256 blocks, then 512,
// ...; the last one cut so that at most kKept blocks are held); past that, single blocks are
// allocated and freed again when given back.
//
// Blocks are handed out last-given-first, but once every block is back (a frame's items are all
// released before the next frame files its own) the blocks go out in address order again: the
// next frame writes its items one after the other through memory, as the hardware prefetcher
// expects, instead of in an order that each frame's release scrambles further. Main thread only.
template <typename Item>
class SpareItemBlocks {
public:
    static constexpr size_t kKept = 65536;
    static constexpr size_t kFirstChunkBlocks = 256;
    static constexpr size_t kBlockBytes = (sizeof(Item) + 15) / 16 * 16;

    // Never destroyed: an item released during exit, after the static objects are gone, still
    // finds its list. The blocks stay reachable from it.
    static SpareItemBlocks& Instance()
    {
        static SpareItemBlocks* const instance = new SpareItemBlocks;
        return *instance;
    }

    void* Take(const char* what)
    {
        if (m_free.empty() && !AddChunk()) {
            void* block = MemAllocAligned(sizeof(Item), 16);
            if (block == nullptr)
                AllocationFailure(what, sizeof(Item));
            return block;
        }
        void* block = m_free.back();
        m_free.pop_back();
        ++m_live;
        if (m_live > m_highWater)
            m_highWater = m_live;
        return block;
    }

    void Give(void* block)
    {
        if (!InChunk(block)) {
            MemFree(block);
            return;
        }
        m_free.push_back(block);
        if (--m_live == 0)
            RestoreAddressOrder();
    }

    // Blocks held for the next items.
    [[nodiscard]] size_t Count() const { return m_free.size(); }

private:
    static constexpr size_t kMaxChunks = 16;


    // A new chunk is made only when every chunk block is out, so the free list is empty here and
    // the chunk's blocks go on it last first: the lowest address is taken next.
    bool AddChunk()
    {
        if (m_total >= kKept || m_chunkCount == kMaxChunks)
            return false;
        const size_t blocks = std::min(kFirstChunkBlocks << m_chunkCount, kKept - m_total);
        auto* memory = static_cast<unsigned char*>(MemAllocAligned(blocks * kBlockBytes, 16));
        if (memory == nullptr)
            return false;
        m_free.reserve(m_total + blocks);
        m_chunks[m_chunkCount] = memory;
        m_chunkBlocks[m_chunkCount++] = blocks;
        m_total += blocks;
        for (size_t i = blocks; i-- > 0;)
            m_free.push_back(memory + i * kBlockBytes);
        return true;
    }

    [[nodiscard]] bool InChunk(const void* block) const
    {
        const auto* address = static_cast<const unsigned char*>(block);
        for (size_t c = 0; c < m_chunkCount; ++c) {
            if (address >= m_chunks[c] && address < m_chunks[c] + m_chunkBlocks[c] * kBlockBytes)
                return true;
        }
        return false;
    }

    // The block at position `index` of the address order: chunk by chunk, first to last.
    [[nodiscard]] void* BlockAt(size_t index) const
    {
        size_t chunk = 0;
        while (index >= m_chunkBlocks[chunk]) {
            index -= m_chunkBlocks[chunk];
            ++chunk;
        }
        return m_chunks[chunk] + index * kBlockBytes;
    }

    // In address order the list holds the last block at its bottom and the first on top. The list
    // never fell below m_total - m_highWater entries since it was last in that order, so only the
    // top m_highWater entries can differ; they are written again.
    void RestoreAddressOrder()
    {
        for (size_t i = 0; i < m_highWater; ++i)
            m_free[m_total - 1 - i] = BlockAt(i);
        m_highWater = 0;
    }

    std::vector<void*> m_free;
    std::array<unsigned char*, kMaxChunks> m_chunks {};
    std::array<size_t, kMaxChunks> m_chunkBlocks {};
    size_t m_chunkCount = 0;
    // Blocks in all chunks, and chunk blocks out now.
    size_t m_total = 0;
    size_t m_live = 0;
    // The most chunk blocks out at once since the list was last in address order.
    size_t m_highWater = 0;
};

// Inline: it runs once for every item filed.
template <typename Pool, typename Item>
[[gnu::always_inline]] inline void* TakeItemMemory(const char* what)
{
    if (void* slot = Pool::TryAcquire())
        return slot;
    return SpareItemBlocks<Item>::Instance().Take(what);
}

template <typename Pool, typename Item>
void GiveItemMemory(Item* item)
{
    if (Pool::Owns(item))
        Pool::ReleaseRestoringOrder(item);
    else
        SpareItemBlocks<Item>::Instance().Give(item);
}

} // namespace hvn
