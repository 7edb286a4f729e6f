/*
 * Allocates and frees the hash tables' bucket arrays and nodes through types_alloc, and owns the
 * shared array on which tables start.
 */
#include "core/HashTable.h"

#include "core/TypesAlloc.h"

namespace hvn::hash_detail {

namespace {
void* g_sharedEmptyBuckets[2] = {nullptr, kBucketSentinel};
}

void** SharedEmptyBuckets()
{
    return g_sharedEmptyBuckets;
}

void** AllocateBuckets(size_t n)
{
    // The extra entry holds the sentinel, which ends a scan even when all buckets are null.
    auto** buckets = static_cast<void**>(types_alloc::HeapAlloc((n + 1) * sizeof(void*)));
    for (size_t i = 0; i < n; ++i)
        buckets[i] = nullptr;
    buckets[n] = kBucketSentinel;
    return buckets;
}

void FreeBuckets(void** buckets)
{
    types_alloc::HeapFree(buckets);
}

void* AllocateNode(size_t size)
{
    return types_alloc::HeapAlloc(size);
}

void FreeNode(void* node)
{
    types_alloc::HeapFree(node);
}

} // namespace hvn::hash_detail
