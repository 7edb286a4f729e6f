#include "core/TypesAlloc.h"

#include <atomic>
#include <cstdlib>

namespace hvn::types_alloc {

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* HeapAlloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // Blocks are 16-byte aligned like the program allocator's.
    return std::aligned_alloc(16, (size + 15) & ~size_t(15));
}

void HeapFree(void* block)
{
    std::free(block);
}

void* PoolAlloc(size_t size)
{
    return HeapAlloc(size);
}

void PoolFree(void* block)
{
    HeapFree(block);
}

uint64_t AllocationCount()
{
    return g_allocations.load(std::memory_order_relaxed);
}

} // namespace hvn::types_alloc
