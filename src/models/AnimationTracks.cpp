/*
 * Keeps a track's entries and their two value arrays in one zeroed block, taken from and returned
 * to the allocator stack when there is one, else the plain memory functions.
 */
#include "models/AnimationTracks.h"

#include "core/Allocator.h"

#include <cstring>
#include <limits>

namespace hvn {

TrackOutputBuffer::~TrackOutputBuffer()
{
    Free();
}

void TrackOutputBuffer::Free()
{
    void* block = m_block;
    m_block = nullptr;
    m_count = 0;
    if (AllocatorStack* stack = GetAllocatorStack())
        stack->Free(block);
    else
        MemFree(block);
}

bool TrackOutputBuffer::Allocate(uint32_t count, uint32_t entryBytes)
{
    Free();
    // Entries, then two arrays of one 32-bit value per entry.
    uint64_t bytes = uint64_t(count) * (uint64_t(entryBytes) + 2 * sizeof(uint32_t));
    // Ten entries of 48 bytes need 10 * (48 + 8) = 560 bytes. The old block is already gone when
    // this test refuses.
    if (count == 0 || bytes > std::numeric_limits<uint32_t>::max())
        return false;
    AllocatorStack* stack = GetAllocatorStack();
    void* block = stack ? stack->Allocate(bytes, 16) : MemAlloc(bytes);
    if (block == nullptr)
        return false;
    std::memset(block, 0, size_t(bytes));
    m_block = block;
    m_count = count;
    return true;
}

} // namespace hvn
