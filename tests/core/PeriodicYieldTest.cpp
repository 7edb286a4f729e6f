#include "core/PeriodicYield.h"

#include "core/ThreadPool.h"
#include "support/ThreadSwitches.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace hvn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;
constexpr auto kInterval = 200us;

// Busy work until the calling thread has yielded `atLeast` more times than `from`, or the
// patience runs out; answers the yields made since `from`. With `checkpoints`, each round ends
// at a cooperative yield's checkpoint.
uint64_t SpinUntilYields(uint64_t from, uint64_t atLeast, bool checkpoints = false)
{
    const auto deadline = Clock::now() + kPatience;
    volatile uint64_t sink = 0;
    while (PeriodicYield::YieldsOnThisThread() - from < atLeast && Clock::now() < deadline) {
        for (int i = 0; i < 1000; ++i)
            sink = sink + uint64_t(i);
        if (checkpoints)
            CooperativeYield::Checkpoint();
    }
    return PeriodicYield::YieldsOnThisThread() - from;
}

// Busy work for `span` of the wall clock: many of the timer's intervals.
void SpinFor(Clock::duration span)
{
    const auto until = Clock::now() + span;
    volatile uint64_t sink = 0;
    while (Clock::now() < until)
        sink = sink + 1;
}

using kiln_test::VoluntarySwitchesOf;

TEST(PeriodicYield, AnArmedThreadYieldsWhileItRuns)
{
    PeriodicYield yield;
    ASSERT_TRUE(yield.Start(kInterval));
    EXPECT_TRUE(yield.Started());
    EXPECT_FALSE(yield.Armed());
    const uint64_t before = PeriodicYield::YieldsOnThisThread();
    yield.Arm();
    EXPECT_TRUE(yield.Armed());
    EXPECT_GE(SpinUntilYields(before, 5), 5u);
    yield.Disarm();
}

TEST(PeriodicYield, DisarmingStopsTheYieldsAndArmingAgainResumesThem)
{
    PeriodicYield yield;
    ASSERT_TRUE(yield.Start(kInterval));
    yield.Arm();
    ASSERT_GE(SpinUntilYields(PeriodicYield::YieldsOnThisThread(), 1), 1u);
    yield.Disarm();
    EXPECT_FALSE(yield.Armed());
    const uint64_t stopped = PeriodicYield::YieldsOnThisThread();
    SpinFor(100 * kInterval);
    EXPECT_EQ(PeriodicYield::YieldsOnThisThread(), stopped);
    yield.Arm();
    EXPECT_GE(SpinUntilYields(stopped, 2), 2u);
    yield.Disarm();
}

// A timer that is refused or never started leaves its thread alone: Arm does nothing.
TEST(PeriodicYield, AnUnstartedTimerNeverArms)
{
    struct Case {
        const char* name;
        std::chrono::microseconds interval;
    };
    const Case cases[] = {
        {"zero interval    ", 0us},
        {"negative interval", -5us},
    };
    for (const Case& c : cases) {
        PeriodicYield yield;
        EXPECT_FALSE(yield.Start(c.interval)) << c.name;
        yield.Arm();
        EXPECT_FALSE(yield.Started()) << c.name;
        EXPECT_FALSE(yield.Armed()) << c.name;
    }
    PeriodicYield twice;
    ASSERT_TRUE(twice.Start(kInterval));
    EXPECT_FALSE(twice.Start(kInterval));
    PeriodicYield never;
    never.Arm();
    EXPECT_FALSE(never.Armed());
}

// The timer's signal goes to the thread that started it, asleep or not, and not to whichever
// thread of the process the system would pick: a busy neighbour never yields for it.
TEST(PeriodicYield, OnlyTheTimersOwnThreadYields)
{
    std::atomic<bool> done {false};
    std::atomic<uint64_t> neighbourYields {~uint64_t(0)};
    std::thread neighbour([&] {
        const uint64_t before = PeriodicYield::YieldsOnThisThread();
        volatile uint64_t sink = 0;
        while (!done.load(std::memory_order_acquire))
            sink = sink + 1;
        neighbourYields.store(PeriodicYield::YieldsOnThisThread() - before, std::memory_order_release);
    });
    uint64_t busyYields = 0;
    uint64_t sleepingYields = 0;
    std::thread owner([&] {
        PeriodicYield yield;
        if (!yield.Start(kInterval))
            return;
        yield.Arm();
        busyYields = SpinUntilYields(PeriodicYield::YieldsOnThisThread(), 20);
        // Asleep, the owner still takes its signals (each sleep goes on after the handler).
        const uint64_t before = PeriodicYield::YieldsOnThisThread();
        const auto deadline = Clock::now() + kPatience;
        while (PeriodicYield::YieldsOnThisThread() - before < 20 && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        sleepingYields = PeriodicYield::YieldsOnThisThread() - before;
        yield.Disarm();
    });
    const uint64_t mainBefore = PeriodicYield::YieldsOnThisThread();
    owner.join();
    const uint64_t mainYields = PeriodicYield::YieldsOnThisThread() - mainBefore;
    done.store(true, std::memory_order_release);
    neighbour.join();
    EXPECT_GE(busyYields, 20u);
    EXPECT_GE(sleepingYields, 20u);
    EXPECT_EQ(neighbourYields.load(std::memory_order_acquire), 0u);
    EXPECT_EQ(mainYields, 0u);
}

// One line of a thread's /proc entry that starts with `key`; empty when there is none.
std::string TaskLine(pid_t tid, const char* file, const std::string& key)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return line;
    }
    return {};
}

// Waits until the condition holds or the patience runs out; answers whether it held.
template <typename Condition>
bool WaitUntil(Condition condition)
{
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// A read that the yield signal interrupts goes on and returns the data.
TEST(PeriodicYield, InterruptedCallsGoOn)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::promise<bool> readerStarted;
    ssize_t readResult = -2;
    int readErrno = 0;
    char byte = 0;
    uint64_t readerYields = 0;
    pthread_t target {};
    pid_t targetId = 0;
    std::thread reader([&] {
        PeriodicYield yield;
        const bool started = yield.Start(kInterval);
        const uint64_t before = PeriodicYield::YieldsOnThisThread();
        target = pthread_self();
        targetId = static_cast<pid_t>(syscall(SYS_gettid));
        readerStarted.set_value(started);
        if (!started)
            return;
        errno = 0;
        readResult = read(fds[0], &byte, 1);
        readErrno = errno;
        readerYields = PeriodicYield::YieldsOnThisThread() - before;
    });
    ASSERT_TRUE(readerStarted.get_future().get());
    // The reader is blocked inside read: the system call it waits in is read's.
    const std::string inRead = std::to_string(SYS_read) + " ";
    EXPECT_TRUE(WaitUntil([&] { return TaskLine(targetId, "syscall", inRead) != ""; }));
    // The timer's own signal, sent by hand: each interrupts the read.
    constexpr int kSignals = 5;
    for (int i = 0; i < kSignals; ++i)
        EXPECT_EQ(pthread_kill(target, SIGRTMIN + PeriodicYield::kSignalOffset), 0);
    // All handled and the reader back inside read before the byte comes.
    EXPECT_TRUE(WaitUntil([&] {
        return TaskLine(targetId, "status", "SigPnd:") == "SigPnd:\t0000000000000000"
               && TaskLine(targetId, "syscall", inRead) != "";
    }));
    const char sent = 'k';
    EXPECT_EQ(write(fds[1], &sent, 1), 1);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(readResult, 1);
    EXPECT_EQ(readErrno, 0);
    EXPECT_EQ(byte, 'k');
    // At least one handled inside the read; ThreadSanitizer's runtime merges signals of one
    // number that arrive together, so not necessarily each of them.
    EXPECT_GE(readerYields, 1u);
    EXPECT_LE(readerYields, uint64_t(kSignals));
}

// Jobs of a background pool give their processor up at their checkpoints while they run; a
// normal pool's jobs, which the frame waits for, keep theirs at the same checkpoints.
TEST(PeriodicYield, BackgroundPoolJobsYieldAndNormalPoolJobsDoNot)
{
    ThreadPool background;
    background.Init(1, "TPYieldBg", WorkerPriority::Background);
    auto backgroundYields
        = background.Submit([] { return SpinUntilYields(PeriodicYield::YieldsOnThisThread(), 3, true); });
    ASSERT_EQ(backgroundYields.wait_for(kPatience), std::future_status::ready);
    EXPECT_GE(backgroundYields.get(), 3u);

    ThreadPool normal;
    normal.Init(1, "TPYieldNormal");
    auto normalYields = normal.Submit([] {
        const uint64_t before = PeriodicYield::YieldsOnThisThread();
        const auto until = Clock::now() + 100 * PeriodicYield::kDefaultInterval;
        while (Clock::now() < until)
            CooperativeYield::Checkpoint();
        return PeriodicYield::YieldsOnThisThread() - before;
    });
    ASSERT_EQ(normalYields.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(normalYields.get(), 0u);
    background.Shutdown();
    normal.Shutdown();
}

// A spell yields at a checkpoint only once its interval has passed, once per interval; outside
// a spell checkpoints do nothing.
TEST(PeriodicYield, ACooperativeSpellYieldsAtCheckpointsOncePerInterval)
{
    const uint64_t start = PeriodicYield::YieldsOnThisThread();
    CooperativeYield::Checkpoint();
    EXPECT_FALSE(CooperativeYield::Active());
    EXPECT_EQ(PeriodicYield::YieldsOnThisThread(), start) << "no spell";

    // An interval far longer than the test: no checkpoint reaches it.
    CooperativeYield::Begin(std::chrono::hours(1));
    EXPECT_TRUE(CooperativeYield::Active());
    for (int i = 0; i < 1000; ++i)
        CooperativeYield::Checkpoint();
    EXPECT_EQ(PeriodicYield::YieldsOnThisThread(), start);

    // Past the interval one checkpoint yields, and the next interval starts there.
    CooperativeYield::Begin(kInterval);
    SpinFor(2 * kInterval);
    CooperativeYield::Checkpoint();
    EXPECT_EQ(PeriodicYield::YieldsOnThisThread(), start + 1);
    EXPECT_GE(SpinUntilYields(start + 1, 3, true), 3u);

    CooperativeYield::End();
    EXPECT_FALSE(CooperativeYield::Active());
    const uint64_t ended = PeriodicYield::YieldsOnThisThread();
    SpinFor(4 * kInterval);
    CooperativeYield::Checkpoint();
    EXPECT_EQ(PeriodicYield::YieldsOnThisThread(), ended);
}

// A pause stops the thread's armed timer for its lifetime and arms it again after; on a thread
// whose timer is disarmed it leaves it so.
TEST(PeriodicYield, APauseStopsTheArmedTimerUntilItEnds)
{
    PeriodicYield yield;
    ASSERT_TRUE(yield.Start(kInterval));
    {
        PeriodicYield::Pause paused;
        EXPECT_FALSE(yield.Armed());
    }
    EXPECT_FALSE(yield.Armed()) << "a pause of a disarmed timer arms nothing";
    yield.Arm();
    {
        PeriodicYield::Pause paused;
        EXPECT_FALSE(yield.Armed());
        const uint64_t stopped = PeriodicYield::YieldsOnThisThread();
        SpinFor(100 * kInterval);
        EXPECT_EQ(PeriodicYield::YieldsOnThisThread(), stopped);
    }
    EXPECT_TRUE(yield.Armed());
    EXPECT_GE(SpinUntilYields(PeriodicYield::YieldsOnThisThread(), 2), 2u);
    yield.Disarm();
}

// A background worker that has run out of jobs and sleeps has its timer stopped: the signals
// would otherwise wake it every interval for nothing.
TEST(PeriodicYield, ASleepingBackgroundWorkerIsNotWokenByItsTimer)
{
    ThreadPool background;
    background.Init(1, "TPYieldIdle", WorkerPriority::Background);
    auto job = background.Submit([] { SpinFor(20 * PeriodicYield::kDefaultInterval); });
    ASSERT_EQ(job.wait_for(kPatience), std::future_status::ready);
    // Past the worker's watch for more jobs: it sleeps.
    std::this_thread::sleep_for(5ms);
    const long before = VoluntarySwitchesOf("TPYieldIdle-0");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(100 * PeriodicYield::kDefaultInterval);
    EXPECT_LT(VoluntarySwitchesOf("TPYieldIdle-0") - before, 5);
    background.Shutdown();
}

} // namespace
} // namespace hvn
