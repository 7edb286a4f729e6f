#pragma once

#include "core/Allocator.h"
#include "core/BucketPool.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace hvn {

// The result of the size-based allocation functions: the block, and the pool it came from (null
// for a block that no pool served).
struct BucketAllocatorHandle {
    BucketAllocation allocation;
    BucketPool* pool = nullptr;
    uint32_t reserved = 0;
};

// The bucket allocator: per-thread pools of equal-size buckets, plus shared pools guarded by
// mutexes for blocks that may be released on another thread.
//
// Threading: the registration functions act on the calling thread's own pools and may be called
// from any thread for itself; the shared pools are created by the main thread at start-up, before
// other threads allocate from them. A block of a thread's own pools belongs to that thread; when
// another thread releases it anyway, BucketFree sends it back to the owner, which reuses it at its
// next bucket call.
class BucketAllocator {
public:
    static constexpr uint32_t kMaxRegisteredPools = 256;
    static constexpr uint32_t kMaxThreadDedicatedPools = 32;
    static constexpr uint32_t kMaxProcessDedicatedPools = 256;
    static constexpr uint64_t kDedicatedBucketSize = 4128;
    static constexpr uint64_t kDedicatedBucketCount = 640;

    // Makes the calling thread's pool state usable and arranges for its pools to be destroyed when
    // the thread ends. Every other function calls it when needed; thread bodies may call it first.
    static void InitThreadPools();

    // Registers slot 0 of the calling thread as localCount 256-byte buckets. On the main thread
    // it also creates shared slot 0 with sharedCount 256-byte buckets. It must be a thread's first
    // registration: false (and nothing changed) when the thread already has pools or on failure.
    [[nodiscard]] static bool AddPool256(uint64_t localCount, uint64_t sharedCount);

    // Register a pool of the calling thread in the next free slot and answer the slot, or -1 when
    // the table is full or memory is exhausted. The number is the alignment class; the storage is
    // aligned to 16 for classes 4 to 16, else to the class.
    static int32_t AddPoolAlign4(uint64_t bucketSize, uint64_t bucketCount);
    static int32_t AddPoolAlign8(uint64_t bucketSize, uint64_t bucketCount);
    static int32_t AddPoolAlign16(uint64_t bucketSize, uint64_t bucketCount);
    static int32_t AddPoolAlign32(uint64_t bucketSize, uint64_t bucketCount);
    static int32_t AddPoolAlign64(uint64_t bucketSize, uint64_t bucketCount);

    // Adds one shared pool (main thread, at start-up, after AddPool256). Answers the shared slot
    // or -1.
    static int32_t AddSharedPool(uint64_t bucketSize, uint64_t bucketCount, uint64_t storageAlignment,
                                 uint32_t alignmentClass);

    // The pool sets each kind of thread registers at its start.
    enum class PoolSet {
        Main,             // the main thread; it also creates the shared pools
        ThreadPoolWorker, // workers of every thread pool
        AssetWorker,
        FileSystemSql,
        SqlCache,
        DeferredRender,
        NamedWorker,      // every named worker thread
        StreamingWorker,  // the one extra pool of the archive streaming worker, on top of NamedWorker
    };
    // Registers the set on the calling thread. False when a registration failed.
    [[nodiscard]] static bool RegisterPoolSet(PoolSet set);

    // The calling thread's dedicated pool of 4128-byte buckets, created on first use. Its blocks
    // are released only with BucketPool::ReleaseHandle; BucketFree does not search it.
    static BucketPool* DedicatedPool4128();

    // Called by thread bodies before they end; pool state is left to the thread-exit teardown.
    static void ThreadShutdown();

    // The calling thread's registered pools and the shared pools, for diagnostics and tests.
    static uint32_t ThreadPoolCount();
    static RegisteredPool* ThreadSlot(uint32_t slot);
    static uint32_t SharedPoolCount();
    static RegisteredPool* SharedSlot(uint32_t slot);

    // True on the thread that ran the program's static initialisers.
    static bool OnMainThread();
};

// Makes the shared slots and the process-wide dedicated pools usable and registers their
// destruction at process exit. Runs during static initialisation; calling it again does nothing.
void BucketAllocatorStaticInit();

// A block of at least size bytes: from the calling thread's pools (shared == 0) or from the shared
// pools, falling back to a 16-byte-aligned heap block. Requests of up to 256 bytes pick their pool
// through the size table; larger ones take the best fit among pools of class 16 or more.
BucketAllocatorHandle BucketAllocatorForSize(uint64_t size, int shared);
// The same by best fit for every size; pools of class 8 or more are eligible.
BucketAllocatorHandle BucketAllocatorForSizeSearch(uint64_t size, int shared);
void* BucketAlloc(uint64_t size);
// Releases a block of the registered pools (the caller's, another thread's, or shared) or of the
// heap. Null does nothing.
void BucketFree(void* pointer);

// The usable size of a block of BucketFree's domain: the bucket size of the pool that owns it
// (the caller's pools, then the shared pools, then another thread's), else the heap's usable size
// of the block. Null answers 0. For memory hooks that must report or resize blocks by address.
uint64_t BucketUsableSize(const void* pointer);

// A standard-container allocator on the shared pools: its blocks may be released on any thread.
template<typename T>
class SafeBucketAllocatorSTL {
public:
    using value_type = T;
    // Shared buckets guarantee at most 16-byte alignment for the sizes such a type can have.
    static_assert(alignof(T) <= 16, "over-aligned types need their own allocator");

    SafeBucketAllocatorSTL() noexcept = default;
    template<typename U>
    SafeBucketAllocatorSTL(const SafeBucketAllocatorSTL<U>&) noexcept { }

    T* allocate(std::size_t count)
    {
        if (count > std::numeric_limits<uint64_t>::max() / 2 / sizeof(T))
            AllocationFailure("container allocation: impossible element count", count);
        void* pointer = BucketAllocatorForSizeSearch(count * sizeof(T), 1).allocation.pointer;
        if (pointer == nullptr)
            AllocationFailure("container allocation: out of memory", count * sizeof(T));
        return static_cast<T*>(pointer);
    }
    void deallocate(T* pointer, std::size_t) noexcept { BucketFree(pointer); }

    template<typename U>
    bool operator==(const SafeBucketAllocatorSTL<U>&) const noexcept { return true; }
};

}
