/*
 * Blocks must go back through the matching pair, HeapAlloc with HeapFree and PoolAlloc with
 * PoolFree, because each pair forwards to a different allocator; both allocating calls test for
 * null before they return.
 */
#include "core/TypesAlloc.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"

namespace hvn::types_alloc {

void* HeapAlloc(size_t size)
{
    void* block = MemAlloc(size);
    if (block == nullptr)
        AllocationFailure("out of memory for a string, buffer or container", size);
    return block;
}

void HeapFree(void* block)
{
    MemFree(block);
}

void* PoolAlloc(size_t size)
{
    void* block = BucketAlloc(size);
    if (block == nullptr)
        AllocationFailure("out of memory for a pooled string or buffer", size);
    return block;
}

void PoolFree(void* block)
{
    BucketFree(block);
}

uint64_t AllocationCount()
{
    return SystemAllocator::AllocationCount();
}

} // namespace hvn::types_alloc
