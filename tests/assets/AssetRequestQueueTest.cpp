#include "assets/AssetRequestQueue.h"

#include "assets/TestKinds.h"
#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "core/PeriodicYield.h"
#include "core/PooledShared.h"
#include "core/Thread.h"
#include "support/LimitedCpus.h"
#include "support/ThreadSwitches.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using test::Destructions;
using test::JobScript;
using test::PayloadRequest;
using test::ScriptedRequest;
using test::TestData;
using test::TestPayload;
using test::WaitFor;

using State = AssetRequestState;

SharedPtr<ScriptedRequest> NewRequest(int32_t priority, JobScript* script)
{
    return MakeHeapShared<ScriptedRequest>(priority, script);
}

std::unique_ptr<AssetRequestQueue> NewQueue(int32_t workers)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, workers);
    EXPECT_NE(queue, nullptr);
    return queue;
}

TEST(AssetRequestQueue, ARequestWalksThroughEveryStateInOrder)
{
    // Without workers, the main thread runs the job only when told to, so every state is seen.
    auto queue = NewQueue(0);
    JobScript script;
    auto request = NewRequest(100, &script);
    std::vector<State> states {request->State()};
    EXPECT_EQ(request->Id(), -1);
    EXPECT_EQ(request->Failure(), AssetFailure::Unset);

    queue->Push(request);
    states.push_back(request->State());
    queue->Update();
    states.push_back(request->State());
    queue->SetMainThreadSteps(1);
    queue->Update();
    states.push_back(request->State());
    queue->Update();
    states.push_back(request->State());

    EXPECT_EQ(states, (std::vector<State> {State::New, State::Queued, State::JobQueued, State::JobDone, State::Finished}));
    // Process in state 1, CreateJob in state 2, Finish in state 5.
    EXPECT_EQ(request->statesSeen, (std::vector<State> {State::Queued, State::InputReady, State::JobDone}));
    EXPECT_TRUE(script.sawInput.load());
    EXPECT_EQ(request->Failure(), AssetFailure::None);
    ASSERT_TRUE(request->Result());
    EXPECT_EQ(static_cast<TestData*>(request->Result().Get())->value, 42);
    EXPECT_EQ(queue->Count(), 0u);
}

TEST(AssetRequestQueue, WorkersRunJobsToTheEnd)
{
    auto queue = NewQueue(AssetRequestQueue::kDefaultWorkerCount);
    std::vector<std::unique_ptr<JobScript>> scripts;
    std::vector<SharedPtr<ScriptedRequest>> requests;
    for (int32_t i = 0; i < 20; ++i) {
        scripts.push_back(std::make_unique<JobScript>());
        scripts.back()->pendingSteps = 2;
        requests.push_back(NewRequest(i % 3, scripts.back().get()));
        requests.back()->inputValue = i;
        queue->Push(requests.back());
    }
    ASSERT_TRUE(WaitFor([&] {
        queue->Update();
        return queue->Count() == 0;
    }));
    for (int32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(requests[i]->State(), State::Finished);
        ASSERT_TRUE(requests[i]->Result());
        EXPECT_EQ(static_cast<TestData*>(requests[i]->Result().Get())->value, i + 1);
        EXPECT_EQ(scripts[i]->executed.load(), 3);
    }
}

// Workers with nothing to do wait for the next job: each request pushed after they have gone
// idle is run by one of them, round after round, and a queue whose workers all wait stops.
TEST(AssetRequestQueue, IdleWorkersWakeForEachJob)
{
    auto queue = NewQueue(2);
    for (int32_t round = 0; round < 8; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        JobScript script;
        SharedPtr<ScriptedRequest> request = NewRequest(0, &script);
        request->inputValue = round;
        queue->Push(request);
        ASSERT_TRUE(WaitFor([&] {
            queue->Update();
            return request->State() == State::Finished;
        })) << "round " << round;
        ASSERT_TRUE(request->Result()) << "round " << round;
        EXPECT_EQ(static_cast<TestData*>(request->Result().Get())->value, round + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    queue.reset();
}

// A job gives its worker's processor up while it runs, so that a frame thread woken behind it
// does not wait for the worker's whole time slice; a worker waiting for work does not.
TEST(AssetRequestQueue, WorkersYieldTheirProcessorWhileAJobRuns)
{
    auto queue = NewQueue(1);
    std::atomic<uint64_t> yieldsInJob {0};
    JobScript script;
    script.work = [&] {
        const uint64_t before = PeriodicYield::YieldsOnThisThread();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        volatile uint64_t sink = 0;
        while (PeriodicYield::YieldsOnThisThread() - before < 3 && std::chrono::steady_clock::now() < deadline)
            sink = sink + 1;
        yieldsInJob.store(PeriodicYield::YieldsOnThisThread() - before, std::memory_order_release);
    };
    SharedPtr<ScriptedRequest> request = NewRequest(0, &script);
    queue->Push(request);
    ASSERT_TRUE(WaitFor([&] {
        queue->Update();
        return request->State() == State::Finished;
    }));
    EXPECT_GE(yieldsInJob.load(std::memory_order_acquire), 3u);
    // The main thread, which runs no job, never yields for the workers' timers.
    EXPECT_EQ(PeriodicYield::YieldsOnThisThread(), 0u);
}

using kiln_test::VoluntarySwitchesOf;

// A worker that has run a job and gone back to waiting has its timer stopped: the timer's
// signals would otherwise wake it every interval for nothing.
TEST(AssetRequestQueue, AnIdleWorkerIsNotWokenByItsTimer)
{
    auto queue = NewQueue(1);
    JobScript script;
    script.work = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    SharedPtr<ScriptedRequest> request = NewRequest(0, &script);
    queue->Push(request);
    ASSERT_TRUE(WaitFor([&] {
        queue->Update();
        return request->State() == State::Finished;
    }));
    // Settled: the worker has handed the item back and sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long before = VoluntarySwitchesOf("AssetWorker-0");
    ASSERT_GE(before, 0);
    // A hundred of the timer's intervals.
    std::this_thread::sleep_for(100 * PeriodicYield::kDefaultInterval);
    EXPECT_LT(VoluntarySwitchesOf("AssetWorker-0") - before, 5);
}

TEST(AssetRequestQueue, WorkerThreadsAreNamedForTheKernelToo)
{
    auto queue = NewQueue(AssetRequestQueue::kDefaultWorkerCount);
    std::set<std::string> expected;
    for (int32_t i = 0; i < 6; ++i)
        expected.insert("AssetWorker-" + std::to_string(i));
    auto names = [] {
        std::set<std::string> found;
        DIR* tasks = opendir("/proc/self/task");
        while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name.rfind("AssetWorker-", 0) == 0)
                found.insert(name);
        }
        if (tasks)
            closedir(tasks);
        return found;
    };
    EXPECT_TRUE(WaitFor([&] { return names() == expected; }));
    EXPECT_EQ(names(), expected);
}

// Half the usable processors run jobs at once, one at least and six at most: the frame's own
// threads keep the other half.
TEST(AssetRequestQueue, TheRunningWorkersFollowTheUsableCores)
{
    const std::pair<uint32_t, int32_t> cases[] = {
        { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 5, 2 }, { 7, 3 }, { 11, 5 }, { 12, 6 }, { 15, 6 }, { 64, 6 },
    };
    for (const auto& [cores, running] : cases)
        EXPECT_EQ(AssetRequestQueue::RunningWorkersFor(cores), running) << cores << " cores";
}

// Created without a count, the queue starts six workers of which as many run at once as the
// processors the creating thread may use allow, not six on any machine; an explicit count runs
// all of its workers unless told otherwise.
TEST(AssetRequestQueue, ADefaultQueueRunsTheWorkersItsUsableCoresAllow)
{
    const std::vector<int> allowed = kiln_test::AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    // Up to four of the process's processors: one or two running workers where six ran before.
    const size_t limit = std::min<size_t>(4, allowed.size());
    std::pair<int32_t, int32_t> byDefault { -1, -1 };
    std::pair<int32_t, int32_t> explicitCount { -1, -1 };
    std::pair<int32_t, int32_t> explicitRunning { -1, -1 };
    ASSERT_TRUE(kiln_test::RunOnFirstCpus(allowed, limit, [&] {
        if (auto queue = AssetRequestQueue::Create(nullptr, nullptr))
            byDefault = { queue->WorkerCount(), queue->RunningLimit() };
        if (auto queue = AssetRequestQueue::Create(nullptr, nullptr, 5))
            explicitCount = { queue->WorkerCount(), queue->RunningLimit() };
        if (auto queue = AssetRequestQueue::Create(nullptr, nullptr, 5, 3))
            explicitRunning = { queue->WorkerCount(), queue->RunningLimit() };
    }));
    EXPECT_EQ(byDefault.first, AssetRequestQueue::kDefaultWorkerCount);
    EXPECT_EQ(byDefault.second, AssetRequestQueue::RunningWorkersFor(uint32_t(limit)));
    EXPECT_LE(byDefault.second, 2);
    EXPECT_EQ(explicitCount, std::make_pair(5, 5));
    EXPECT_EQ(explicitRunning, std::make_pair(5, 3));
    const std::pair<int32_t, int32_t> refused[] = {
        { -2, 0 }, { AssetRequestQueue::kMaxWorkerCount + 1, 0 }, { 2, 3 }, { 2, -1 }, { 0, 1 },
    };
    for (const auto& [workers, running] : refused)
        EXPECT_EQ(AssetRequestQueue::Create(nullptr, nullptr, workers, running), nullptr) << workers << " " << running;
}

// Jobs that each wait to be let go, recording how many run together.
struct HeldJobs {
    std::atomic<int32_t> running {0};
    std::atomic<int32_t> most {0};
    std::atomic<bool> released {false};
    void Run()
    {
        const int32_t now = running.fetch_add(1) + 1;
        int32_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        WaitFor([&] { return released.load(); });
        running.fetch_sub(1);
    }
};

TEST(AssetRequestQueue, NoMoreJobsRunAtOnceThanTheRunningLimit)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, 4, 2);
    ASSERT_TRUE(queue);
    HeldJobs held;
    std::vector<std::unique_ptr<JobScript>> scripts;
    std::vector<SharedPtr<ScriptedRequest>> requests;
    for (int32_t i = 0; i < 6; ++i) {
        scripts.push_back(std::make_unique<JobScript>());
        scripts.back()->work = [&held] { held.Run(); };
        requests.push_back(NewRequest(0, scripts.back().get()));
        queue->Push(requests.back());
    }
    queue->Update();
    ASSERT_TRUE(WaitFor([&] { return held.running.load() == 2; }));
    // Two idle workers and four queued jobs: none of them starts while the two are held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(held.running.load(), 2);
    held.released.store(true);
    ASSERT_TRUE(WaitFor([&] {
        queue->Update();
        return queue->Count() == 0;
    }));
    EXPECT_EQ(held.most.load(), 2);
    for (const auto& request : requests)
        EXPECT_EQ(request->Failure(), AssetFailure::None);
}

// A job blocked on other threads' work (a build waiting for its bake) gives its worker's turn to
// a queued job, and takes a turn again before it goes on: with one turn, the second job runs
// while the first waits for it, and the first then finishes.
TEST(AssetRequestQueue, AJobInABlockingWaitHandsItsTurnOn)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, 2, 1);
    ASSERT_TRUE(queue);
    std::atomic<bool> secondRan {false};
    std::atomic<bool> firstSawSecond {false};
    std::atomic<int32_t> running {0};
    std::atomic<int32_t> most {0};
    auto count = [&](int32_t step) {
        const int32_t now = running.fetch_add(step) + step;
        int32_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    };
    JobScript first;
    first.work = [&] {
        count(1);
        {
            BlockingWait waiting;
            count(-1);
            firstSawSecond.store(WaitFor([&] { return secondRan.load(); }, std::chrono::seconds(10)));
        }
        count(1);
        count(-1);
    };
    JobScript second;
    second.work = [&] {
        count(1);
        secondRan.store(true);
        count(-1);
    };
    auto a = NewRequest(1, &first);
    auto b = NewRequest(0, &second);
    queue->Push(a);
    queue->Push(b);
    ASSERT_TRUE(WaitFor([&] {
        queue->Update();
        return queue->Count() == 0;
    }));
    EXPECT_TRUE(firstSawSecond.load());
    EXPECT_EQ(a->Failure(), AssetFailure::None);
    EXPECT_EQ(b->Failure(), AssetFailure::None);
    // The turn came back before the first job went on: never two running at once.
    EXPECT_EQ(most.load(), 1);
}

TEST(AssetRequestQueue, AFullQueueRefusesOrEvictsByPriority)
{
    struct Case {
        const char* name;
        int32_t priority;
        bool accepted;
    };
    const Case cases[] = {
        {"same priority as the lowest: refused", 4096, false},
        {"lower than the lowest: refused",       100,  false},
        {"higher: evicts the newest lowest",     16384, true},
        {"one above the lowest: evicts",         4097, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto queue = NewQueue(0);
        JobScript script;
        std::vector<SharedPtr<ScriptedRequest>> queued;
        for (uint64_t i = 0; i < AssetRequestQueue::kDefaultLimit; ++i) {
            queued.push_back(NewRequest(4096, &script));
            queue->Push(queued.back());
        }
        ASSERT_EQ(queue->Count(), 256u);
        EXPECT_FALSE(queue->HasRoom(4096));
        EXPECT_TRUE(queue->HasRoom(4097));

        auto pushed = NewRequest(test.priority, &script);
        queue->Push(pushed);
        EXPECT_EQ(queue->Count(), 256u);
        EXPECT_EQ(pushed->IsCancelled(), !test.accepted);
        if (test.accepted) {
            EXPECT_GE(pushed->Id(), 0);
            EXPECT_EQ(pushed->State(), State::Queued);
            EXPECT_TRUE(queued.back()->IsCancelled());
            for (size_t i = 0; i + 1 < queued.size(); ++i)
                ASSERT_FALSE(queued[i]->IsCancelled());
            // The cancelled one leaves the queue and the new one is served first.
            queue->Update();
            EXPECT_EQ(pushed->processCalls, 1);
            EXPECT_EQ(queued.back()->processCalls, 0);
        } else {
            EXPECT_EQ(pushed->Id(), -1);
            EXPECT_EQ(pushed->State(), State::New);
            for (const auto& request : queued)
                ASSERT_FALSE(request->IsCancelled());
        }
    }
}

TEST(AssetRequestQueue, RequestsAreServedByPriorityThenPushOrder)
{
    auto queue = NewQueue(0);
    EXPECT_TRUE(queue->HasRoom(-5));
    JobScript script;
    std::vector<int32_t> processed;
    std::vector<SharedPtr<ScriptedRequest>> requests;
    const int32_t priorities[] = {5, 9, 5, 1, 9, 5};
    for (int32_t i = 0; i < 6; ++i) {
        requests.push_back(NewRequest(priorities[i], &script));
        requests.back()->inputValue = i;
        requests.back()->processLog = &processed;
        requests.back()->processPending = 1;
        queue->Push(requests.back());
    }
    EXPECT_TRUE(queue->HasRoom(-5));
    queue->Update();
    EXPECT_EQ(processed, (std::vector<int32_t> {1, 4, 0, 2, 5, 3}));
    EXPECT_EQ(queue->Count(), 6u);
}

TEST(AssetRequestQueue, IdsWrapAfter65535)
{
    auto queue = NewQueue(0);
    JobScript script;
    auto first = NewRequest(1, &script);
    first->processStatus = ArchiveStatus::NotFound;
    queue->Push(first);
    int32_t firstId = first->Id();
    ASSERT_GE(firstId, 0);
    ASSERT_LE(firstId, 65535);
    int32_t lastId = -1;
    for (int32_t i = 1; i <= 65536; ++i) {
        if (queue->Count() == queue->Limit())
            queue->Update();
        auto request = NewRequest(1, &script);
        request->processStatus = ArchiveStatus::NotFound;
        queue->Push(request);
        ASSERT_EQ(request->Id(), (firstId + i) % 65536);
        lastId = request->Id();
    }
    // The 65537th push since the first one gets the first one's id again.
    EXPECT_EQ(lastId, firstId);
}

TEST(AssetRequestQueue, FailedInputsEndInOneUpdateWithoutAJob)
{
    struct Case {
        const char* name;
        ArchiveStatus status;
        bool emptyInput;
        AssetFailure failure;
    };
    const Case cases[] = {
        {"not found",            ArchiveStatus::NotFound, false, AssetFailure::NotFound},
        {"ready without input",  ArchiveStatus::Ready,    true,  AssetFailure::NoData},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto queue = NewQueue(0);
        JobScript script;
        auto request = NewRequest(7, &script);
        request->processStatus = test.status;
        request->emptyInput = test.emptyInput;
        queue->Push(request);
        queue->Update();
        EXPECT_EQ(request->State(), State::Finished);
        EXPECT_EQ(request->Failure(), test.failure);
        EXPECT_FALSE(request->Result());
        EXPECT_EQ(request->createJobCalls, 0);
        EXPECT_EQ(request->finishCalls, 0);
        EXPECT_EQ(queue->Count(), 0u);
    }
}

TEST(AssetRequestQueue, AProcessBudgetSpreadsTheQueuedRequestsOverUpdates)
{
    // Each Process keeps the thread busy 2 ms. Without a budget one Update processes all four;
    // with 1 ms, each Update processes one, in queue order, and still finishes a request whose
    // job is done; a budget above their sum processes all four again.
    struct Case {
        const char* name;
        std::chrono::microseconds budget;
        std::vector<size_t> processedAfterEachUpdate;
    };
    const Case cases[] = {
        {"no budget",       std::chrono::microseconds(0),        {4, 4}},
        {"1 ms",            std::chrono::microseconds(1000),     {1, 2, 3, 4}},
        {"more than all",   std::chrono::microseconds(60000000), {4, 4}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto queue = NewQueue(0);
        queue->SetProcessBudget(test.budget);
        EXPECT_EQ(queue->ProcessBudget(), test.budget);
        queue->SetMainThreadSteps(1);
        std::vector<std::unique_ptr<JobScript>> scripts;
        std::vector<SharedPtr<ScriptedRequest>> requests;
        std::vector<int32_t> order;
        for (int32_t i = 0; i < 4; ++i) {
            scripts.push_back(std::make_unique<JobScript>());
            requests.push_back(NewRequest(10 - i, scripts.back().get()));
            requests.back()->processBusy = std::chrono::microseconds(2000);
            requests.back()->inputValue = i;
            requests.back()->processLog = &order;
            queue->Push(requests.back());
        }
        for (size_t update = 0; update < test.processedAfterEachUpdate.size(); ++update) {
            queue->Update();
            size_t processed = 0;
            for (const auto& request : requests)
                processed += request->processCalls > 0 ? 1 : 0;
            EXPECT_EQ(processed, test.processedAfterEachUpdate[update]) << "after update " << update;
            for (const auto& request : requests)
                EXPECT_LE(request->processCalls, 1);
        }
        EXPECT_EQ(order, (std::vector<int32_t> {0, 1, 2, 3}));
        // The first request's job ran in the first Update's main-thread steps; it was finished in a
        // later Update even when that Update's budget went to another request's Process.
        EXPECT_EQ(requests[0]->State(), State::Finished);
        ASSERT_TRUE(WaitFor([&] {
            queue->Update();
            return queue->Count() == 0;
        }));
        for (const auto& request : requests) {
            EXPECT_EQ(request->State(), State::Finished);
            EXPECT_EQ(request->Failure(), AssetFailure::None);
        }
    }
}

TEST(AssetRequestQueue, ABudgetThatFollowsTheFrameTakesItsShareOfTheMedianFrame)
{
    // On a test clock, each Process takes 100 us and the frame around the Updates 10 ms (one frame
    // of 100 ms among them). The first Update has no frame to follow and makes one Process; after
    // it the budget is the share of the median frame, the queue's own Process time left out of
    // the frame, at most the process budget, and never less than one Process.
    using Clock = AssetRequestQueue::Clock;
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        int32_t share;
        microseconds cap;
        microseconds frame;
        microseconds budget;
        int32_t processedLater;
    };
    const Case cases[] = {
        {"10 % of 10 ms",              10, microseconds(0),    microseconds(10000), microseconds(1000), 10},
        {"capped at 500 us",           10, microseconds(500),  microseconds(10000), microseconds(500),  5},
        {"10 % of 0.5 ms: one",        10, microseconds(0),    microseconds(500),   microseconds(50),   1},
        {"25 % of 2 ms",               25, microseconds(1000), microseconds(2000),  microseconds(500),  5},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Clock::time_point now {};
        auto queue = NewQueue(0);
        queue->SetClock([&now] { return now; });
        queue->SetFrameShare(test.share);
        queue->SetProcessBudget(test.cap);
        JobScript script;
        std::vector<SharedPtr<ScriptedRequest>> requests;
        for (int32_t i = 0; i < 200; ++i) {
            requests.push_back(NewRequest(5, &script));
            // Pending for ever: every Update has the whole queue to process.
            requests.back()->processStatus = ArchiveStatus::Pending;
            requests.back()->onProcess = [&now] { now += microseconds(100); };
            queue->Push(requests.back());
        }
        auto processCalls = [&] {
            int32_t calls = 0;
            for (const auto& request : requests)
                calls += request->processCalls;
            return calls;
        };
        queue->Update();
        EXPECT_EQ(queue->UpdateBudget(), Clock::duration::zero());
        EXPECT_EQ(processCalls(), 1);
        for (int32_t frame = 0; frame < 6; ++frame) {
            now += frame == 3 ? microseconds(100000) : test.frame;
            const int32_t before = processCalls();
            queue->Update();
            EXPECT_EQ(queue->UpdateBudget(), Clock::duration(test.budget)) << "frame " << frame;
            EXPECT_EQ(processCalls() - before, test.processedLater) << "frame " << frame;
        }
    }
}

TEST(AssetRequestQueue, ABudgetSpreadsTheFinishesOverUpdatesAndMakesOneAtLeast)
{
    // Four jobs done at once, each Finish 400 us on a test clock, a budget of 1 ms (10 % of 10 ms
    // frames): two Finishes fit an Update. A Finish longer than the budget is still made, one an
    // Update.
    using Clock = AssetRequestQueue::Clock;
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        microseconds finish;
        std::vector<int32_t> finishedAfterEachUpdate;
    };
    const Case cases[] = {
        {"400 us each",  microseconds(400),  {0, 2, 4}},
        {"3 ms each",    microseconds(3000), {0, 1, 2, 3, 4}},
        {"none",         microseconds(0),    {0, 4}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Clock::time_point now {};
        auto queue = NewQueue(0);
        queue->SetClock([&now] { return now; });
        queue->SetFrameShare(10);
        queue->SetProcessBudget(AssetRequestQueue::kFrameProcessBudget);
        // Two frames before the requests come: the budget has a median to follow.
        queue->Update();
        now += microseconds(10000);
        queue->Update();
        ASSERT_EQ(queue->UpdateBudget(), Clock::duration(microseconds(1000)));
        queue->SetMainThreadSteps(1);
        std::vector<std::unique_ptr<JobScript>> scripts;
        std::vector<SharedPtr<ScriptedRequest>> requests;
        for (int32_t i = 0; i < 4; ++i) {
            scripts.push_back(std::make_unique<JobScript>());
            requests.push_back(NewRequest(5, scripts.back().get()));
            requests.back()->onFinish = [&now, &test] { now += test.finish; };
            queue->Push(requests.back());
        }
        for (size_t update = 0; update < test.finishedAfterEachUpdate.size(); ++update) {
            now += microseconds(10000);
            queue->Update();
            int32_t finished = 0;
            for (const auto& request : requests)
                finished += request->State() == State::Finished ? 1 : 0;
            EXPECT_EQ(finished, test.finishedAfterEachUpdate[update]) << "after update " << update;
        }
        for (const auto& request : requests) {
            EXPECT_EQ(request->finishCalls, 1);
            EXPECT_EQ(request->Failure(), AssetFailure::None);
        }
        EXPECT_EQ(queue->Count(), 0u);
    }
}

TEST(AssetRequestQueue, UnderABudgetARequestsSlicesFollowEachOtherUntilTheBudgetIsSpent)
{
    // Four requests, each with five slices of main-thread work before its Ready call, each call
    // `slice` long on a test clock; frames of 10 ms give a budget of 1 ms. The first Update has
    // no frame to follow and makes one call. Later ones go on with the same request while one
    // more call fits, then with the next; a slice longer than the budget still goes, one an
    // Update. Without a budget nobody is asked for slices and every request is done in one call.
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        bool budgeted;
        microseconds slice;
        std::vector<std::vector<int32_t>> callsAfterEachUpdate;
    };
    const Case cases[] = {
        {"no budget",             false, microseconds(100),  {{1, 1, 1, 1}}},
        {"100 us slices, 1 ms",   true,  microseconds(100),  {{1, 0, 0, 0}, {6, 5, 0, 0}, {6, 6, 6, 3}, {6, 6, 6, 6}}},
        {"3 ms slices, 1 ms",     true,  microseconds(3000), {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        AssetRequestQueue::Clock::time_point now {};
        auto queue = NewQueue(0);
        queue->SetClock([&now] { return now; });
        if (test.budgeted) {
            queue->SetFrameShare(10);
            queue->SetProcessBudget(AssetRequestQueue::kFrameProcessBudget);
        }
        JobScript script;
        std::vector<SharedPtr<ScriptedRequest>> requests;
        for (int32_t i = 0; i < 4; ++i) {
            requests.push_back(NewRequest(5, &script));
            requests.back()->slices = 5;
            requests.back()->onProcess = [&now, &test] { now += test.slice; };
            queue->Push(requests.back());
        }
        for (size_t update = 0; update < test.callsAfterEachUpdate.size(); ++update) {
            queue->Update();
            now += std::chrono::milliseconds(10);
            std::vector<int32_t> calls;
            for (const auto& request : requests)
                calls.push_back(request->processCalls);
            EXPECT_EQ(calls, test.callsAfterEachUpdate[update]) << "after update " << update;
        }
        // A request whose calls are all made has its job; one still in slices has none. Only a
        // budgeted queue asked for slices.
        for (const auto& request : requests) {
            const bool done = request->processCalls == (test.budgeted ? 6 : 1);
            EXPECT_EQ(request->createJobCalls, done ? 1 : 0);
            EXPECT_EQ(request->ProcessInSlices(), test.budgeted && request->processCalls > 0);
        }
    }
}

TEST(AssetRequestQueue, JobOutcomesDecideFailureAndFinish)
{
    struct Case {
        const char* name;
        int32_t pendingSteps;
        ArchiveStatus finalStatus;
        bool output;
        int32_t executions;
        AssetFailure failure;
        int32_t finishCalls;
    };
    const Case cases[] = {
        {"ready at once",                 0, ArchiveStatus::Ready,    true,  1, AssetFailure::None,     1},
        {"pending three times",           3, ArchiveStatus::Ready,    true,  4, AssetFailure::None,     1},
        {"ready with an empty output",    0, ArchiveStatus::Ready,    false, 1, AssetFailure::NoData,   0},
        {"not found after one pending",   1, ArchiveStatus::NotFound, false, 2, AssetFailure::NotFound, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto queue = NewQueue(0);
        queue->SetMainThreadSteps(1);
        JobScript script;
        script.pendingSteps = test.pendingSteps;
        script.finalStatus = test.finalStatus;
        script.produceOutput = test.output;
        auto request = NewRequest(3, &script);
        queue->Push(request);
        for (int32_t tick = 0; tick < 10 && request->State() != State::Finished; ++tick)
            queue->Update();
        EXPECT_EQ(request->State(), State::Finished);
        EXPECT_EQ(script.executed.load(), test.executions);
        EXPECT_EQ(request->Failure(), test.failure);
        EXPECT_EQ(request->finishCalls, test.finishCalls);
        EXPECT_EQ(bool(request->Result()), test.failure == AssetFailure::None);
        // The job lets go of its work buffers once, after its last step, whatever the outcome.
        EXPECT_EQ(script.released.load(), 1);
        EXPECT_EQ(script.stepsAtRelease.load(), test.executions);
    }
}

TEST(AssetRequestQueue, APendingJobGoesToTheEndOfTheWaitList)
{
    auto queue = NewQueue(0);
    std::vector<int32_t> order;
    JobScript slow;
    slow.pendingSteps = 3;
    slow.work = [&] { order.push_back(1); };
    JobScript quick;
    quick.work = [&] { order.push_back(2); };
    auto a = NewRequest(5, &slow);
    auto b = NewRequest(5, &quick);
    queue->Push(a);
    queue->Push(b);
    queue->Update(); // both jobs queued, a first
    queue->SetMainThreadSteps(1);
    queue->Update();
    // a runs, goes back behind b; b runs and is done; a runs three more times within the batch.
    EXPECT_EQ(order, (std::vector<int32_t> {1, 2, 1, 1, 1}));
}

TEST(AssetRequestQueue, ARequestCancelledWhileItsJobWaitsIsNeverExecuted)
{
    auto queue = NewQueue(0);
    JobScript script;
    auto request = NewRequest(5, &script);
    queue->Push(request);
    queue->Update();
    ASSERT_EQ(request->State(), State::JobQueued);
    request->Cancel();
    queue->SetMainThreadSteps(1);
    queue->Update();
    EXPECT_EQ(queue->Count(), 0u);
    EXPECT_EQ(script.executed.load(), 0);
    EXPECT_FALSE(script.sawInput.load());
    EXPECT_EQ(request->State(), State::JobQueued);
}

TEST(AssetRequestQueue, EveryRequestAndJobIsDestroyedOnTheMainThread)
{
    Destructions().Reset();
    auto queue = NewQueue(AssetRequestQueue::kDefaultWorkerCount);
    JobScript script;
    script.pendingSteps = 1;
    constexpr int32_t kRequests = 200;
    for (int32_t i = 0; i < kRequests; ++i) {
        auto request = NewRequest(i % 4, &script);
        queue->Push(request);
        // Some requesters give up on their request while it is being built.
        if (i % 5 == 0) {
            queue->Update();
            request->Cancel();
        }
    }
    // Requests and jobs: every one is destroyed, all on this thread.
    ASSERT_TRUE(WaitFor([&] {
        queue->Update();
        return queue->Count() == 0 && Destructions().destroyed.load() >= kRequests;
    }));
    queue.reset();
    EXPECT_GE(Destructions().destroyed.load(), kRequests);
    EXPECT_EQ(Destructions().elsewhere.load(), 0);
}

TEST(AssetRequestQueue, ShutdownWithJobsInFlightJoinsTheWorkers)
{
    auto queue = NewQueue(AssetRequestQueue::kDefaultWorkerCount);
    JobScript script;
    script.pendingSteps = 1 << 30; // never finishes on its own
    script.work = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    for (int32_t i = 0; i < 50; ++i)
        queue->Push(NewRequest(1, &script));
    queue->Update();
    ASSERT_TRUE(WaitFor([&] { return script.executed.load() > 100; }));

    std::atomic<bool> done {false};
    std::thread stopper([&] {
        queue.reset();
        done.store(true, std::memory_order_release);
    });
    bool joined = WaitFor([&] { return done.load(std::memory_order_acquire); });
    if (joined) {
        stopper.join();
    } else {
        stopper.detach(); // the test has failed; do not hang the run on it
    }
    EXPECT_TRUE(joined);
}

TEST(AssetRequestQueue, TenThousandRequestsWithRandomCancels)
{
    Destructions().Reset();
    auto queue = NewQueue(AssetRequestQueue::kDefaultWorkerCount);
    JobScript script;
    script.pendingSteps = 1;
    std::mt19937 random(12345);
    std::vector<SharedPtr<ScriptedRequest>> live;
    int32_t pushed = 0;
    int32_t finishedOk = 0;
    int32_t cancelled = 0;
    int32_t refused = 0;
    bool drained = WaitFor([&] {
        for (int32_t burst = 0; burst < 64 && pushed < 10000; ++burst) {
            auto request = NewRequest(int32_t(random() % 8), &script);
            request->inputValue = pushed;
            if (!queue->HasRoom(request->Priority()))
                break;
            queue->Push(request);
            ++pushed;
            live.push_back(std::move(request));
        }
        if (!live.empty() && random() % 4 == 0)
            live[random() % live.size()]->Cancel();
        queue->Update();
        for (size_t i = 0; i < live.size();) {
            ScriptedRequest& request = *live[i];
            bool over = request.State() == State::Finished || request.IsCancelled();
            if (!over) {
                ++i;
                continue;
            }
            if (request.IsCancelled())
                ++(request.Id() < 0 ? refused : cancelled);
            else if (request.Result() && static_cast<TestData*>(request.Result().Get())->value == request.inputValue + 1)
                ++finishedOk;
            live[i] = std::move(live.back());
            live.pop_back();
        }
        return pushed == 10000 && live.empty() && queue->Count() == 0;
    }, std::chrono::seconds(120));
    ASSERT_TRUE(drained);
    EXPECT_EQ(finishedOk + cancelled + refused, 10000);
    EXPECT_GT(finishedOk, 5000);
    queue.reset();
    EXPECT_EQ(Destructions().elsewhere.load(), 0);
}

TEST(AssetRequestQueue, RefusedPayloadRequestsReleaseTheirPayloadAfterTheUnlock)
{
    // The refused request holds its payload's only reference; the payload must not be destroyed
    // while Cancel still holds its mutex (heap objects, so a later unlock is a use after free).
    test::PayloadsDestroyedLocked().store(0);
    auto queue = NewQueue(0);
    JobScript script;
    for (uint64_t i = 0; i < AssetRequestQueue::kDefaultLimit; ++i)
        queue->Push(NewRequest(9000, &script));
    for (int32_t i = 0; i < 50; ++i) {
        WeakPtr<TestPayload> watch;
        {
            auto payload = MakeHeapShared<TestPayload>();
            watch = payload;
            auto request = MakeHeapShared<PayloadRequest>(1, std::move(payload));
            queue->Push(request);
            ASSERT_TRUE(request->IsCancelled());
            EXPECT_EQ(request->GetPayload(), nullptr);
            EXPECT_FALSE(watch.Lock());
        }
    }
    EXPECT_EQ(test::PayloadsDestroyedLocked().load(), 0);
}

TEST(AssetRequestQueue, CancelLeavesAPayloadInUseToItsJob)
{
    auto payload = MakeHeapShared<TestPayload>();
    auto request = MakeHeapShared<PayloadRequest>(1, payload);
    {
        std::lock_guard busy(payload->Mutex());
        request->Cancel();
    }
    EXPECT_TRUE(request->IsCancelled());
    EXPECT_EQ(request->GetPayload(), payload.Get());
    EXPECT_EQ(payload->partial.size(), 64u);

    auto idle = MakeHeapShared<PayloadRequest>(1, payload);
    idle->Cancel();
    EXPECT_EQ(idle->GetPayload(), nullptr);
    EXPECT_TRUE(payload->partial.empty());
}

TEST(AssetJob, OnlyTheKnownKindsConnectTheirInput)
{
    const struct {
        int32_t kind;
        bool connects;
    } cases[] = {
        {0, true}, {10, true}, {12, true}, {30, true}, {40, true}, {50, true},
        {1, false}, {20, false}, {41, false}, {-1, false},
    };
    auto input = MakeHeapShared<TestData>(5);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.kind);
        JobScript script;
        test::ScriptedJob job(test.kind, &script);
        job.ConnectInput(input);
        EXPECT_EQ(job.Input().Get() == input.Get(), test.connects);
    }
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

struct NoopTag {};
struct NoopJobTag {};

// Which threads have run a job while warming up; off while allocations are counted.
std::atomic<bool> g_noteRunners {false};
std::mutex g_runnersMutex;
std::set<std::thread::id> g_runners;

class NoopJob final : public AssetJob {
public:
    int32_t Kind() const override { return AssetKind::kSceneObjectData; }
    ArchiveStatus Execute(AssetJobScheduler*) override
    {
        if (g_noteRunners.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(g_runnersMutex);
            g_runners.insert(std::this_thread::get_id());
        }
        m_output = m_input;
        return ArchiveStatus::Ready;
    }
};

class NoopRequest final : public AssetRequest {
public:
    explicit NoopRequest(const SharedPtr<AssetObject>& input) : AssetRequest(AssetKind::kSceneObjectData, 1), m_input(input) {}
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override
    {
        m_jobInput = m_input;
        return ArchiveStatus::Ready;
    }
    SharedPtr<AssetJob> CreateJob() override { return MakePooledShared<NoopJob, 512, NoopJobTag>(); }

private:
    SharedPtr<AssetObject> m_input;
};

TEST(AssetRequestQueue, SteadyRequestsTakeNothingFromTheHeap)
{
    for (int32_t workers : {0, 6}) {
    SCOPED_TRACE(workers);
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, workers);
    queue->SetMainThreadSteps(workers == 0 ? 1 : 0);
    SharedPtr<AssetObject> input = MakeHeapShared<TestData>(1);
    std::vector<SharedPtr<AssetRequest>> batch(64);
    auto run = [&] {
        for (auto& request : batch) {
            request = MakePooledShared<NoopRequest, 512, NoopTag>(input);
            queue->Push(request);
        }
        ASSERT_TRUE(WaitFor([&] {
            queue->Update();
            return queue->Count() == 0;
        }));
        for (auto& request : batch)
            request.Reset();
    };
    // Pools and lists are made on first use, and each worker sets up its own pools when it
    // first takes work: warm up until every worker has run a job (on a loaded machine some
    // workers may sleep through many batches).
    {
        std::lock_guard<std::mutex> lock(g_runnersMutex);
        g_runners.clear();
    }
    g_noteRunners.store(true, std::memory_order_relaxed);
    size_t runners = 0;
    for (int32_t warm = 0; warm < 20 || (runners < size_t(workers) && warm < 2000); ++warm) {
        run();
        std::lock_guard<std::mutex> lock(g_runnersMutex);
        runners = g_runners.size();
    }
    g_noteRunners.store(false, std::memory_order_relaxed);
    ASSERT_GE(runners, size_t(workers == 0 ? 1 : workers));
    uint64_t before = SystemAllocator::AllocationCount();
    run();
    run();
    EXPECT_EQ(queue->Count(), 0u);
    EXPECT_EQ(SystemAllocator::AllocationCount() - before, 0u);
    }
}

} // namespace
} // namespace hvn
