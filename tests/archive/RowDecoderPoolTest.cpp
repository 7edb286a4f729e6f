#include "archive/RowDecoderPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// A job that counts its runs per index and notes whether any ran on the thread that made it.
struct CountingJob {
    explicit CountingJob(uint32_t count) : runs(count) {}

    std::vector<std::atomic<int>> runs;
    std::atomic<uint32_t> done { 0 };
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> ranOnCaller { false };
    const std::function<void(uint32_t)> job = [this](uint32_t i) {
        ranOnCaller = ranOnCaller || std::this_thread::get_id() == caller;
        runs[i].fetch_add(1);
        done.fetch_add(1);
    };
};

TEST(RowDecoderPoolTest, HelperCountLeavesTheCacheAndMainThreadsTheirCores)
{
    struct Case {
        uint32_t cores;
        uint32_t limit;
        uint32_t helpers;
    };
    const Case cases[] = { { 0, 4, 0 }, { 1, 4, 0 }, { 2, 4, 0 }, { 3, 4, 1 }, { 8, 4, 4 }, { 64, 4, 4 }, { 8, 0, 0 }, { 8, 6, 6 } };
    for (const Case& c : cases)
        EXPECT_EQ(RowDecoderPool::HelperCountFor(c.cores, c.limit), c.helpers) << c.cores << " cores, limit " << c.limit;
}

// Every index of every batch is run exactly once, batch after batch, whatever the helpers were
// doing when the next batch began (a helper that slept through a whole batch must not run the
// next one's jobs against the old count, nor the old job).
TEST(RowDecoderPoolTest, EveryIndexOfEveryBatchRunsExactlyOnce)
{
    for (uint32_t helpers : { 0u, 1u, 3u }) {
        RowDecoderPool pool(helpers, "test-decode");
        EXPECT_EQ(pool.HelperCount(), helpers);
        for (uint32_t batch = 0; batch < 300; ++batch) {
            uint32_t count = batch % 17;
            std::vector<std::atomic<int>> runs(count);
            pool.Run(count, [&](uint32_t i) {
                ASSERT_LT(i, count);
                runs[i].fetch_add(1);
            });
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << helpers << " helpers, batch " << batch << ", index " << i;
        }
    }
}

// The batch is shared: while the caller is held inside one job, a helper takes the next.
TEST(RowDecoderPoolTest, HelpersTakeJobsWhileTheCallerIsBusy)
{
    RowDecoderPool pool(2, "test-decode");
    std::atomic<bool> secondStarted { false };
    std::thread::id threads[2];
    pool.Run(2, [&](uint32_t i) {
        threads[i] = std::this_thread::get_id();
        if (i == 1) {
            secondStarted = true;
            return;
        }
        // Bounded: without helpers the second job would never start while this one waits.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!secondStarted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    EXPECT_TRUE(secondStarted.load());
    EXPECT_NE(threads[0], threads[1]);
}

// Begin returns at once and the helpers work through the batch while the caller does something
// else; Wait finds it done, or runs what is left, and every job ran exactly once. Without
// helpers, Begin itself runs the batch.
TEST(RowDecoderPoolTest, BegunBatchRunsOnTheHelpersWhileTheCallerIsAway)
{
    for (uint32_t helpers : { 0u, 2u }) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        RowDecoderPool pool(helpers, "test-decode");
        for (uint32_t batch = 0; batch < 50; ++batch) {
            constexpr uint32_t kCount = 6;
            CountingJob counting(kCount);
            std::vector<std::atomic<int>>& runs = counting.runs;
            std::atomic<uint32_t>& done = counting.done;
            const std::function<void(uint32_t)>& job = counting.job;
            pool.Begin(kCount, job);
            if (helpers == 0) {
                EXPECT_EQ(done.load(), kCount);
            } else {
                // Bounded: helpers that were never woken would leave the batch to Wait.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (done.load() < kCount && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                EXPECT_EQ(done.load(), kCount);
                EXPECT_FALSE(counting.ranOnCaller.load());
            }
            pool.Wait();
            for (uint32_t i = 0; i < kCount; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "batch " << batch << ", index " << i;
        }
        // Wait without a batch begun returns at once.
        pool.Wait();
    }
}

// A begun batch grows while it runs, as the cache thread adds each row it reads: helpers that
// found the batch used up wake for the new jobs without the caller's help, a smaller count
// changes nothing, and every job still runs exactly once. Without helpers every job runs on the
// caller as it is added.
TEST(RowDecoderPoolTest, ExtendedBatchRunsTheAddedJobsOnTheHelpers)
{
    for (uint32_t helpers : { 0u, 3u }) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        RowDecoderPool pool(helpers, "test-decode");
        for (uint32_t batch = 0; batch < 50; ++batch) {
            constexpr uint32_t kCounts[] = { 2, 5, 3, 9 };
            CountingJob counting(9);
            std::vector<std::atomic<int>>& runs = counting.runs;
            std::atomic<uint32_t>& done = counting.done;
            const std::function<void(uint32_t)>& job = counting.job;
            uint32_t expected = 0;
            for (uint32_t count : kCounts) {
                if (count == kCounts[0])
                    pool.Begin(count, job);
                else
                    pool.Extend(count);
                expected = std::max(expected, count);
                if (helpers == 0) {
                    EXPECT_EQ(done.load(), expected);
                    continue;
                }
                // Bounded: helpers that slept through the extension would leave it to Wait.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (done.load() < expected && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                EXPECT_EQ(done.load(), expected);
            }
            EXPECT_EQ(counting.ranOnCaller.load(), helpers == 0);
            pool.Wait();
            for (uint32_t i = 0; i < 9; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "batch " << batch << ", index " << i;
            // The next batch starts from a clean count.
            pool.Run(1, [&](uint32_t i) { runs[i].fetch_add(1); });
            ASSERT_EQ(runs[0].load(), 2);
        }
    }
}

// The cache thread writes each row and then grows the batch by one, while the helpers take jobs
// without a lock: every job must see its row whole (written before the growth that made it a job),
// and still run exactly once, batch after batch.
TEST(RowDecoderPoolTest, RowsWrittenBeforeEachExtendAreSeenByTheJobs)
{
    constexpr uint32_t kRows = 64;
    RowDecoderPool pool(3, "test-decode");
    for (uint64_t batch = 0; batch < 200; ++batch) {
        std::vector<uint64_t> rows(kRows, 0);
        std::vector<std::atomic<int>> runs(kRows);
        std::atomic<uint32_t> wrong { 0 };
        const std::function<void(uint32_t)> job = [&](uint32_t i) {
            if (rows[i] != batch * 1000 + i + 1)
                wrong.fetch_add(1);
            runs[i].fetch_add(1);
        };
        rows[0] = batch * 1000 + 1;
        pool.Begin(1, job);
        for (uint32_t i = 1; i < kRows; ++i) {
            rows[i] = batch * 1000 + i + 1;
            pool.Extend(i + 1);
        }
        pool.Wait();
        ASSERT_EQ(wrong.load(), 0u) << "batch " << batch;
        for (uint32_t i = 0; i < kRows; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "batch " << batch << ", index " << i;
    }
}

// A caller that stages jobs faster than the helpers take them runs the untaken ones itself: with
// every helper held inside a job, the count of untaken jobs follows Begin and Extend, each job the
// caller takes runs once on the caller, and none is left for Wait but those the helpers hold.
// Without helpers Begin has run everything, so nothing is untaken.
TEST(RowDecoderPoolTest, TheCallerRunsTheJobsNoHelperHasTaken)
{
    {
        RowDecoderPool inlinePool(0, "test-decode");
        CountingJob counting(4);
        inlinePool.Begin(4, counting.job);
        EXPECT_EQ(inlinePool.Untaken(), 0u);
        EXPECT_FALSE(inlinePool.RunOne());
        inlinePool.Wait();
        EXPECT_EQ(counting.done.load(), 4u);
    }
    constexpr uint32_t kHelpers = 3;
    RowDecoderPool pool(kHelpers, "test-decode");
    std::atomic<bool> open { false };
    std::atomic<uint32_t> held { 0 };
    std::atomic<uint32_t> onCaller { 0 };
    std::vector<std::atomic<int>> runs(12);
    const std::thread::id caller = std::this_thread::get_id();
    const std::function<void(uint32_t)> job = [&](uint32_t i) {
        runs[i].fetch_add(1);
        if (std::this_thread::get_id() == caller) {
            onCaller.fetch_add(1);
            return;
        }
        held.fetch_add(1);
        // Bounded, so that a fault fails the test rather than hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!open.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    pool.Begin(10, job);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held.load() < kHelpers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(held.load(), kHelpers);
    EXPECT_EQ(pool.Untaken(), 10u - kHelpers);
    while (pool.RunOne()) {
    }
    EXPECT_EQ(onCaller.load(), 10u - kHelpers);
    EXPECT_EQ(pool.Untaken(), 0u);
    pool.Extend(12);
    EXPECT_EQ(pool.Untaken(), 2u);
    EXPECT_TRUE(pool.RunOne());
    EXPECT_TRUE(pool.RunOne());
    EXPECT_FALSE(pool.RunOne());
    EXPECT_EQ(onCaller.load(), 12u - kHelpers);
    open = true;
    pool.Wait();
    EXPECT_EQ(pool.Untaken(), 0u);
    EXPECT_FALSE(pool.RunOne());
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(runs[i].load(), 1) << "index " << i;
}

} // namespace
} // namespace hvn
