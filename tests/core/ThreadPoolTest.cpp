#include "core/ThreadPool.h"

#include "core/BucketAllocator.h"
#include "core/Thread.h"

#include "support/LimitedCpus.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace hvn {

// Reaches a pool's queue locks, to hold one as a worker does while it takes a job.
class ThreadPoolTestPeer {
public:
    static std::mutex& QueueMutex(ThreadPool& pool, uint32_t index) { return pool.queues_[index]->mutex; }
};

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

template <typename T>
bool Ready(std::future<T>& future)
{
    return future.wait_for(kPatience) == std::future_status::ready;
}

// Occupies one worker until released; the job is not stealable, so it stays on that worker.
struct Blocker {
    ManualEvent started;
    ManualEvent release;
    std::future<void> done;

    void Occupy(ThreadPool& pool, uint32_t worker)
    {
        done = pool.SubmitTo(worker, [this] {
            started.Set();
            (void)release.WaitFor(kPatience);
        }, Stealable::No, "Blocker");
        ASSERT_TRUE(started.WaitFor(kPatience));
    }

    void Release()
    {
        release.Set();
        ASSERT_TRUE(Ready(done));
    }
};

TEST(ThreadPoolTest, SubmissionsGoToTheQueuesInTurn)
{
    ThreadPool pool;
    pool.Init(4, "RoundRobin");
    Blocker blockers[4];
    for (uint32_t i = 0; i < 4; ++i)
        blockers[i].Occupy(pool, i);

    const size_t expected[5][4] = {
        {1, 0, 0, 0},
        {1, 1, 0, 0},
        {1, 1, 1, 0},
        {1, 1, 1, 1},
        {2, 1, 1, 1},
    };
    std::vector<std::future<int>> results;
    for (int n = 0; n < 5; ++n) {
        results.push_back(pool.Submit([n] { return n * 10; }));
        for (uint32_t q = 0; q < 4; ++q)
            EXPECT_EQ(pool.QueuedJobs(q), expected[n][q]) << "after submission " << n << ", queue " << q;
    }
    for (auto& blocker : blockers)
        blocker.Release();
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(Ready(results[n]));
        EXPECT_EQ(results[n].get(), n * 10);
    }
}

TEST(ThreadPoolTest, IdleWorkerStealsFromBusyWorker)
{
    ThreadPool pool;
    pool.Init(2, "Steal");
    Blocker blocker;
    blocker.Occupy(pool, 0);
    auto stolen = pool.SubmitTo(0, [] { return std::string(GetThreadName()); }, Stealable::Yes, "");
    ASSERT_TRUE(Ready(stolen));
    EXPECT_EQ(stolen.get(), "Steal-1");
    blocker.Release();
}

TEST(ThreadPoolTest, NotStealableJobBehindStealableOnesStaysWithItsOwner)
{
    ThreadPool pool;
    pool.Init(2, "Owner");
    // Both workers are busy while the queue is filled, so nothing is stolen half-way.
    Blocker owner;
    Blocker thief;
    owner.Occupy(pool, 0);
    thief.Occupy(pool, 1);
    auto name = [] { return std::string(GetThreadName()); };
    auto first = pool.SubmitTo(0, name, Stealable::Yes, "");
    auto second = pool.SubmitTo(0, name, Stealable::Yes, "");
    auto last = pool.SubmitTo(0, name, Stealable::No, "");
    thief.Release();
    // The idle worker keeps looking while the owner is busy; give it the chance to go wrong.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.QueuedJobs(0), 3u);
    owner.Release();
    for (auto* future : {&first, &second, &last}) {
        ASSERT_TRUE(Ready(*future));
        EXPECT_EQ(future->get(), "Owner-0");
    }
}

TEST(ThreadPoolTest, SingleWorkerRunsJobsInSubmissionOrder)
{
    ThreadPool pool;
    pool.Init(1, "Single");
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<void>> done;
    for (int n = 0; n < 50; ++n)
        done.push_back(pool.Submit([&, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
        }));
    for (auto& future : done)
        ASSERT_TRUE(Ready(future));
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 50u);
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ(order[n], n);
}

TEST(ThreadPoolTest, ZeroWorkersStillGivesAWorkingPool)
{
    ThreadPool pool;
    pool.Init(0, "Zero");
    EXPECT_EQ(pool.WorkerCount(), 1u);
    auto answer = pool.Submit([] { return 42; });
    ASSERT_TRUE(Ready(answer));
    EXPECT_EQ(answer.get(), 42);
    EXPECT_GE(ThreadPool::SingletonWorkerCount(), 1u);
    EXPECT_GE(ThreadPool::ImmediateWorkerCount(), 2u);
}

TEST(ThreadPoolTest, ShutdownRunsQueuedJobsFirst)
{
    ThreadPool pool;
    pool.Init(2, "Drain");
    Blocker blockers[2];
    blockers[0].Occupy(pool, 0);
    blockers[1].Occupy(pool, 1);
    std::atomic<int> ran{0};
    std::vector<std::future<void>> done;
    for (int n = 0; n < 20; ++n)
        done.push_back(pool.Submit([&] { ran.fetch_add(1); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        blockers[0].release.Set();
        blockers[1].release.Set();
    });
    pool.Shutdown();
    releaser.join();
    EXPECT_EQ(ran.load(), 20);
    for (auto& future : done)
        EXPECT_NO_THROW(future.get());
}

TEST(ThreadPoolTest, SubmittingAfterShutdownGivesBrokenPromise)
{
    ThreadPool pool;
    pool.Init(2, "Stopped");
    pool.Shutdown();
    bool ran = false;
    auto late = pool.Submit([&] { ran = true; });
    ASSERT_TRUE(Ready(late));
    try {
        late.get();
        ADD_FAILURE() << "a dropped job must not report success";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
    EXPECT_FALSE(ran);
}

TEST(ThreadPoolTest, ExceptionOfAJobReachesItsFuture)
{
    ThreadPool pool;
    pool.Init(2, "Throws");
    auto failing = pool.Submit([]() -> int { throw std::runtime_error("job failed"); });
    ASSERT_TRUE(Ready(failing));
    EXPECT_THROW(failing.get(), std::runtime_error);
}

// What a job captured is released before its future is ready: a submitter that waits for the
// future and then tears down what the captures refer to (or ends the process) must not race the
// worker's release of them. The capture looks at the job's own future as it goes.
TEST(ThreadPoolTest, AJobsCapturesAreGoneBeforeItsFutureIsReady)
{
    struct Watcher {
        std::shared_future<int>* future = nullptr;
        std::atomic<int>* verdict = nullptr;
        Watcher(std::shared_future<int>* f, std::atomic<int>* v)
            : future(f)
            , verdict(v)
        {
        }
        Watcher(Watcher&& other) noexcept
            : future(std::exchange(other.future, nullptr))
            , verdict(std::exchange(other.verdict, nullptr))
        {
        }
        Watcher(const Watcher&) = delete;
        ~Watcher()
        {
            if (verdict != nullptr)
                verdict->store(future->wait_for(0s) == std::future_status::ready ? 2 : 1);
        }
    };
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "submitted");
        ThreadPool pool;
        pool.Init(2, "Captures");
        std::shared_future<int> seen;
        std::atomic<int> verdict {0};
        std::atomic<bool> gate {false};
        auto job = [watcher = Watcher(&seen, &verdict), &gate] {
            while (!gate.load())
                std::this_thread::yield();
            return 7;
        };
        std::shared_future<int> future;
        if (deferred) {
            future = pool.SubmitDeferred(std::move(job)).share();
            pool.WakeFor(1);
        } else {
            future = pool.Submit(std::move(job)).share();
        }
        seen = future;
        gate.store(true);
        EXPECT_EQ(future.get(), 7);
        // 1: released while the future was not yet ready.
        EXPECT_EQ(verdict.load(), 1);
    }
}

TEST(ThreadPoolTest, SetAffinityRunsOnEveryWorker)
{
    ThreadPool pool;
    pool.Init(3, "Affinity");
    pool.SetAffinity(ThreadAffinity::Any);
    for (uint32_t q = 0; q < 3; ++q)
        EXPECT_EQ(pool.QueuedJobs(q), 0u);
}

TEST(ThreadPoolTest, ManyJobsFromManySubmittersAllRun)
{
    ThreadPool pool;
    pool.Init(4, "Many");
    std::atomic<int> ran{0};
    std::vector<std::thread> submitters;
    std::vector<std::vector<std::future<void>>> futures(4);
    for (int s = 0; s < 4; ++s)
        submitters.emplace_back([&, s] {
            for (int n = 0; n < 500; ++n)
                futures[s].push_back(pool.Submit([&] { ran.fetch_add(1, std::memory_order_relaxed); }));
        });
    for (auto& submitter : submitters)
        submitter.join();
    for (auto& list : futures)
        for (auto& future : list)
            ASSERT_TRUE(Ready(future));
    EXPECT_EQ(ran.load(), 2000);
}

// A burst queued without waking anyone goes to the queues in turn like Submit's jobs, and one
// WakeFor after it gets every job run by workers that had gone to sleep: for bursts as large as
// the pool (one wake-up of all sleepers) and smaller ones (one per job), round after round.
TEST(ThreadPoolTest, ADeferredBurstGoesToTheQueuesInTurnAndRunsOnceWoken)
{
    {
        ThreadPool pool;
        pool.Init(3, "Deferred");
        Blocker blockers[3];
        for (uint32_t i = 0; i < 3; ++i)
            blockers[i].Occupy(pool, i);
        std::vector<std::future<int>> results;
        for (int n = 0; n < 4; ++n)
            results.push_back(pool.SubmitDeferred([n] { return n + 1; }));
        EXPECT_EQ(pool.QueuedJobs(0), 2u);
        EXPECT_EQ(pool.QueuedJobs(1), 1u);
        EXPECT_EQ(pool.QueuedJobs(2), 1u);
        pool.WakeFor(4);
        for (auto& blocker : blockers)
            blocker.Release();
        for (int n = 0; n < 4; ++n) {
            ASSERT_TRUE(Ready(results[size_t(n)]));
            EXPECT_EQ(results[size_t(n)].get(), n + 1);
        }
    }
    ThreadPool pool;
    pool.Init(4, "Burst");
    std::atomic<int> ran{0};
    int expected = 0;
    for (int round = 0; round < 40; ++round) {
        // Every few rounds the workers are given time to stop watching and sleep.
        if (round % 4 == 0)
            std::this_thread::sleep_for(5ms);
        const uint32_t jobs = round % 2 == 0 ? 4u : 1u + uint32_t(round % 3);
        std::vector<std::future<void>> burst;
        for (uint32_t j = 0; j < jobs; ++j)
            burst.push_back(pool.SubmitDeferred([&] { ran.fetch_add(1, std::memory_order_relaxed); }));
        pool.WakeFor(jobs);
        expected += int(jobs);
        for (auto& future : burst)
            ASSERT_TRUE(Ready(future)) << "round " << round;
    }
    EXPECT_EQ(ran.load(), expected);
    // Waking for no jobs, or with every worker awake, is harmless.
    pool.WakeFor(0);
    pool.WakeFor(8);
}

// A job submitted to the queues in turn, whose queue's lock another thread holds (a worker
// taking a job that lost its processor, say), goes to the next queue whose lock is free, wrapping
// round, instead of waiting for the lock; deferred bursts too.
TEST(ThreadPoolTest, ASubmissionPassesOverAQueueWhoseLockIsHeld)
{
    struct Case {
        std::vector<uint32_t> held;
        bool deferred;
        size_t expected[3];
    };
    const Case cases[] = {
        {{1}, false, {1, 0, 2}},
        {{0, 1}, false, {0, 0, 3}},
        {{2}, false, {2, 1, 0}},
        {{0}, true, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "held from queue " << c.held.front() << ", deferred " << c.deferred);
        ThreadPool pool;
        pool.Init(3, "PassOver");
        Blocker blockers[3];
        for (uint32_t i = 0; i < 3; ++i)
            blockers[i].Occupy(pool, i);
        std::vector<std::future<int>> results;
        {
            std::vector<std::unique_lock<std::mutex>> locks;
            for (uint32_t q : c.held)
                locks.emplace_back(ThreadPoolTestPeer::QueueMutex(pool, q));
            // Submitted from another thread: a submission that waits for a held lock must not
            // hang the test.
            ManualEvent submitted;
            std::thread submitter([&] {
                for (int n = 0; n < 3; ++n)
                    results.push_back(c.deferred ? pool.SubmitDeferred([n] { return n + 1; })
                                                 : pool.Submit([n] { return n + 1; }));
                submitted.Set();
            });
            const bool done = submitted.WaitFor(kPatience);
            locks.clear();
            submitter.join();
            EXPECT_TRUE(done) << "a submission waited for a held queue lock";
        }
        for (uint32_t q = 0; q < 3; ++q)
            EXPECT_EQ(pool.QueuedJobs(q), c.expected[q]) << "queue " << q;
        if (c.deferred)
            pool.WakeFor(3);
        for (auto& blocker : blockers)
            blocker.Release();
        for (int n = 0; n < 3; ++n) {
            ASSERT_TRUE(Ready(results[size_t(n)]));
            EXPECT_EQ(results[size_t(n)].get(), n + 1);
        }
    }
}

// Workers that have gone to sleep are woken by each kind of submission: one job for any worker
// (one of them woken), one for a given worker that only it may take (all woken, so that the owner
// is among them), round after round; a pool whose workers all sleep shuts down.
TEST(ThreadPoolTest, SleepingWorkersWakeForEveryKindOfSubmission)
{
    ThreadPool pool;
    pool.Init(3, "Sleepers");
    for (int round = 0; round < 12; ++round) {
        // Long enough for the workers to stop watching for jobs and sleep.
        std::this_thread::sleep_for(2ms);
        const uint32_t owner = uint32_t(round % 3);
        std::future<std::string> done = round % 2 == 0
            ? pool.Submit([] { return std::string(GetThreadName()); })
            : pool.SubmitTo(owner, [] { return std::string(GetThreadName()); }, Stealable::No, "");
        ASSERT_TRUE(Ready(done)) << "round " << round;
        const std::string name = done.get();
        if (round % 2 == 1) {
            EXPECT_EQ(name, "Sleepers-" + std::to_string(owner)) << "round " << round;
        }
    }
    std::this_thread::sleep_for(2ms);
    pool.Shutdown();
}

TEST(ThreadPoolTest, ADeferredJobAfterShutdownGivesBrokenPromise)
{
    ThreadPool pool;
    pool.Init(2, "DeferredStop");
    pool.Shutdown();
    auto late = pool.SubmitDeferred([] { return 1; });
    pool.WakeFor(1);
    ASSERT_TRUE(Ready(late));
    EXPECT_THROW(late.get(), std::future_error);
}

// A batch runs its job once over each range PartitionWork gives, side by side on the workers,
// and is done only once every range has run; submitted again it runs the new ranges alone.
TEST(ThreadPoolTest, ABatchRunsEachRangeOnceAndFinishesAsOne)
{
    // (workers, total, parts)
    const std::tuple<uint32_t, uint64_t, uint32_t> cases[] = {
        { 4, 7, 0 }, { 8, 2, 0 }, { 3, 100, 0 }, { 4, 10, 2 }, { 1, 5, 0 }, { 4, 0, 0 } };
    for (const auto& [workers, total, parts] : cases) {
        ThreadPool pool;
        pool.Init(workers, "Batch");
        JobBatch batch;
        EXPECT_TRUE(batch.Done()) << "a new batch";
        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<int>> hits(size_t(total) + 1);
            std::atomic<uint32_t> calls { 0 };
            pool.SubmitBatch(batch, total, parts, [&](const WorkRange& range) {
                calls.fetch_add(1);
                for (uint64_t i = range.begin; i < range.end; ++i)
                    hits[size_t(i)].fetch_add(1);
            });
            EXPECT_EQ(batch.Ranges(), pool.PartitionWork(total, parts));
            batch.Wait();
            EXPECT_TRUE(batch.Done());
            EXPECT_FALSE(batch.Dropped());
            EXPECT_EQ(calls.load(), uint32_t(batch.Ranges().size()));
            for (uint64_t i = 0; i < total; ++i)
                EXPECT_EQ(hits[size_t(i)].load(), 1) << "item " << i << " of " << total << " on " << workers;
            EXPECT_EQ(hits[size_t(total)].load(), 0);
        }
    }
}

// While one range is held the batch is not done, however many others have run.
TEST(ThreadPoolTest, ABatchIsNotDoneWhileOneRangeRuns)
{
    ThreadPool pool;
    pool.Init(3, "BatchHeld");
    JobBatch batch;
    ManualEvent held;
    ManualEvent release;
    std::atomic<int> finished { 0 };
    pool.SubmitBatch(batch, 3, 0, [&](const WorkRange& range) {
        if (range.begin == 1) {
            held.Set();
            (void)release.WaitFor(kPatience);
        }
        finished.fetch_add(1);
    });
    ASSERT_TRUE(held.WaitFor(kPatience));
    while (finished.load() < 2)
        std::this_thread::yield();
    EXPECT_FALSE(batch.Done());
    release.Set();
    batch.Wait();
    EXPECT_EQ(finished.load(), 3);
}

// A stopped pool drops a batch's ranges: the batch is done at once and tells so.
TEST(ThreadPoolTest, ABatchAfterShutdownIsDroppedAndDone)
{
    ThreadPool pool;
    pool.Init(2, "BatchStopped");
    pool.Shutdown();
    JobBatch batch;
    std::atomic<int> ran { 0 };
    pool.SubmitBatch(batch, 4, 0, [&](const WorkRange&) { ran.fetch_add(1); });
    EXPECT_TRUE(batch.Done());
    EXPECT_TRUE(batch.Dropped());
    EXPECT_EQ(ran.load(), 0);
}

// A background pool wakes one sleeper per submission and its workers wake each other: every job
// of a burst still runs, round after round with the workers asleep between, and the jobs of a
// burst reach as many workers as there are jobs (each waits for all the others to start).
TEST(ThreadPoolTest, BackgroundWorkersWakeEachOtherForABurst)
{
    ThreadPool pool;
    pool.Init(4, "BurstBg", WorkerPriority::Background);
    for (int round = 0; round < 12; ++round) {
        // Long enough for the workers to stop watching for jobs and sleep.
        std::this_thread::sleep_for(2ms);
        const uint32_t jobs = 1 + uint32_t(round % 4);
        std::atomic<uint32_t> started { 0 };
        std::atomic<uint32_t> together { 0 };
        auto job = [&] {
            started.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (started.load() < jobs && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (started.load() == jobs)
                together.fetch_add(1);
        };
        std::vector<std::future<void>> burst;
        if (round % 2 == 0) {
            for (uint32_t j = 0; j < jobs; ++j)
                burst.push_back(pool.Submit(job));
        } else {
            for (uint32_t j = 0; j < jobs; ++j)
                burst.push_back(pool.SubmitDeferred(job));
            pool.WakeFor(jobs);
        }
        for (auto& future : burst)
            ASSERT_TRUE(Ready(future)) << "round " << round;
        EXPECT_EQ(together.load(), jobs) << "round " << round;
    }
}

TEST(ThreadPoolTest, PartitionWorkCoversTheTotal)
{
    ThreadPool pool;
    pool.Init(4, "Partition");
    struct Case {
        uint64_t total;
        uint32_t parts;
        std::vector<WorkRange> ranges;
    };
    const Case cases[] = {
        {10, 0, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {10, 3, {{0, 4}, {4, 7}, {7, 10}}},
        {10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {10, 9, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {2,  0, {{0, 1}, {1, 2}}},
        {8,  1, {{0, 8}}},
        {0,  0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pool.PartitionWork(c.total, c.parts), c.ranges) << "total " << c.total << ", parts " << c.parts;
}

TEST(ThreadPoolTest, WorkersAreNamedAfterThePool)
{
    ThreadPool pool;
    pool.Init(2, "TPSingleton");
    Blocker blocker;
    blocker.Occupy(pool, 1);
    auto name = pool.SubmitTo(0, [] { return std::string(GetThreadName()); }, Stealable::No, "");
    ASSERT_TRUE(Ready(name));
    EXPECT_EQ(name.get(), "TPSingleton-0");
    // Each worker registers its nine bucket pools before it takes jobs.
    auto pools = pool.SubmitTo(0, [] { return BucketAllocator::ThreadPoolCount(); }, Stealable::No, "");
    ASSERT_TRUE(Ready(pools));
    EXPECT_EQ(pools.get(), 9u);
    blocker.Release();
}

// The class each worker runs in, read by a job on every worker in turn.
std::vector<int> WorkerPolicies(ThreadPool& pool)
{
    std::vector<std::future<int>> asked;
    for (uint32_t i = 0; i < pool.WorkerCount(); ++i)
        asked.push_back(pool.SubmitTo(i, [] { return sched_getscheduler(0); }, Stealable::No, "Policy"));
    std::vector<int> policies;
    for (std::future<int>& policy : asked)
        policies.push_back(Ready(policy) ? policy.get() : -1);
    return policies;
}

TEST(ThreadPoolTest, BackgroundWorkersRunInTheIdleClassAndNormalOnesDoNot)
{
    const int own = sched_getscheduler(0);
    const std::pair<WorkerPriority, int> cases[] = {
        { WorkerPriority::Normal, own },
        { WorkerPriority::Background, SCHED_IDLE },
    };
    for (const auto& [priority, policy] : cases) {
        ThreadPool pool;
        pool.Init(3, "PriorityTP", priority);
        EXPECT_EQ(WorkerPolicies(pool), std::vector<int>(3, policy)) << int(priority);
    }
    // The submitting thread keeps its own class.
    EXPECT_EQ(sched_getscheduler(0), own);
}

// Asked for from several threads at once (the asset workers build meshes too), the process-wide
// background pool is made once, half as large as "TPSingleton" (at least one worker), every
// worker in the idle class.
TEST(ThreadPoolTest, TheBackgroundPoolIsOneIdleClassPoolHalfAsLargeAsTheSingleton)
{
    std::vector<ThreadPool*> seen(6, nullptr);
    {
        std::vector<std::thread> askers;
        for (ThreadPool*& pool : seen)
            askers.emplace_back([&pool] { pool = &ThreadPool::Background(); });
        for (std::thread& asker : askers)
            asker.join();
    }
    for (ThreadPool* pool : seen)
        EXPECT_EQ(pool, seen[0]);
    ThreadPool& background = *seen[0];
    EXPECT_NE(&background, &ThreadPool::Instance());
    EXPECT_EQ(background.WorkerCount(), ThreadPool::BackgroundWorkerCount());
    EXPECT_EQ(ThreadPool::BackgroundWorkerCount(), std::max(1u, ThreadPool::SingletonWorkerCount() / 2));
    EXPECT_EQ(WorkerPolicies(background), std::vector<int>(background.WorkerCount(), SCHED_IDLE));
    auto name = background.SubmitTo(0, [] { return std::string(GetThreadName()); }, Stealable::No, "");
    ASSERT_TRUE(Ready(name));
    EXPECT_EQ(name.get(), "TPBackground-0");
}

// The process-wide pools get one worker per processor the process may use: a client started on
// some of the machine's cores (taskset, a container) does not run a worker for each of them all.
TEST(ThreadPoolTest, TheProcessWidePoolsAreSizedFromTheUsableCoresNotTheMachines)
{
    const std::vector<int> allowed = kiln_test::AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(ThreadPool::SingletonWorkerCount(), uint32_t(allowed.size()));
    uint32_t limited = 0;
    ASSERT_TRUE(kiln_test::RunOnFirstCpus(allowed, 1, [&] { limited = ThreadPool::SingletonWorkerCount(); }));
    EXPECT_EQ(limited, 1u);
    EXPECT_EQ(ThreadPool::BackgroundWorkerCount(), std::max(1u, uint32_t(allowed.size()) / 2));
}

// What the application's shutdown relies on before it frees what jobs reach: once the wait
// returns, every job submitted before it, and every job those jobs submitted, has finished and
// dropped what it captured, while the pool still takes new work.
TEST(ThreadPoolTest, WaitUntilIdleReturnsOnlyOnceQueuedRunningAndChainedJobsHaveFinished)
{
    ThreadPool pool;
    pool.Init(3, "IdleTP");
    constexpr int kJobs = 60;
    std::atomic<int> finished { 0 };
    auto captured = std::make_shared<int>(7);
    for (int i = 0; i < kJobs; ++i) {
        (void)pool.Submit([&pool, &finished, captured, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (i % 10 == 0) {
                (void)pool.Submit([&finished] {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    finished.fetch_add(1, std::memory_order_relaxed);
                });
            }
            finished.fetch_add(1, std::memory_order_relaxed);
        });
    }
    pool.WaitUntilIdle();
    EXPECT_EQ(finished.load(std::memory_order_relaxed), kJobs + kJobs / 10);
    EXPECT_EQ(captured.use_count(), 1);

    // An idle pool answers at once and still runs jobs afterwards.
    pool.WaitUntilIdle();
    EXPECT_EQ(pool.Submit([] { return 5; }).get(), 5);
    pool.Shutdown();
}

// Captured by a job: the worker destroys it as it drops the finished job, after the submitter has
// seen the result. Its destruction waits for `go` and then lingers, so that whoever ends the
// pool meanwhile must have waited for the worker to get this far; `done` records that it did.
struct SlowRelease {
    std::atomic<bool>* go;
    std::atomic<bool>* done;
    // Said on stderr once done, for a process whose memory is gone when it is checked.
    const char* note = nullptr;
    bool owner = true;

    SlowRelease(std::atomic<bool>& goFlag, std::atomic<bool>& doneFlag, const char* doneNote = nullptr)
        : go(&goFlag), done(&doneFlag), note(doneNote) { }
    SlowRelease(SlowRelease&& other) noexcept : go(other.go), done(other.done), note(other.note) { other.owner = false; }
    SlowRelease(const SlowRelease&) = delete;
    SlowRelease& operator=(const SlowRelease&) = delete;
    SlowRelease& operator=(SlowRelease&&) = delete;
    ~SlowRelease()
    {
        if (!owner)
            return;
        while (!go->load(std::memory_order_acquire))
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms);
        done->store(true, std::memory_order_release);
        if (note)
            std::fputs(note, stderr);
    }
};

// Submits a job whose capture the worker itself destroys: the job waits until the submitter has
// dropped its future, so the worker holds the last reference to the job's state. Returns once
// the job's body has run; the worker is then between that job and its next one.
void SubmitReleasedByTheWorker(ThreadPool& pool, SlowRelease capture)
{
    ManualEvent dropped;
    ManualEvent ran;
    auto result = pool.Submit([&dropped, &ran, capture = std::move(capture)] {
        (void)dropped.WaitFor(kPatience);
        ran.Set();
    });
    result = {};
    dropped.Set();
    ASSERT_TRUE(ran.WaitFor(kPatience));
}

TEST(ThreadPoolTest, DestroyingAPoolWaitsForAWorkerStillReleasingItsLastJob)
{
    std::atomic<bool> go { true };
    std::atomic<bool> released { false };
    auto pool = std::make_unique<ThreadPool>();
    pool->Init(2, "BetweenTP");
    SubmitReleasedByTheWorker(*pool, SlowRelease(go, released));
    pool.reset();
    EXPECT_TRUE(released.load(std::memory_order_acquire));
}

std::atomic<bool> g_exitReleaseArmed { false };
std::atomic<bool> g_exitBegun { false };
std::atomic<bool> g_exitReleaseDone { false };

// The last exit handler but the sanitizers' own: registered before the bucket allocator's static
// initialiser runs, it runs after every handler that allocator or anything later registers. Only
// here does the lingering job's release start, and the exit waits for it: the worker releases
// into the process pools after everything else the exit does has been done to them.
void ReleaseTheJobAtTheEndOfTheExit()
{
    if (!g_exitReleaseArmed.load(std::memory_order_acquire))
        return;
    g_exitBegun.store(true, std::memory_order_release);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!g_exitReleaseDone.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // The job's storage is handed back after its captures are gone and before the worker counts
    // itself idle again.
    if (g_exitReleaseDone.load(std::memory_order_acquire))
        ThreadPool::Instance().WaitUntilIdle();
}

__attribute__((constructor(101))) void RegisterReleaseAtTheEndOfTheExit()
{
    std::atexit(&ReleaseTheJobAtTheEndOfTheExit);
}

// The process-wide pool is left alive, as a failed start or a test program leaves it, and the
// process exits right after a job's result is in. The job itself lives in the shared bucket
// pools; the worker frees it while the exit is under way, here at its very end. Pools destroyed
// by the exit took that release as a write into freed memory (or a free of a pointer no heap
// block starts at).
[[noreturn]] void ExitWhileAWorkerReleasesAJob()
{
    (void)BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::Main);
    ThreadPool& pool = ThreadPool::Instance();
    g_exitReleaseArmed.store(true, std::memory_order_release);
    SubmitReleasedByTheWorker(pool, SlowRelease(g_exitBegun, g_exitReleaseDone, "job released at the end of the exit\n"));
    std::exit(0);
}

TEST(ThreadPoolDeathTest, HeapUseAfterFreeWhenTheProcessExitsWhileAWorkerReleasesAJob)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileAWorkerReleasesAJob(), ::testing::ExitedWithCode(0), "job released at the end of the exit");
}

} // namespace
} // namespace hvn
