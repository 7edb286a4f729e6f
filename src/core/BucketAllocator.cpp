#include "core/BucketAllocator.h"

#include "core/Allocator.h"
#include "core/PoolAddressMap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sys/types.h>
#include <type_traits>
#include <unistd.h>

namespace hvn {

namespace {

constexpr uint16_t kNoPool = 0xFFFF;
constexpr uint32_t kSizeTableEntries = 256;

// Everything one thread owns. A state is never freed: when its thread ends, its pools are
// destroyed and the state waits on a free list for the next thread. Another thread that still
// holds a pointer to it (a block released on the wrong thread) therefore always reads valid
// memory, and checks under the state's mutex whether the block still belongs to it.
struct ThreadBucketState {
    RegisteredPool slots[BucketAllocator::kMaxRegisteredPools];
    uint32_t slotCount = 0;
    // Entry s - 1 is the slot serving requests of s bytes.
    uint16_t sizeTable[kSizeTableEntries] {};
    BucketPool dedicated[BucketAllocator::kMaxThreadDedicatedPools];
    uint32_t dedicatedCount = 0;
    bool isMain = false;

    // Blocks of this thread's pools released on other threads, waiting for this thread to take
    // them back. The mutex also guards the slot descriptors against those threads' reads while
    // this thread adds a pool.
    std::mutex remoteMutex;
    std::atomic<bool> remotePending { false };
    bool alive = false;
    void** remoteBlocks = nullptr;
    uint64_t remoteCount = 0;
    uint64_t remoteCapacity = 0;

    ThreadBucketState* nextFree = nullptr;
};

thread_local ThreadBucketState* t_state = nullptr;

struct ThreadExitGuard {
    bool armed = false;
    ~ThreadExitGuard();
};
thread_local ThreadExitGuard t_exitGuard;

std::mutex g_freeStatesMutex;
ThreadBucketState* g_freeStates = nullptr;
// The main thread's pools are never destroyed: static destructors that run after its thread-local
// teardown still release their blocks. The pointer also keeps them visibly reachable.
ThreadBucketState* g_mainState = nullptr;

pid_t g_mainThreadId = 0;

// The process-wide pools live as long as the process: nothing destroys them at exit. Threads the
// exit does not wait for (the thread pool's workers among them) go on releasing blocks into them
// while the exit handlers and static destructors run, up to the very end.
RegisteredPool g_sharedSlots[BucketAllocator::kMaxRegisteredPools];
static_assert(std::is_trivially_destructible_v<RegisteredPool>, "no static destructor may take the pools down");
std::atomic<uint32_t> g_sharedCount { 0 };
// Written by the main thread while it creates the shared pools, read by every thread: relaxed
// atomics say so and cost nothing over plain loads.
std::atomic<uint16_t> g_sharedSizeTable[kSizeTableEntries];

BucketPool g_processDedicated[BucketAllocator::kMaxProcessDedicatedPools];
uint32_t g_processDedicatedCount = 0;

std::atomic<bool> g_staticInitDone { false };

struct PoolSpec {
    uint64_t bucketSize;
    uint64_t bucketCount;
    uint32_t alignmentClass; // 0 for the leading 256-byte pool
};

// Requests of 0 bytes are served as 1 byte.
inline uint64_t EffectiveSize(uint64_t size)
{
    return size == 0 ? 1 : size;
}

uint64_t StorageAlignmentForClass(uint32_t alignmentClass)
{
    return alignmentClass <= 16 ? 16 : alignmentClass;
}

RegisteredPool* BestFit(RegisteredPool* slots, uint32_t count, uint64_t size, uint32_t classMultiple)
{
    RegisteredPool* best = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const PoolDescriptor& descriptor = slots[i].descriptor;
        if (descriptor.bucketSize == 0 || descriptor.alignmentClass == 0 || descriptor.alignmentClass % classMultiple != 0)
            continue;
        if (descriptor.bucketSize >= size && (best == nullptr || descriptor.bucketSize < best->descriptor.bucketSize))
            best = &slots[i];
    }
    return best;
}

// The size table names a slot; when the slot cannot hold the request (the thread registered a
// smaller pool before its 256-byte one) the best fit answers instead of an overflowing bucket.
template<typename ReadEntry>
RegisteredPool* PoolForSmallSize(RegisteredPool* slots, uint32_t count, uint64_t size, ReadEntry readEntry)
{
    uint16_t entry = readEntry(size - 1);
    if (entry == kNoPool)
        return nullptr;
    if (entry < count && slots[entry].descriptor.bucketSize >= size)
        return &slots[entry];
    return BestFit(slots, count, size, 16);
}

// Every size from z downward moves to the new pool until a size is reached that an even smaller
// pool already serves. Pools of 256 bytes and more never enter the table.
template<typename ReadEntry, typename WriteEntry>
void UpdateSizeTable(RegisteredPool* slots, uint16_t newSlot, ReadEntry readEntry, WriteEntry writeEntry)
{
    uint64_t z = slots[newSlot].descriptor.bucketSize;
    if (z > 255)
        return;
    for (uint64_t s = z; s >= 1; --s) {
        uint16_t entry = readEntry(s - 1);
        if (entry != kNoPool && slots[entry].descriptor.bucketSize < z)
            break;
        writeEntry(s - 1, newSlot);
    }
}

void FillDescriptor(RegisteredPool& slot, uint32_t alignmentClass, uint32_t descriptorFlags)
{
    BucketPool& pool = slot.pool;
    slot.descriptor.first = pool.firstBucket;
    slot.descriptor.end = pool.firstBucket + pool.bucketCount * pool.bucketSize;
    slot.descriptor.bucketSize = pool.bucketSize;
    slot.descriptor.alignmentClass = alignmentClass;
    slot.descriptor.flags = descriptorFlags;
}

BucketAllocatorHandle FromPool(RegisteredPool* slot)
{
    BucketAllocatorHandle handle;
    handle.allocation = slot->pool.Acquire();
    handle.pool = &slot->pool;
    return handle;
}

BucketAllocatorHandle FromHeap(uint64_t size)
{
    BucketAllocatorHandle handle;
    handle.allocation = { BucketKind::Heap, MemAllocAligned(size, 16), 0 };
    return handle;
}

uint16_t ReadShared(uint64_t index)
{
    return g_sharedSizeTable[index].load(std::memory_order_relaxed);
}

// Takes back the blocks other threads released for this one.
void DrainRemoteBlocks(ThreadBucketState* state)
{
    void** blocks;
    uint64_t count;
    {
        std::lock_guard lock(state->remoteMutex);
        blocks = state->remoteBlocks;
        count = state->remoteCount;
        state->remoteBlocks = nullptr;
        state->remoteCount = 0;
        state->remoteCapacity = 0;
        state->remotePending.store(false, std::memory_order_relaxed);
    }
    for (uint64_t i = 0; i < count; ++i) {
        RegisteredPool* owner = BucketPool::FindOwner(state->slots, state->slotCount, blocks[i]);
        if (owner != nullptr)
            (void)owner->pool.Release(blocks[i]);
    }
    MemFree(blocks);
}

inline void DrainIfPending(ThreadBucketState* state)
{
    if (state->remotePending.load(std::memory_order_acquire))
        DrainRemoteBlocks(state);
}

// Address-map entries name the owning thread's state and the slot: states are aligned to 256
// bytes, so the slot index fits in the low byte.
constexpr uintptr_t kSlotMask = 0xFF;
constexpr uint64_t kStateAlignment = 256;
static_assert(BucketAllocator::kMaxRegisteredPools == kSlotMask + 1);

inline void* EncodeMapEntry(ThreadBucketState* state, uint32_t slot)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(state) | slot);
}

inline ThreadBucketState* MapEntryState(void* entry)
{
    return reinterpret_cast<ThreadBucketState*>(reinterpret_cast<uintptr_t>(entry) & ~kSlotMask);
}

inline uint32_t MapEntrySlot(void* entry)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry) & kSlotMask);
}

// A block that the caller's pools and the shared pools do not own, but that lies in a unit of
// another thread's pool storage, is not a heap block: handing it to free would corrupt the heap.
// It is queued for its owner instead.
void QueueForOwner(ThreadBucketState* owner, void* pointer)
{
    std::lock_guard lock(owner->remoteMutex);
    bool ownsIt = false;
    for (uint32_t i = 0; i < owner->slotCount && !ownsIt; ++i)
        ownsIt = owner->slots[i].pool.OwnsBucketAddress(pointer);
    // A block of pools already destroyed outlived its thread; it is dropped, never freed.
    if (!owner->alive || !ownsIt)
        return;
    if (owner->remoteCount == owner->remoteCapacity) {
        uint64_t capacity = owner->remoteCapacity == 0 ? 16 : owner->remoteCapacity * 2;
        auto** grown = static_cast<void**>(MemAlloc(capacity * sizeof(void*)));
        if (grown == nullptr)
            return; // the bucket stays handed out: a leak, not a corruption
        if (owner->remoteCount != 0)
            memcpy(grown, owner->remoteBlocks, owner->remoteCount * sizeof(void*));
        MemFree(owner->remoteBlocks);
        owner->remoteBlocks = grown;
        owner->remoteCapacity = capacity;
    }
    owner->remoteBlocks[owner->remoteCount++] = pointer;
    owner->remotePending.store(true, std::memory_order_release);
}

ThreadBucketState* StateForRegistration()
{
    BucketAllocator::InitThreadPools();
    return t_state;
}

int32_t AddThreadPool(uint64_t bucketSize, uint64_t bucketCount, uint64_t storageAlignment, uint32_t alignmentClass)
{
    ThreadBucketState* state = StateForRegistration();
    if (state->slotCount >= BucketAllocator::kMaxRegisteredPools || bucketSize > UINT64_MAX / 2)
        return -1;
    uint32_t slotIndex = state->slotCount;
    RegisteredPool& slot = state->slots[slotIndex];
    if (!slot.pool.Init(bucketCount, bucketSize, kBucketPoolRegistered, storageAlignment))
        return -1;
    // Without an address-map entry the pool still works; only a release on a wrong thread
    // could not be routed back.
    (void)PoolAddressMap::Register(slot.pool.storage, slot.pool.storageBytes, EncodeMapEntry(state, slotIndex));
    {
        std::lock_guard lock(state->remoteMutex);
        FillDescriptor(slot, alignmentClass, 0);
        state->slotCount = slotIndex + 1;
    }
    UpdateSizeTable(
        state->slots, static_cast<uint16_t>(slotIndex), [state](uint64_t i) { return state->sizeTable[i]; },
        [state](uint64_t i, uint16_t value) { state->sizeTable[i] = value; });
    return static_cast<int32_t>(slotIndex);
}

// Sets up the next shared slot completely before it is counted, so a thread that sees the count
// sees the whole pool.
int32_t AddSharedSlot(uint64_t bucketSize, uint64_t bucketCount, uint64_t storageAlignment, uint32_t alignmentClass)
{
    uint32_t slotIndex = g_sharedCount.load(std::memory_order_acquire);
    if (slotIndex >= BucketAllocator::kMaxRegisteredPools)
        return -1;
    RegisteredPool& slot = g_sharedSlots[slotIndex];
    if (!slot.pool.Init(bucketCount, bucketSize, kBucketPoolRegistered | kBucketPoolShared, storageAlignment))
        return -1;
    FillDescriptor(slot, alignmentClass, kBucketPoolShared);
    g_sharedCount.fetch_add(1, std::memory_order_release);
    UpdateSizeTable(
        g_sharedSlots, static_cast<uint16_t>(slotIndex), ReadShared,
        [](uint64_t i, uint16_t value) { g_sharedSizeTable[i].store(value, std::memory_order_relaxed); });
    return static_cast<int32_t>(slotIndex);
}

void DestroyThreadState(ThreadBucketState* state)
{
    {
        std::lock_guard lock(state->remoteMutex);
        state->alive = false;
        for (uint32_t i = state->slotCount; i-- > 0;) {
            RegisteredPool& slot = state->slots[i];
            // The map entry goes before the storage, so the address is never named after it can
            // belong to a heap block.
            PoolAddressMap::Unregister(slot.pool.storage, slot.pool.storageBytes);
            slot.pool.Destroy();
            slot.descriptor = PoolDescriptor();
        }
        state->slotCount = 0;
        for (uint32_t i = state->dedicatedCount; i-- > 0;)
            state->dedicated[i].Destroy();
        state->dedicatedCount = 0;
        memset(state->sizeTable, 0, sizeof(state->sizeTable));
        MemFree(state->remoteBlocks);
        state->remoteBlocks = nullptr;
        state->remoteCount = 0;
        state->remoteCapacity = 0;
        state->remotePending.store(false, std::memory_order_relaxed);
    }
    std::lock_guard lock(g_freeStatesMutex);
    state->nextFree = g_freeStates;
    g_freeStates = state;
}

ThreadExitGuard::~ThreadExitGuard()
{
    ThreadBucketState* state = t_state;
    if (!armed || state == nullptr || state->isMain)
        return;
    t_state = nullptr;
    DestroyThreadState(state);
}

// Runs right after the program allocator exists (which is created at priority 101), so every
// later static initialiser may use the bucket allocator.
__attribute__((constructor(102))) void RunBucketAllocatorStaticInit()
{
    BucketAllocatorStaticInit();
}

}

void BucketAllocatorStaticInit()
{
    if (g_staticInitDone.exchange(true, std::memory_order_acq_rel))
        return;
    g_mainThreadId = gettid();
}

bool BucketAllocator::OnMainThread()
{
    return gettid() == g_mainThreadId;
}

void BucketAllocator::InitThreadPools()
{
    if (t_state != nullptr)
        return;
    ThreadBucketState* state = nullptr;
    {
        std::lock_guard lock(g_freeStatesMutex);
        if (g_freeStates != nullptr) {
            state = g_freeStates;
            g_freeStates = state->nextFree;
        }
    }
    if (state == nullptr) {
        void* memory = MemAllocAligned(sizeof(ThreadBucketState), kStateAlignment);
        if (memory == nullptr)
            AllocationFailure("bucket allocator: no memory for a thread's pool table", sizeof(ThreadBucketState));
        state = new (memory) ThreadBucketState();
    }
    state->nextFree = nullptr;
    state->isMain = OnMainThread();
    {
        std::lock_guard lock(state->remoteMutex);
        state->alive = true;
    }
    t_state = state;
    if (state->isMain)
        g_mainState = state;
    t_exitGuard.armed = true;
}

bool BucketAllocator::AddPool256(uint64_t localCount, uint64_t sharedCount)
{
    ThreadBucketState* state = StateForRegistration();
    if (state->slotCount != 0)
        return false;
    if (AddThreadPool(256, localCount, 16, 16) != 0)
        return false;
    if (OnMainThread() && g_sharedCount.load(std::memory_order_acquire) == 0)
        return AddSharedSlot(256, sharedCount, 16, 16) == 0;
    return true;
}

int32_t BucketAllocator::AddPoolAlign4(uint64_t bucketSize, uint64_t bucketCount)
{
    return AddThreadPool(bucketSize, bucketCount, 16, 4);
}

int32_t BucketAllocator::AddPoolAlign8(uint64_t bucketSize, uint64_t bucketCount)
{
    return AddThreadPool(bucketSize, bucketCount, 16, 8);
}

int32_t BucketAllocator::AddPoolAlign16(uint64_t bucketSize, uint64_t bucketCount)
{
    return AddThreadPool(bucketSize, bucketCount, 16, 16);
}

int32_t BucketAllocator::AddPoolAlign32(uint64_t bucketSize, uint64_t bucketCount)
{
    return AddThreadPool(bucketSize, bucketCount, 32, 32);
}

int32_t BucketAllocator::AddPoolAlign64(uint64_t bucketSize, uint64_t bucketCount)
{
    return AddThreadPool(bucketSize, bucketCount, 64, 64);
}

int32_t BucketAllocator::AddSharedPool(uint64_t bucketSize, uint64_t bucketCount, uint64_t storageAlignment,
                                       uint32_t alignmentClass)
{
    if (!OnMainThread())
        return -1;
    return AddSharedSlot(bucketSize, bucketCount, storageAlignment, alignmentClass);
}

namespace {

// Pool sets: bucket size, bucket count, alignment class. The first row of each is the 256-byte
// pool registered with AddPool256.
constexpr PoolSpec kMainPools[] = {
    { 256, 512, 0 },     { 4, 2048, 4 },      { 8, 3072, 8 },     { 16, 16348, 16 },  { 32, 8192, 32 },
    { 48, 4096, 16 },    { 64, 4096, 64 },    { 96, 16348, 32 },  { 128, 8192, 64 },  { 192, 1024, 64 },
    { 512, 2048, 64 },   { 672, 1024, 32 },   { 768, 256, 64 },   { 1024, 256, 64 },  { 2048, 8192, 64 },
    { 4096, 128, 64 },   { 8192, 128, 64 },   { 16384, 128, 64 }, { 32768, 6, 64 },   { 65536, 4, 64 },
};
constexpr PoolSpec kThreadPoolWorkerPools[] = {
    { 256, 512, 0 }, { 4, 16, 4 }, { 8, 32, 8 },  { 16, 32, 16 },  { 32, 32, 32 },
    { 48, 8, 16 },   { 64, 8, 64 }, { 96, 24, 32 }, { 128, 64, 64 },
};
constexpr PoolSpec kAssetWorkerPools[] = {
    { 256, 16, 0 }, { 32, 8192, 32 }, { 64, 16384, 64 }, { 128, 1024, 64 },
};
constexpr PoolSpec kFileSystemSqlPools[] = {
    { 256, 16, 0 },  { 4, 16, 4 },     { 8, 32, 8 },     { 16, 32, 16 },  { 32, 32, 32 },
    { 48, 8, 16 },   { 64, 8, 64 },    { 96, 24, 32 },   { 128, 64, 64 }, { 512, 8, 64 },
    { 1024, 8, 64 }, { 2048, 2, 64 },  { 4096, 2, 64 },
};
constexpr PoolSpec kSqlCachePools[] = {
    { 256, 128, 0 }, { 4, 256, 4 },   { 8, 1024, 8 },  { 16, 768, 16 }, { 32, 512, 32 },
    { 48, 256, 16 }, { 64, 128, 64 }, { 96, 128, 32 }, { 128, 512, 64 },
};
constexpr PoolSpec kDeferredRenderPools[] = {
    { 256, 16, 0 }, { 4, 4, 4 },   { 8, 4, 8 },   { 16, 4, 16 }, { 32, 4, 32 },
    { 48, 4, 16 },  { 64, 4, 64 }, { 96, 4, 32 }, { 128, 4, 64 },
};
constexpr PoolSpec kNamedWorkerPools[] = {
    { 256, 16, 0 },
};
constexpr PoolSpec kStreamingWorkerExtraPools[] = {
    { 16256, 4, 64 },
};
// Shared pools after shared slot 0 (256 x 16, made by the main thread's AddPool256): bucket size,
// count, class; the storage alignment follows the class.
constexpr PoolSpec kSharedPools[] = {
    { 8, 256, 8 },    { 48, 256, 16 },  { 96, 32768, 32 }, { 512, 32, 64 },  { 1024, 128, 64 }, { 2048, 32, 64 },
    { 4096, 16, 64 }, { 8192, 8, 64 },  { 16384, 4, 64 },  { 131072, 4, 64 },
};
constexpr uint64_t kMainSharedSlot0Count = 16;

int32_t AddByClass(const PoolSpec& spec)
{
    return AddThreadPool(spec.bucketSize, spec.bucketCount, StorageAlignmentForClass(spec.alignmentClass),
                         spec.alignmentClass);
}

template<size_t N>
bool RegisterRows(const PoolSpec (&rows)[N], uint64_t sharedSlot0Count)
{
    size_t first = 0;
    if (rows[0].alignmentClass == 0) {
        if (!BucketAllocator::AddPool256(rows[0].bucketCount, sharedSlot0Count))
            return false;
        first = 1;
    }
    for (size_t i = first; i < N; ++i) {
        if (AddByClass(rows[i]) < 0)
            return false;
    }
    return true;
}

}

bool BucketAllocator::RegisterPoolSet(PoolSet set)
{
    switch (set) {
    case PoolSet::Main: {
        if (!RegisterRows(kMainPools, kMainSharedSlot0Count))
            return false;
        if (!OnMainThread() || g_sharedCount.load(std::memory_order_acquire) != 1)
            return true;
        for (const PoolSpec& spec : kSharedPools) {
            if (AddSharedSlot(spec.bucketSize, spec.bucketCount, StorageAlignmentForClass(spec.alignmentClass),
                              spec.alignmentClass) < 0)
                return false;
        }
        return true;
    }
    case PoolSet::ThreadPoolWorker: return RegisterRows(kThreadPoolWorkerPools, 0);
    case PoolSet::AssetWorker: return RegisterRows(kAssetWorkerPools, 0);
    case PoolSet::FileSystemSql: return RegisterRows(kFileSystemSqlPools, 0);
    case PoolSet::SqlCache: return RegisterRows(kSqlCachePools, 0);
    case PoolSet::DeferredRender: return RegisterRows(kDeferredRenderPools, 0);
    case PoolSet::NamedWorker: return RegisterRows(kNamedWorkerPools, 0);
    case PoolSet::StreamingWorker: return RegisterRows(kStreamingWorkerExtraPools, 0);
    }
    return false;
}

BucketPool* BucketAllocator::DedicatedPool4128()
{
    BucketPool* pools;
    uint32_t* count;
    uint32_t capacity;
    uint32_t excluded;
    if (OnMainThread()) {
        pools = g_processDedicated;
        count = &g_processDedicatedCount;
        capacity = kMaxProcessDedicatedPools;
        excluded = kBucketPoolNotDedicated | kBucketPoolShared;
    } else {
        ThreadBucketState* state = StateForRegistration();
        pools = state->dedicated;
        count = &state->dedicatedCount;
        capacity = kMaxThreadDedicatedPools;
        excluded = kBucketPoolNotDedicated;
    }
    for (uint32_t i = 0; i < *count; ++i) {
        if (pools[i].bucketSize == kDedicatedBucketSize && (pools[i].flags & excluded) == 0)
            return &pools[i];
    }
    if (*count >= capacity || !pools[*count].Init64(kDedicatedBucketCount, kDedicatedBucketSize, 0))
        return nullptr;
    return &pools[(*count)++];
}

void BucketAllocator::ThreadShutdown()
{
}

uint32_t BucketAllocator::ThreadPoolCount()
{
    return t_state == nullptr ? 0 : t_state->slotCount;
}

RegisteredPool* BucketAllocator::ThreadSlot(uint32_t slot)
{
    return slot < ThreadPoolCount() ? &t_state->slots[slot] : nullptr;
}

uint32_t BucketAllocator::SharedPoolCount()
{
    return g_sharedCount.load(std::memory_order_acquire);
}

RegisteredPool* BucketAllocator::SharedSlot(uint32_t slot)
{
    return slot < SharedPoolCount() ? &g_sharedSlots[slot] : nullptr;
}

namespace {

enum class Lookup {
    SizeTable, // sizes up to 256 through the size table, larger ones by best fit among class 16+
    BestFit,   // every size by best fit among class 8+
};

BucketAllocatorHandle AllocateForSize(uint64_t size, int shared, Lookup lookup)
{
    size = EffectiveSize(size);
    RegisteredPool* slots = g_sharedSlots;
    uint32_t count = 0;
    ThreadBucketState* state = nullptr;
    if (shared == 0) {
        state = t_state;
        if (state != nullptr) {
            DrainIfPending(state);
            slots = state->slots;
            count = state->slotCount;
        }
    } else {
        count = g_sharedCount.load(std::memory_order_acquire);
    }
    if (count == 0)
        return FromHeap(size);

    RegisteredPool* slot;
    if (lookup == Lookup::BestFit)
        slot = BestFit(slots, count, size, 8);
    else if (size > kSizeTableEntries)
        slot = BestFit(slots, count, size, 16);
    else if (state != nullptr)
        slot = PoolForSmallSize(slots, count, size, [state](uint64_t i) { return state->sizeTable[i]; });
    else
        slot = PoolForSmallSize(slots, count, size, ReadShared);
    return slot != nullptr ? FromPool(slot) : FromHeap(size);
}

}

BucketAllocatorHandle BucketAllocatorForSize(uint64_t size, int shared)
{
    return AllocateForSize(size, shared, Lookup::SizeTable);
}

BucketAllocatorHandle BucketAllocatorForSizeSearch(uint64_t size, int shared)
{
    return AllocateForSize(size, shared, Lookup::BestFit);
}

uint64_t BucketUsableSize(const void* pointer)
{
    if (pointer == nullptr)
        return 0;
    ThreadBucketState* state = t_state;
    if (state != nullptr) {
        if (RegisteredPool* owner = BucketPool::FindOwner(state->slots, state->slotCount, pointer))
            return owner->descriptor.bucketSize;
    }
    uint32_t sharedCount = g_sharedCount.load(std::memory_order_acquire);
    if (RegisteredPool* owner = BucketPool::FindOwner(g_sharedSlots, sharedCount, pointer))
        return owner->descriptor.bucketSize;
    if (void* entry = PoolAddressMap::Lookup(pointer)) {
        ThreadBucketState* owner = MapEntryState(entry);
        std::lock_guard lock(owner->remoteMutex);
        uint32_t slot = MapEntrySlot(entry);
        return slot < owner->slotCount ? owner->slots[slot].descriptor.bucketSize : 0;
    }
    return malloc_usable_size(const_cast<void*>(pointer));
}

void* BucketAlloc(uint64_t size)
{
    return BucketAllocatorForSize(size, 0).allocation.pointer;
}

void BucketFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    ThreadBucketState* state = t_state;
    // A bucket of a thread's own pools is found through the address map in constant time; the
    // slot ranges are disjoint, so this answers what the search over the slots would.
    void* entry = PoolAddressMap::Lookup(pointer);
    if (state != nullptr) {
        DrainIfPending(state);
        if (entry != nullptr && MapEntryState(entry) == state) {
            RegisteredPool& slot = state->slots[MapEntrySlot(entry)];
            if (slot.pool.OwnsBucketAddress(pointer))
                (void)slot.pool.Release(pointer);
            // Otherwise the address lies in the storage's padding and is no block at all: refused.
            return;
        }
        if (RegisteredPool* owner = BucketPool::FindOwner(state->slots, state->slotCount, pointer)) {
            (void)owner->pool.Release(pointer);
            return;
        }
    }
    uint32_t sharedCount = g_sharedCount.load(std::memory_order_acquire);
    if (RegisteredPool* owner = BucketPool::FindOwner(g_sharedSlots, sharedCount, pointer)) {
        (void)owner->pool.Release(pointer);
        return;
    }
    if (entry != nullptr) {
        QueueForOwner(MapEntryState(entry), pointer);
        return;
    }
    if (AllocatorStack* stack = GetAllocatorStack())
        stack->Free(pointer);
    else
        free(pointer);
}

}
