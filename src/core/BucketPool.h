#pragma once

#include "core/HeapBlockSet.h"

#include <cstdint>

namespace hvn {

// What taking one block from a pool yields.
enum class BucketKind : uint32_t {
    None = 0,
    Bucket = 1, // a bucket of the pool
    Heap = 2,   // a heap block handed out because the pool was full
};

struct BucketAllocation {
    BucketKind kind = BucketKind::None;
    void* pointer = nullptr;
    // The bucket's index; for a heap block the bucket count plus the heap blocks then held, for
    // information only.
    uint64_t index = 0;
};

// Pool flags.
enum BucketPoolFlags : uint32_t {
    kBucketPoolRegistered = 0x1,    // set on every registered pool
    kBucketPoolNotDedicated = 0x2,  // never chosen as a thread's dedicated 4128-byte pool
    kBucketPoolShared = 0x4,        // every operation takes the pool's mutex
    kBucketPoolRenderer = 0x8,      // marks one of the renderer's pools
    kBucketPoolPlainHeap = 0x10,    // the heap fallback uses the unaligned Allocate/Free pair
};

struct BucketPoolMutex;
struct RegisteredPool;

// One pool of equal-size buckets with a bitmap of handed-out buckets, a stack of released buckets
// waiting for reuse and a set of heap blocks it handed out while full.
//
// A pool without kBucketPoolShared belongs to one thread and is used only there. A shared pool may
// be used by any thread through Acquire, ReleaseHandleLocked, Release and FindOwner, which take its
// mutex. An all-zero pool is valid and empty: it owns nothing, and Destroy on it does nothing.
class BucketPool {
public:
    struct FreeHandle {
        BucketKind kind;
        void* pointer;
        uint64_t index;
        uint64_t reserved;
    };
    static_assert(sizeof(FreeHandle) == 32);

    // Sets the pool up with bucketCount buckets of bucketSize bytes, the first bucket at the next
    // multiple of alignment strictly above the storage start (0: the storage start itself).
    // The storage block is a whole number of kBucketStorageUnit units aligned to one (see the
    // address map). Storage from an earlier Init is freed first. False when memory is exhausted.
    [[nodiscard]] bool Init(uint64_t bucketCount, uint64_t bucketSize, uint32_t flags, uint64_t alignment);
    [[nodiscard]] bool Init16(uint64_t bucketCount, uint64_t bucketSize, uint32_t flags)
    {
        return Init(bucketCount, bucketSize, flags, 16);
    }
    [[nodiscard]] bool Init64(uint64_t bucketCount, uint64_t bucketSize, uint32_t flags)
    {
        return Init(bucketCount, bucketSize, flags, 64);
    }

    // Takes one block: a released bucket, else the lowest free bucket from the scan cursor on,
    // else (full) a heap block of the bucket size.
    BucketAllocation Allocate()
    {
        // The common case (a released bucket waiting) stays inline; scan and heap fallback do not.
        if (freeHandleCount == 0)
            return AllocateSlow();
        // The first entry is taken and the last moves into its place: cheap, and the order of
        // reuse is part of the pool's contract.
        FreeHandle entry = freeHandles[0];
        freeHandles[0] = freeHandles[freeHandleCount - 1];
        --freeHandleCount;
        bitmap[entry.index / 32] |= 1u << (entry.index % 32);
        ++usedCount;
        if (usedCount > peak)
            peak = usedCount;
        return { entry.kind, entry.pointer, entry.index };
    }
    // Allocate under the mutex when the pool is shared.
    BucketAllocation Acquire() { return mutex == nullptr ? Allocate() : AcquireLocked(); }

    // Gives back a block taken from this pool. A bucket that is not handed out (a double release)
    // is refused, so it can never be handed out twice. False when refused.
    bool ReleaseHandle(const BucketAllocation& allocation);
    bool ReleaseHandleLocked(const BucketAllocation& allocation);
    // Gives back a block by address (under the mutex when shared). A pointer that is neither the
    // start of a handed-out bucket nor one of the pool's heap blocks is refused and changes nothing.
    bool Release(void* pointer) { return mutex == nullptr ? ReleaseByAddressUnlocked(pointer) : ReleaseLocked(pointer); }

    // The first of pools[0 .. count - 1] whose bucket range holds the pointer; failing that, the
    // first whose heap-block set holds it (shared pools are searched under their mutex); else null.
    static RegisteredPool* FindOwner(RegisteredPool* pools, uint32_t count, const void* pointer);

    // Frees the remaining heap blocks, the mutex, the storage, the bitmap and the handle stack,
    // and leaves an all-zero pool.
    void Destroy();

    // True when the address lies in the bucket range [firstBucket, firstBucket + count * size).
    bool OwnsBucketAddress(const void* pointer) const;
    // True when the pool handed the pointer out as a heap block (under the mutex when shared).
    bool HoldsHeapBlock(const void* pointer);

    // Bytes the calling thread has set aside for pool storage, and for storage plus bitmaps and
    // handle stacks, over every Init it made.
    static uint64_t ThreadStorageBytes();
    static uint64_t ThreadTotalBytes();

    bool IsShared() const { return (flags & kBucketPoolShared) != 0; }
    uint64_t StorageBytes() const { return storageBytes; }
    // Bytes of the bitmap and the free-handle stack.
    uint64_t BookkeepingBytes() const { return bitmapWords * 4 + freeHandleCapacity * sizeof(FreeHandle); }
    uint64_t FreeHandleCount() const { return freeHandleCount; }
    bool IsBucketHandedOut(uint64_t index) const
    {
        return index < bucketCount && (bitmap[index / 32] >> (index % 32) & 1) != 0;
    }

    uint64_t usedCount = 0;
    uint64_t bucketCount = 0;
    uint64_t bucketSize = 0;
    uint64_t peak = 0;
    uint64_t heapAllocations = 0;
    uint64_t scanCursor = 0;
    uint8_t* firstBucket = nullptr;
    uint64_t bitmapWords = 0;
    uint32_t* bitmap = nullptr;
    void* storage = nullptr;
    uint64_t storageBytes = 0;
    FreeHandle* freeHandles = nullptr;
    uint64_t freeHandleCount = 0;
    uint64_t freeHandleCapacity = 0;
    HeapBlockSet heapBlocks;
    BucketPoolMutex* mutex = nullptr;
    uint32_t flags = 0;
    uint64_t alignment = 0;

private:
    BucketAllocation AllocateSlow();
    BucketAllocation AcquireLocked();
    bool ReleaseLocked(void* pointer);
    // Hands out the lowest clear bucket among validBits of a bitmap word; the cursor stays there.
    BucketAllocation TakeLowestClearBit(uint64_t word, uint32_t validBits);
    void FreeHeapBlock(void* pointer);
    bool ReleaseUnlocked(const BucketAllocation& allocation);
    bool ReleaseByAddressUnlocked(void* pointer);
};

// What a registered pool promises its callers. The alignment class is the alignment of every
// bucket (4, 8, 16, 32 or 64); a bucket size of 0 marks a slot not in use.
struct PoolDescriptor {
    uint8_t* first = nullptr;
    uint8_t* end = nullptr;
    uint64_t bucketSize = 0;
    uint32_t alignmentClass = 0;
    uint32_t flags = 0; // kBucketPoolShared for shared pools, 0 for a thread's own
};

struct RegisteredPool {
    BucketPool pool;
    PoolDescriptor descriptor;
};

// Storage of every pool is allocated on whole units of this size and aligned to it, so that the
// address map can name the owner of any address inside a thread's pools.
constexpr uint64_t kBucketStorageUnit = 64 * 1024;

}
