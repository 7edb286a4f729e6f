/*
 * Manages the memory and lifetimes behind one recorded frame. Blocks come from a fixed arena with
 * the heap as overflow, and held objects stay referenced until execution or the next Reset. Reset
 * passes on references that an unexecuted frame still holds before it drops its own. Lookups of
 * held objects need SortHeldObjects first.
 */
#include "gl/CommandList.h"

#include "gl/RenderDevice.h"
#include "core/SharedPtr.h"

#include <algorithm>
#include <cstdlib>

namespace hvn {

namespace {

// Works for powers of two only: 20 with alignment 16 becomes 35, and masking the low four bits
// leaves 32.
constexpr uintptr_t AlignUp(uintptr_t value, uintptr_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

}

// The fields are cleared before the reference is dropped, so a second call does nothing. The null
// `object` also tells Reset that this entry has already been released.
void KeepAliveEntry::Release()
{
    SharedControlBlock* taken = owner;
    owner = nullptr;
    object = nullptr;
    if (taken)
        taken->Release();
}

CommandList::CommandList()
    // Zero-filled once here, never per frame.
    : m_arena(new uint8_t[kArenaCapacity]())
{
    (void)StampContextGeneration(m_fence.generation);
}

CommandList::~CommandList()
{
    for (KeepAliveEntry& entry : m_keepAlive)
        entry.Release();
    // The fence is deleted by the render thread when it executes the frame; a closed frame that
    // never ran still holds one.
    if (m_fence.handle > 1)
        m_fence.Delete();
    for (FrameAllocation& allocation : m_frameAllocations) {
        if (allocation.source == FrameBlockSource::Heap)
            std::free(allocation.block);
    }
}

FrameAllocation CommandList::AllocateFrameBlock(size_t size)
{
    FrameAllocation allocation {size, nullptr, FrameBlockSource::Arena};
    auto base = reinterpret_cast<uintptr_t>(m_arena.get());
    uintptr_t start = AlignUp(base + m_arenaUsed, kBlockAlignment);
    uintptr_t end = AlignUp(start + size, kBlockAlignment);
    // A block that does not fit leaves the cursor alone, so a smaller one can still use the
    // remaining arena.
    if (end - base <= kArenaCapacity) {
        allocation.block = reinterpret_cast<void*>(start);
        m_arenaUsed = end - base;
    } else {
        // aligned_alloc expects a multiple of the alignment, so 20 bytes become 32.
        allocation.block = std::aligned_alloc(kBlockAlignment, AlignUp(size, kBlockAlignment));
        allocation.source = FrameBlockSource::Heap;
    }
    m_frameAllocations.push_back(allocation);
    return allocation;
}

void CommandList::Reset(std::vector<KeepAliveEntry>& holding)
{
    for (const KeepAliveEntry& entry : m_keepAlive) {
        if (entry.release != KeepAliveRelease::AfterExecution || !entry.object)
            continue;
        // The copy needs its own reference, because the entry's own is released further down.
        if (entry.owner)
            entry.owner->AddRef();
        holding.push_back(entry);
    }
    for (FrameAllocation& allocation : m_frameAllocations) {
        if (allocation.source == FrameBlockSource::Heap)
            std::free(allocation.block);
    }
    m_layoutPool.Clear();
    m_pipelinePool.Clear();
    m_targetPool.Clear();
    m_commands.Clear();
    for (KeepAliveEntry& entry : m_keepAlive)
        entry.Release();
    m_keepAlive.clear();
    m_heldObjects.clear();
    m_arenaUsed = 0;
    m_frameAllocations.clear();
}

bool CommandList::Hold(SharedControlBlock* owner, const void* object, KeepAliveRelease release)
{
    for (const KeepAliveEntry& entry : m_keepAlive) {
        if (entry.object == object)
            return false;
    }
    m_heldObjects.push_back(object);
    if (owner)
        owner->AddRef();
    m_keepAlive.push_back(KeepAliveEntry {owner, object, release});
    return true;
}

void CommandList::SortHeldObjects()
{
    std::sort(m_heldObjects.begin(), m_heldObjects.end());
}

// A binary search: objects held after the last sort may be missed.
bool CommandList::Holds(const void* object) const
{
    return std::binary_search(m_heldObjects.begin(), m_heldObjects.end(), object);
}

void CommandList::ReleaseAfterExecution()
{
    for (KeepAliveEntry& entry : m_keepAlive) {
        if (entry.release == KeepAliveRelease::AfterExecution)
            entry.Release();
    }
}

}
