#pragma once

#include <cstddef>
#include <cstdint>

// Allocation entry points used by the string, buffer and container types.
//
// FIXME: these forward to the C library until the program allocator and the bucket pools are
// available to this library; switch them to MemAlloc / MemFree and BucketAllocatorForSize /
// BucketFree then, and take the test counters from the allocator's own statistics.
//
// Any thread may call these functions.
namespace hvn::types_alloc {

[[nodiscard]] void* HeapAlloc(size_t size);
void HeapFree(void* block);
[[nodiscard]] void* PoolAlloc(size_t size);
void PoolFree(void* block);

// Number of blocks handed out by the functions above since the process started. Tests use it to
// show that an operation allocates nothing.
[[nodiscard]] uint64_t AllocationCount();

} // namespace hvn::types_alloc
