#pragma once

#include "core/Allocator.h"

#include <cstddef>
#include <vector>

namespace hvn {

// Items past the pool come from the heap. A steady scene files about as many items each frame, so
// the heap blocks a frame gives back are kept for the next frame's items instead of being freed
// and allocated again; at most kKept of them, the rest freed. Main thread only.
template <typename Item>
class SpareItemBlocks {
public:
    static constexpr size_t kKept = 65536;

    // Never destroyed: an item released during exit, after the static objects are gone, still
    // finds its list. The blocks stay reachable from it.
    static SpareItemBlocks& Instance()
    {
        static SpareItemBlocks* const instance = new SpareItemBlocks;
        return *instance;
    }

    void* Take(const char* what)
    {
        if (!m_blocks.empty()) {
            void* block = m_blocks.back();
            m_blocks.pop_back();
            return block;
        }
        void* block = MemAllocAligned(sizeof(Item), 16);
        if (block == nullptr)
            AllocationFailure(what, sizeof(Item));
        return block;
    }

    void Give(void* block)
    {
        if (m_blocks.size() < kKept) {
            m_blocks.push_back(block);
            return;
        }
        MemFree(block);
    }

    [[nodiscard]] size_t Count() const { return m_blocks.size(); }

private:
    std::vector<void*> m_blocks;
};

template <typename Pool, typename Item>
void* TakeItemMemory(const char* what)
{
    if (void* slot = Pool::TryAcquire())
        return slot;
    return SpareItemBlocks<Item>::Instance().Take(what);
}

template <typename Pool, typename Item>
void GiveItemMemory(Item* item)
{
    if (Pool::Owns(item))
        Pool::Release(item);
    else
        SpareItemBlocks<Item>::Instance().Give(item);
}

} // namespace hvn
