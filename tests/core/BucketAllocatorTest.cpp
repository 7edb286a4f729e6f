/*
 * Exercises the bucket allocator through its public calls: which pool serves a size, what happens
 * when no pool fits or the pool is full, and how blocks find their way back, also from other
 * threads. The main thread's pools and the shared pools live on from test to test, so tests give
 * back what they take and compare counters with a value read beforehand. Pools that belong to a
 * thread are tried on short-lived threads, which register their own set and lose it when they end.
 * Heap traffic is observed through the system allocator's count of frees.
 */
#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/PoolAddressMap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace hvn {
namespace {

using namespace std::chrono_literals;

// The main thread's pools and the shared pools are registered once for the whole program, as the
// client does at start-up.
class BucketAllocatorMain : public testing::Test {
protected:
    // Runs on the main thread before the first test of the suite. The count guards against a
    // second registration when the suite is set up again in the same process, as with repeated
    // test runs.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(BucketAllocator::OnMainThread());
        if (BucketAllocator::ThreadPoolCount() == 0) {
            ASSERT_TRUE(BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::Main));
        }
    }
};

struct SizeCase {
    uint64_t size;
    uint64_t bucketSize; // 0: a heap block no pool served
    uint32_t alignment;
};

// Allocates, checks and frees one block per row, so rows do not depend on each other and a pool
// does not fill up. A failed ASSERT leaves this helper only; the calling test carries on.
void ExpectSizeTable(const SizeCase* cases, size_t count, int shared, bool search)
{
    for (size_t i = 0; i < count; ++i) {
        const SizeCase& c = cases[i];
        BucketAllocatorHandle handle = search ? BucketAllocatorForSizeSearch(c.size, shared) : BucketAllocatorForSize(c.size, shared);
        ASSERT_NE(handle.allocation.pointer, nullptr) << c.size;
        if (c.bucketSize == 0) {
            // A heap block for a size that no pool serves names no pool. A heap block from a full
            // pool is different: its handle still names that pool.
            EXPECT_EQ(handle.allocation.kind, BucketKind::Heap) << c.size;
            EXPECT_EQ(handle.pool, nullptr) << c.size;
        } else {
            ASSERT_NE(handle.pool, nullptr) << c.size;
            EXPECT_EQ(handle.allocation.kind, BucketKind::Bucket) << c.size;
            EXPECT_EQ(handle.pool->bucketSize, c.bucketSize) << c.size;
            EXPECT_EQ(handle.pool->IsShared(), shared != 0) << c.size;
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(handle.allocation.pointer) % c.alignment, 0u) << c.size;
        // Writes the whole requested size, so a block that is too small gets overrun here, where a
        // memory checker can catch it.
        memset(handle.allocation.pointer, 0x5A, c.size);
        BucketFree(handle.allocation.pointer);
    }
}

// The rows sit on both sides of the bucket limits: 64 still fits the 64-byte bucket, 65 goes to
// 96. Buckets lie back to back, so the bucket size limits the alignment: 48 is a multiple of 16
// but not of 32, and 96 of 32 but not of 64. Size 0 still gets a real block, and 70000 is above
// the largest bucket of 65536.
TEST_F(BucketAllocatorMain, ThreadSizeTablePicksTheSmallestFittingBucket)
{
    static const SizeCase cases[] = {
        { 1, 4, 4 },      { 4, 4, 4 },      { 5, 8, 8 },      { 8, 8, 8 },       { 9, 16, 16 },
        { 16, 16, 16 },   { 17, 32, 32 },   { 32, 32, 32 },   { 33, 48, 16 },    { 48, 48, 16 },
        { 49, 64, 64 },   { 64, 64, 64 },   { 65, 96, 32 },   { 96, 96, 32 },    { 97, 128, 64 },
        { 128, 128, 64 }, { 129, 192, 64 }, { 192, 192, 64 }, { 193, 256, 16 },  { 256, 256, 16 },
        { 300, 512, 64 }, { 700, 768, 64 }, { 1500, 2048, 64 }, { 65536, 65536, 64 }, { 70000, 0, 16 },
        { 0, 4, 4 },
    };
    ExpectSizeTable(cases, std::size(cases), 0, false);
}

// A request for 3 bytes tells the two lookups apart: the search answers with an 8-byte bucket, the
// table with a 4-byte one.
TEST_F(BucketAllocatorMain, SearchSkipsFourByteClassPools)
{
    static const SizeCase search[] = { { 3, 8, 8 }, { 8, 8, 8 }, { 100, 128, 64 }, { 700, 768, 64 } };
    ExpectSizeTable(search, std::size(search), 0, true);
    static const SizeCase table[] = { { 3, 4, 4 } };
    ExpectSizeTable(table, std::size(table), 0, false);
}

// The shared pools have fewer sizes than the main thread's, so the jumps are wider: 9 bytes
// already take a 48-byte bucket, and 97 bytes a 256-byte one.
TEST_F(BucketAllocatorMain, SharedSizeTablePicksSharedPools)
{
    static const SizeCase cases[] = {
        { 1, 8, 8 },      { 8, 8, 8 },       { 9, 48, 16 },     { 48, 48, 16 },     { 49, 96, 32 },
        { 96, 96, 32 },   { 97, 256, 16 },   { 256, 256, 16 },  { 257, 512, 64 },   { 512, 512, 64 },
        { 513, 1024, 64 }, { 100000, 131072, 64 }, { 200000, 0, 16 },
    };
    ExpectSizeTable(cases, std::size(cases), 1, false);
}

TEST_F(BucketAllocatorMain, MainThreadAlsoCreatesTheSharedPools)
{
    ASSERT_EQ(BucketAllocator::SharedPoolCount(), 11u);
    RegisteredPool* slot0 = BucketAllocator::SharedSlot(0);
    EXPECT_EQ(slot0->descriptor.bucketSize, 256u);
    EXPECT_EQ(slot0->pool.bucketCount, 16u);
    EXPECT_EQ(slot0->descriptor.flags, uint32_t(kBucketPoolShared));
    // The descriptor keeps the flags that were asked for, while the live pool also carries the
    // registered flag.
    EXPECT_EQ(slot0->pool.flags, uint32_t(kBucketPoolRegistered | kBucketPoolShared));
    EXPECT_EQ(BucketAllocator::ThreadPoolCount(), 20u);
    EXPECT_EQ(BucketAllocator::ThreadSlot(0)->pool.bucketCount, 512u);
    EXPECT_FALSE(BucketAllocator::AddPool256(16, 16)) << "a second slot-0 registration would drop live buckets";
    EXPECT_EQ(BucketAllocator::SharedPoolCount(), 11u);
}

TEST_F(BucketAllocatorMain, FullSixteenBytePoolOverflowsToTrackedHeapBlocks)
{
    // A probe allocation is how the test learns which pool serves 16 bytes. The pool must be empty
    // before the loop, or the count of buckets taken would not come to 16348.
    BucketAllocatorHandle probe = BucketAllocatorForSize(16, 0);
    BucketPool* pool = probe.pool;
    ASSERT_NE(pool, nullptr);
    BucketFree(probe.allocation.pointer);
    ASSERT_EQ(pool->usedCount, 0u);
    ASSERT_EQ(pool->bucketCount, 16348u);
    // This counter only grows over the pool's life, so the test looks at the difference.
    uint64_t heapBefore = pool->heapAllocations;
    std::vector<void*> buckets;
    BucketAllocation overflow;
    for (;;) {
        BucketAllocatorHandle handle = BucketAllocatorForSize(16, 0);
        // Holds for the overflow block too: the pool that ran out records the heap block and stays
        // its owner.
        ASSERT_EQ(handle.pool, pool);
        if (handle.allocation.kind == BucketKind::Heap) {
            overflow = handle.allocation;
            break;
        }
        buckets.push_back(handle.allocation.pointer);
        // Ends the loop if the pool never reports that it is full.
        ASSERT_LE(buckets.size(), 16348u);
    }
    EXPECT_EQ(pool->usedCount, 16348u);
    EXPECT_EQ(pool->heapAllocations, heapBefore + 1);
    EXPECT_TRUE(pool->HoldsHeapBlock(overflow.pointer));
    memset(overflow.pointer, 1, 16);

    uint64_t frees = SystemAllocator::FreeCount();
    BucketFree(overflow.pointer);
    EXPECT_EQ(SystemAllocator::FreeCount(), frees + 1) << "the heap block goes back to the heap";
    EXPECT_FALSE(pool->HoldsHeapBlock(overflow.pointer));
    BucketAllocatorHandle again = BucketAllocatorForSize(16, 0);
    // Giving back a heap block frees no bucket, so the pool is still full and the next request
    // overflows again.
    EXPECT_EQ(again.allocation.kind, BucketKind::Heap);
    BucketFree(again.allocation.pointer);
    for (void* bucket : buckets)
        BucketFree(bucket);
    EXPECT_EQ(pool->usedCount, 0u);
    EXPECT_EQ(pool->heapBlocks.Count(), 0u);
}

TEST_F(BucketAllocatorMain, FreeOfNullDoesNothing)
{
    uint64_t frees = SystemAllocator::FreeCount();
    BucketFree(nullptr);
    EXPECT_EQ(SystemAllocator::FreeCount(), frees);
}

// Addresses inside a pool's storage that are not handed-out blocks must neither change the pool
// nor reach the heap's free, which would corrupt the heap.
TEST_F(BucketAllocatorMain, AddressesInsidePoolsThatAreNotBlocksAreRefused)
{
    BucketAllocatorHandle handle = BucketAllocatorForSize(200, 0);
    BucketPool* pool = handle.pool;
    ASSERT_NE(pool, nullptr);
    auto* bucket = static_cast<uint8_t*>(handle.allocation.pointer);
    uint8_t* storageEnd = static_cast<uint8_t*>(pool->storage) + pool->StorageBytes();
    uint8_t* bucketsEnd = pool->firstBucket + pool->bucketCount * pool->bucketSize;
    // Makes sure that the third address below still lies in the pool's storage; past its end it
    // would test something else.
    ASSERT_LT(bucketsEnd + 64, storageEnd) << "the storage has padding after the buckets";
    uint64_t used = pool->usedCount;
    uint64_t frees = SystemAllocator::FreeCount();
    // In order: the inside of a live bucket, the start of a bucket that is not handed out (3 * 256
    // = 768 bytes further on), and the padding behind the last bucket.
    uint8_t* cases[] = { bucket + 8, bucket + pool->bucketSize * 3, bucketsEnd + 64 };
    for (uint8_t* pointer : cases) {
        BucketFree(pointer);
        EXPECT_EQ(pool->usedCount, used);
        EXPECT_EQ(SystemAllocator::FreeCount(), frees);
    }
    BucketFree(bucket);
    EXPECT_EQ(pool->usedCount, used - 1);
    BucketFree(bucket);
    EXPECT_EQ(pool->usedCount, used - 1) << "a second release is refused";
}

TEST(BucketAllocatorDeathTest, ContainerRequestOfImpossibleSizeEndsTheProcess)
{
    // The threadsafe style runs the test program anew for the child process instead of only
    // forking, which matters because other tests here start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SafeBucketAllocatorSTL<uint64_t> allocator;
    // 2^61 elements of 8 bytes are 2^64 bytes, which wraps to 0 in 64 bits. Without a check before
    // the multiplication, the container would get a tiny block for a huge request.
    EXPECT_DEATH(allocator.allocate(uint64_t(1) << 61), "impossible element count");
}

TEST_F(BucketAllocatorMain, DedicatedPoolIsMadeOnceAndServedByHandle)
{
    BucketPool* pool = BucketAllocator::DedicatedPool4128();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(BucketAllocator::DedicatedPool4128(), pool);
    EXPECT_EQ(pool->bucketSize, 4128u);
    EXPECT_EQ(pool->bucketCount, 640u);
    // This holds for the first bucket only: 4128 is 64 * 64 + 32, so with buckets back to back the
    // second one is aligned to just 32.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->firstBucket) % 64, 0u);
    BucketAllocation block = pool->Allocate();
    EXPECT_TRUE(pool->ReleaseHandle(block));
}

// Runs body on a fresh thread and waits for it; a hang fails the test instead of blocking CI.
template<typename Body>
void RunOnThread(Body body)
{
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    bool finished = done.wait_for(30s) == std::future_status::ready;
    // The future is ready once the body returns, but the thread's own clean-up runs after that.
    // Joining waits for it as well, which tests that look at an ended thread's pools depend on. A
    // thread that hangs is detached, because destroying a joinable std::thread ends the program.
    if (finished)
        thread.join();
    else
        thread.detach();
    ASSERT_TRUE(finished) << "thread did not finish";
}

TEST_F(BucketAllocatorMain, UsableSizeIsTheOwningBucketSizeOrTheHeapBlockSize)
{
    // The same 20 bytes give 32 usable bytes from the thread's pools and 48 from the shared ones.
    // 100000 bytes exceed the thread's largest bucket, and the heap may round up, hence the lower
    // bound.
    void* bucket = BucketAlloc(20);
    void* shared = BucketAllocatorForSize(20, 1).allocation.pointer;
    void* heap = BucketAlloc(100000);
    EXPECT_EQ(BucketUsableSize(bucket), 32u);
    EXPECT_EQ(BucketUsableSize(shared), 48u);
    EXPECT_GE(BucketUsableSize(heap), 100000u);
    EXPECT_EQ(BucketUsableSize(nullptr), 0u);
    uint64_t fromOtherThread = 0;
    // The asking thread has no pools of its own, so the answer has to come from the address and
    // not from the caller's size table.
    RunOnThread([&] { fromOtherThread = BucketUsableSize(bucket); });
    EXPECT_EQ(fromOtherThread, 32u) << "a block of another thread's pools is never given to the heap";
    BucketFree(bucket);
    BucketFree(shared);
    BucketFree(heap);
}

// Pools registered by the main thread do not serve other threads: a new thread starts with none,
// and its unshared requests go to the heap.
TEST_F(BucketAllocatorMain, ThreadWithoutPoolsUsesTheHeap)
{
    RunOnThread([] {
        EXPECT_EQ(BucketAllocator::ThreadPoolCount(), 0u);
        uint64_t frees = SystemAllocator::FreeCount();
        BucketAllocatorHandle handle = BucketAllocatorForSize(24, 0);
        EXPECT_EQ(handle.allocation.kind, BucketKind::Heap);
        EXPECT_EQ(handle.pool, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(handle.allocation.pointer) % 16, 0u);
        BucketFree(handle.allocation.pointer);
        EXPECT_GE(SystemAllocator::FreeCount(), frees + 1);
    });
}

TEST_F(BucketAllocatorMain, WorkerPoolSetServesItsSizesAndEndsWithTheThread)
{
    RunOnThread([] {
        ASSERT_TRUE(BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::ThreadPoolWorker));
        EXPECT_EQ(BucketAllocator::ThreadPoolCount(), 9u);
        // 300 bytes go to the heap here although the main thread has a 512-byte bucket for them,
        // since this set ends at 256.
        static const SizeCase cases[] = { { 3, 4, 4 }, { 40, 48, 16 }, { 200, 256, 16 }, { 300, 0, 16 } };
        ExpectSizeTable(cases, std::size(cases), 0, false);
        EXPECT_EQ(BucketAllocator::SharedPoolCount(), 11u) << "only the main thread creates shared pools";
    });
}

// A thread's pool table is reused by later threads after it ends; nothing of the old pools (slots,
// size table, address-map entries) may leak into the new owner's view.
TEST_F(BucketAllocatorMain, EndedThreadsLeaveNothingBehindForTheNext)
{
    void* oldStorage = nullptr;
    RunOnThread([&] {
        ASSERT_TRUE(BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::SqlCache));
        oldStorage = BucketAllocator::ThreadSlot(1)->pool.storage;
        EXPECT_NE(PoolAddressMap::Lookup(oldStorage), nullptr);
    });
    // The pointer serves only as a key for the lookup; its memory must not be read after the
    // thread has ended.
    EXPECT_EQ(PoolAddressMap::Lookup(oldStorage), nullptr) << "the ended thread's storage is unmapped";
    // Several rounds, so that a table used before is likely to be taken up again. Leftovers of the
    // larger earlier set would show as a count above 1 or as a small bucket for the 3-byte
    // request.
    for (int i = 0; i < 3; ++i) {
        RunOnThread([] {
            ASSERT_TRUE(BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::NamedWorker));
            EXPECT_EQ(BucketAllocator::ThreadPoolCount(), 1u);
            static const SizeCase cases[] = { { 3, 256, 16 }, { 100, 256, 16 }, { 257, 0, 16 } };
            ExpectSizeTable(cases, std::size(cases), 0, false);
        });
    }
}

// A thread that registers a small pool before its 256-byte pool must not be served a bucket that
// is smaller than the request.
TEST_F(BucketAllocatorMain, SizeTableNeverAnswersWithATooSmallBucket)
{
    RunOnThread([] {
        ASSERT_EQ(BucketAllocator::AddPoolAlign16(16, 8), 0);
        static const SizeCase cases[] = { { 16, 16, 16 }, { 17, 0, 16 }, { 200, 0, 16 } };
        ExpectSizeTable(cases, std::size(cases), 0, false);
    });
}

// A bucket of a thread's own pool released on another thread used to reach the heap's free with
// an address inside the pool. It must go back to its owner, which hands it out again.
TEST_F(BucketAllocatorMain, BucketReleasedOnAnotherThreadReturnsToItsOwner)
{
    // The two promises fix the order: the owner allocates, the main thread frees, and only then
    // does the owner look at its pool. The pool's plain counters are thus read on the owner's
    // thread alone.
    std::promise<void*> allocated;
    std::promise<void> released;
    std::future<void> releasedDone = released.get_future();
    std::thread owner([&] {
        ASSERT_TRUE(BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::ThreadPoolWorker));
        BucketAllocatorHandle first = BucketAllocatorForSize(32, 0);
        ASSERT_EQ(first.allocation.kind, BucketKind::Bucket);
        allocated.set_value(first.allocation.pointer);
        ASSERT_EQ(releasedDone.wait_for(30s), std::future_status::ready);
        // A release from another thread does not touch the owner's count; the bucket is taken back
        // when the owner next allocates.
        EXPECT_EQ(first.pool->usedCount, 1u) << "the owner has not taken it back yet";
        BucketAllocatorHandle second = BucketAllocatorForSize(32, 0);
        EXPECT_EQ(second.allocation.pointer, first.allocation.pointer) << "the returned bucket is reused";
        // One bucket taken back and one handed out: 1 - 1 + 1 = 1.
        EXPECT_EQ(first.pool->usedCount, 1u);
        BucketFree(second.allocation.pointer);
        EXPECT_EQ(first.pool->usedCount, 0u);
    });
    std::future<void*> block = allocated.get_future();
    ASSERT_EQ(block.wait_for(30s), std::future_status::ready);
    uint64_t frees = SystemAllocator::FreeCount();
    BucketFree(block.get());
    // The owner is waiting at this point, so its own work cannot move the counter between the two
    // readings.
    EXPECT_EQ(SystemAllocator::FreeCount(), frees) << "a pool bucket never reaches the heap";
    released.set_value();
    owner.join();
}

// Eight threads take shared blocks, stamp them, and pass them to a neighbour that checks the stamp
// and releases them. A block handed out twice would show a foreign stamp.
TEST_F(BucketAllocatorMain, SharedBlocksReleasedOnOtherThreadsAreReusedSafely)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    struct Mailbox {
        std::mutex mutex;
        std::deque<std::pair<uint32_t*, uint32_t>> blocks;
    };
    // Sized once here, because a struct holding a mutex cannot be moved and the vector could not
    // grow later.
    std::vector<Mailbox> mailboxes(kThreads);
    std::vector<uint64_t> usedBefore;
    for (uint32_t i = 0; i < BucketAllocator::SharedPoolCount(); ++i)
        usedBefore.push_back(BucketAllocator::SharedSlot(i)->pool.usedCount);
    std::atomic<int> corrupted { 0 };

    auto body = [&](int self) {
        Mailbox& out = mailboxes[(self + 1) % kThreads];
        Mailbox& in = mailboxes[self];
        // One size for each of five shared pools: 8, 48, 96, 256 and 512 bytes.
        const uint64_t sizes[] = { 8, 40, 90, 200, 500 };
        for (int round = 0; round < kRounds; ++round) {
            uint64_t size = sizes[round % 5];
            auto* block = static_cast<uint32_t*>(BucketAllocatorForSize(size, 1).allocation.pointer);
            // Thread number in the top byte, round below it: thread 3 in round 5 writes
            // 0x03000005. Rounds stay below 3000 and never reach the top byte, so no two blocks
            // carry the same stamp.
            uint32_t stamp = uint32_t(self << 24 | round);
            for (uint64_t w = 0; w < size / 4; ++w)
                block[w] = stamp;
            {
                std::lock_guard lock(out.mutex);
                out.blocks.emplace_back(block, uint32_t(size));
            }
            // Release whatever the neighbour sent so far.
            std::deque<std::pair<uint32_t*, uint32_t>> received;
            {
                // The whole queue is swapped out under the lock; checking and freeing happen
                // outside it, so the sending neighbour is not held up.
                std::lock_guard lock(in.mutex);
                received.swap(in.blocks);
            }
            for (auto [received_block, received_size] : received) {
                // Comparing with the first word is enough: a second owner writing to the block
                // would leave a mix of stamps. The word count rounds down as it did when stamping,
                // so 90 bytes give 22 words.
                for (uint32_t w = 1; w < received_size / 4; ++w) {
                    if (received_block[w] != received_block[0])
                        corrupted.fetch_add(1, std::memory_order_relaxed);
                }
                BucketFree(received_block);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t);
    for (std::thread& thread : threads)
        thread.join();
    // A thread may finish before its neighbour has sent the last blocks, so the rest is freed
    // here. All threads are joined by now, and no lock is needed.
    for (Mailbox& mailbox : mailboxes) {
        for (auto [block, size] : mailbox.blocks)
            BucketFree(block);
    }
    EXPECT_EQ(corrupted.load(), 0);
    for (uint32_t i = 0; i < BucketAllocator::SharedPoolCount(); ++i) {
        EXPECT_EQ(BucketAllocator::SharedSlot(i)->pool.usedCount, usedBefore[i]) << "shared slot " << i;
        EXPECT_EQ(BucketAllocator::SharedSlot(i)->pool.heapBlocks.Count(), 0u) << "shared slot " << i;
    }
}

TEST_F(BucketAllocatorMain, SafeAllocatorContainersMayDieOnAnotherThread)
{
    RegisteredPool* slot0 = BucketAllocator::SharedSlot(0);
    uint64_t used = slot0->pool.usedCount;
    auto* values = new std::vector<int, SafeBucketAllocatorSTL<int>>();
    // Reserving first means the pushes do not reallocate, so the vector takes exactly one bucket
    // and its data pointer stays put.
    values->reserve(50); // 200 bytes: a 256-byte shared bucket
    for (int i = 0; i < 50; ++i)
        values->push_back(i);
    EXPECT_TRUE(slot0->pool.OwnsBucketAddress(values->data()));
    EXPECT_EQ(slot0->pool.usedCount, used + 1);
    RunOnThread([values] { delete values; });
    // A shared pool counts the release at once, unlike a thread's own pool, which waits for its
    // owner.
    EXPECT_EQ(slot0->pool.usedCount, used);
}

}
}
