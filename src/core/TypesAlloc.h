#pragma once

#include <cstddef>
#include <cstdint>

// Allocation entry points of the string, buffer and container types: the program allocator
// (MemAlloc / MemFree) and the calling thread's bucket pools (BucketAlloc / BucketFree). These
// types have no way to report a failed allocation, so running out of memory ends the process
// with a message instead of handing out a null block.
//
// Any thread may call these functions; a pool block is released on the thread that took it, or
// it must come from a shared pool.
namespace hvn::types_alloc {

[[nodiscard]] void* HeapAlloc(size_t size);
void HeapFree(void* block);
[[nodiscard]] void* PoolAlloc(size_t size);
void PoolFree(void* block);

// Blocks served by the program allocator since the process started (the allocator's own
// statistic). Tests use it to show that an operation allocates nothing.
[[nodiscard]] uint64_t AllocationCount();

} // namespace hvn::types_alloc
