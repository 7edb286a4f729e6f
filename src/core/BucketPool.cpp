/*
 * Serves equal-size buckets from one storage block and turns to the heap once every bucket is
 * taken. Init lays out the storage, bitmap and release stack; the header's Allocate reuses
 * released buckets first and calls AllocateSlow when none wait. A release is checked against the
 * bitmap or the heap-block set before anything changes. Shared pools run the same unlocked
 * routines under a PoolLock, while other pools have no mutex and rely on use by one thread.
 */
#include "core/BucketPool.h"

#include "core/Allocator.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace hvn {

struct BucketPoolMutex {
    std::mutex mutex;
};

namespace {

thread_local uint64_t t_storageBytes = 0;
thread_local uint64_t t_totalBytes = 0;

// Locks a shared pool's mutex for the scope; a thread's own pool has none and is not locked.
class PoolLock {
public:
    explicit PoolLock(BucketPoolMutex* mutex)
        : m_mutex(mutex)
    {
        if (m_mutex != nullptr)
            m_mutex->mutex.lock();
    }
    ~PoolLock()
    {
        if (m_mutex != nullptr)
            m_mutex->mutex.unlock();
    }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    BucketPoolMutex* m_mutex;
};

uint64_t RoundUp(uint64_t value, uint64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

}

uint64_t BucketPool::ThreadStorageBytes()
{
    return t_storageBytes;
}

uint64_t BucketPool::ThreadTotalBytes()
{
    return t_totalBytes;
}

bool BucketPool::Init(uint64_t count, uint64_t size, uint32_t newFlags, uint64_t newAlignment)
{
    if (storage != nullptr || bitmap != nullptr || freeHandles != nullptr)
        Destroy();
    // Bounds count * size so that adding the alignment and rounding up to a unit cannot wrap. An
    // earlier pool is already destroyed here, so refused arguments leave an empty one.
    if (count == 0 || size == 0 || count > (UINT64_MAX - newAlignment - kBucketStorageUnit) / size)
        return false;

    uint64_t bucketBytes = count * size + newAlignment;
    uint64_t words = (count + 31) / 32;
    // The storage is a whole number of address-map units, aligned to one, so that no other block
    // shares a unit with it; the buckets themselves keep the layout the alignment asks for.
    uint64_t reserved = RoundUp(bucketBytes, kBucketStorageUnit);
    void* newStorage = MemAllocAligned(reserved, kBucketStorageUnit);
    auto* newBitmap = static_cast<uint32_t*>(MemAlloc(words * sizeof(uint32_t)));
    auto* newHandles = static_cast<FreeHandle*>(MemAlloc(count * sizeof(FreeHandle)));
    // No field has been written yet, so a partial failure leaves the pool empty.
    if (newStorage == nullptr || newBitmap == nullptr || newHandles == nullptr) {
        MemFree(newStorage);
        MemFree(newBitmap);
        MemFree(newHandles);
        return false;
    }
    memset(newBitmap, 0, words * sizeof(uint32_t));

    usedCount = 0;
    peak = 0;
    heapAllocations = 0;
    scanCursor = 0;
    bucketCount = count;
    bucketSize = size;
    flags = newFlags;
    alignment = newAlignment;
    storage = newStorage;
    storageBytes = reserved;
    uintptr_t start = reinterpret_cast<uintptr_t>(newStorage);
    // The storage starts on a 64 KiB boundary, so with alignment 16 the first bucket is at start +
    // 16, not at start; the extra newAlignment bytes in bucketBytes make room for the shift.
    firstBucket = reinterpret_cast<uint8_t*>(newAlignment == 0 ? start : newAlignment * (start / newAlignment + 1));
    bitmap = newBitmap;
    bitmapWords = words;
    freeHandles = newHandles;
    freeHandleCount = 0;
    freeHandleCapacity = count;
    // Acquire, Release and PoolLock test this pointer, not the flag, to decide whether to lock.
    if ((flags & kBucketPoolShared) != 0)
        mutex = new BucketPoolMutex();

    t_storageBytes += bucketBytes;
    t_totalBytes += bucketBytes + words * sizeof(uint32_t) + count * sizeof(FreeHandle);
    return true;
}

// Called when no released bucket is waiting: scan the bitmap, or fall back to the heap when full.
BucketAllocation BucketPool::AllocateSlow()
{
    if (usedCount < bucketCount) {
        uint64_t wholeWords = bucketCount / 32;
        uint32_t partialBits = static_cast<uint32_t>(bucketCount % 32);
        // The release stack is empty here, so a bucket found by the scan cannot also be waiting
        // there. The first pass runs from the cursor to the end, the second from word 0 to cover
        // the words before it.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint64_t word = scanCursor; word < wholeWords; ++word) {
                if (bitmap[word] != ~0u)
                    return TakeLowestClearBit(word, ~0u);
                scanCursor = word + 1;
            }
            if (partialBits != 0) {
                // With 100 buckets there are 3 whole words and 4 bits in the last: valid is 0xF,
                // which keeps the 28 bits without a bucket from being handed out.
                uint32_t valid = (1u << partialBits) - 1;
                if ((~bitmap[wholeWords] & valid) != 0)
                    return TakeLowestClearBit(wholeWords, valid);
            }
            scanCursor = 0;
        }
    }

    if (bucketCount == 0)
        return {};

    // Full: a heap block of the bucket size, remembered so that a release by address finds it.
    ++heapAllocations;
    void* pointer = (alignment == 0 || (flags & kBucketPoolPlainHeap) != 0) ? HeapAllocate(bucketSize)
                                                                            : MemAllocAligned(bucketSize, alignment);
    uint64_t held = heapBlocks.Count();
    if (pointer != nullptr && !heapBlocks.Insert(pointer) && !heapBlocks.Contains(pointer)) {
        // The set could not grow: without a record the block could never be recognised on
        // release, so it is given back and the caller sees an exhausted heap.
        FreeHeapBlock(pointer);
        pointer = nullptr;
    }
    peak = std::max(peak, usedCount + heapBlocks.Count());
    // The kind is Heap even when the pointer is null, so callers must test the pointer. A full
    // pool of 640 buckets already holding 2 heap blocks answers index 642.
    return { BucketKind::Heap, pointer, bucketCount + held };
}

BucketAllocation BucketPool::TakeLowestClearBit(uint64_t word, uint32_t validBits)
{
    // __builtin_ctz is undefined for 0, so the caller must have seen a free bit among validBits.
    // For word 2 holding 0x7 the lowest clear bit is 3, giving index 67.
    uint32_t bit = static_cast<uint32_t>(__builtin_ctz(~bitmap[word] & validBits));
    bitmap[word] |= 1u << bit;
    scanCursor = word;
    uint64_t index = word * 32 + bit;
    ++usedCount;
    peak = std::max(peak, usedCount);
    return { BucketKind::Bucket, firstBucket + index * bucketSize, index };
}

BucketAllocation BucketPool::AcquireLocked()
{
    PoolLock lock(mutex);
    return Allocate();
}

void BucketPool::FreeHeapBlock(void* pointer)
{
    // Must match the test in AllocateSlow so that a block goes back through the allocator it came
    // from; alignment and flags have to stay unchanged while heap blocks are out.
    if (alignment == 0 || (flags & kBucketPoolPlainHeap) != 0)
        HeapFree(pointer);
    else
        MemFree(pointer);
}

bool BucketPool::ReleaseUnlocked(const BucketAllocation& allocation)
{
    if (allocation.kind == BucketKind::Heap) {
        if (!heapBlocks.Remove(allocation.pointer))
            return false;
        FreeHeapBlock(allocation.pointer);
        return true;
    }
    uint64_t index = allocation.index;
    if (allocation.pointer != firstBucket + index * bucketSize || !IsBucketHandedOut(index))
        return false;
    // Releases of A, B, C are reused as A, C, B, because Allocate takes entry 0 and moves the last
    // entry there. The bitmap check above lets a bucket wait at most once, so bucketCount entries
    // suffice.
    if (freeHandleCount < freeHandleCapacity)
        freeHandles[freeHandleCount++] = { BucketKind::Bucket, allocation.pointer, index, 0 };
    bitmap[index / 32] &= ~(1u << (index % 32));
    --usedCount;
    return true;
}

bool BucketPool::ReleaseHandle(const BucketAllocation& allocation)
{
    return ReleaseUnlocked(allocation);
}

bool BucketPool::ReleaseHandleLocked(const BucketAllocation& allocation)
{
    PoolLock lock(mutex);
    return ReleaseUnlocked(allocation);
}

bool BucketPool::ReleaseByAddressUnlocked(void* pointer)
{
    // An address below firstBucket wraps to a huge offset, fails the range test and is looked up
    // among the heap blocks.
    uint64_t offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(firstBucket);
    if (bucketSize != 0 && offset < bucketCount * bucketSize) {
        // Pools are far below 4 GiB: the 32-bit division is several times cheaper than the 64-bit
        // one, and this is on the path of every release.
        uint64_t index;
        uint64_t remainder;
        if (offset <= UINT32_MAX && bucketSize <= UINT32_MAX) {
            index = static_cast<uint32_t>(offset) / static_cast<uint32_t>(bucketSize);
            remainder = static_cast<uint32_t>(offset) % static_cast<uint32_t>(bucketSize);
        } else {
            index = offset / bucketSize;
            remainder = offset % bucketSize;
        }
        // With 256-byte buckets, offset 512 is bucket 2, while 600 leaves 88 and is refused.
        if (remainder != 0)
            return false;
        return ReleaseUnlocked({ BucketKind::Bucket, pointer, index });
    }
    return ReleaseUnlocked({ BucketKind::Heap, pointer, bucketCount });
}

bool BucketPool::ReleaseLocked(void* pointer)
{
    PoolLock lock(mutex);
    return ReleaseByAddressUnlocked(pointer);
}

bool BucketPool::OwnsBucketAddress(const void* pointer) const
{
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto first = reinterpret_cast<uintptr_t>(firstBucket);
    return bucketSize != 0 && address >= first && address - first < bucketCount * bucketSize;
}

bool BucketPool::HoldsHeapBlock(const void* pointer)
{
    PoolLock lock(mutex);
    return heapBlocks.Contains(pointer);
}

RegisteredPool* BucketPool::FindOwner(RegisteredPool* pools, uint32_t count, const void* pointer)
{
    auto address = reinterpret_cast<uintptr_t>(pointer);
    for (uint32_t i = 0; i < count; ++i) {
        const PoolDescriptor& descriptor = pools[i].descriptor;
        if (descriptor.bucketSize != 0 && address >= reinterpret_cast<uintptr_t>(descriptor.first)
            && address < reinterpret_cast<uintptr_t>(descriptor.end))
            return &pools[i];
    }
    // Searched after the ranges because this takes each shared pool's mutex in turn. No lock is
    // held on return, so a later release must lock again.
    for (uint32_t i = 0; i < count; ++i) {
        if (pools[i].descriptor.bucketSize != 0 && pools[i].pool.HoldsHeapBlock(pointer))
            return &pools[i];
    }
    return nullptr;
}

void BucketPool::Destroy()
{
    // Must run before the fields are reset, since FreeHeapBlock reads flags and alignment.
    heapBlocks.ForEach([this](void* pointer) { FreeHeapBlock(pointer); });
    heapBlocks.Reset();
    delete mutex;
    MemFree(freeHandles);
    MemFree(storage);
    MemFree(bitmap);
    *this = BucketPool();
}

}
