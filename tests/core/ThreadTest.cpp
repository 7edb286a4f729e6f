/*
 * These tests pin down what threads get at start (signal stack, name, priority, id) and how
 * thread-local values, events, barriers and the core count behave. Most of them run the checked
 * call on a short-lived thread that writes into locals of the test, then join it and compare. The
 * join orders those writes before the reads, so plain variables suffice. It also keeps lasting
 * changes such as a lowered priority off the test program's main thread.
 */
#include "core/Thread.h"

#include "support/LimitedCpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// The tests expect 0 on success and the body's return value in result, by which time the body has
// finished.
extern "C" int kiln_library_run_thread(void* (*body)(void*), void* argument, void** result);

namespace hvn {
namespace {

using namespace std::chrono_literals;

// Filled in on the thread under test and read by the test once that thread's work is over, so it
// needs no lock.
struct StackSeen {
    bool installed = false;
    size_t size = 0;
    bool matchesRecorded = false;
    std::string nameAfterSet;
};

// Returns its argument so that the caller can check that a thread's result is passed back. It only
// records; the expectations stay in the tests.
void* InspectSignalStack(void* opaque)
{
    auto* seen = static_cast<StackSeen*>(opaque);
    stack_t current{};
    // A null first argument makes sigaltstack a pure query. If it fails, the defaults stay and the
    // caller's check of installed fails.
    if (sigaltstack(nullptr, &current) == 0) {
        seen->installed = (current.ss_flags & SS_DISABLE) == 0;
        seen->size = current.ss_size;
        // Without the null check, two null pointers would count as a match.
        seen->matchesRecorded = current.ss_sp == CurrentAlternateSignalStack() && current.ss_sp != nullptr;
    }
    // Thirteen bytes, so the name fits the fifteen that are kept and must come back whole.
    SetThreadName("LibraryThread");
    seen->nameAfterSet = GetThreadName();
    return opaque;
}

TEST(ThreadStart, ThreadMadeByLibraryGetsAlternateSignalStack)
{
    StackSeen seen;
    void* result = nullptr;
    ASSERT_EQ(kiln_library_run_thread(InspectSignalStack, &seen, &result), 0);
    EXPECT_EQ(result, &seen);
    EXPECT_TRUE(seen.installed);
    EXPECT_EQ(seen.size, kAlternateSignalStackSize);
    EXPECT_TRUE(seen.matchesRecorded);
    EXPECT_EQ(seen.nameAfterSet, "LibraryThread");
}

TEST(ThreadStart, StandardThreadGetsAlternateSignalStack)
{
    StackSeen seen;
    std::thread thread([&] { InspectSignalStack(&seen); });
    thread.join();
    EXPECT_TRUE(seen.installed);
    EXPECT_EQ(seen.size, kAlternateSignalStackSize);
    EXPECT_TRUE(seen.matchesRecorded);
}

TEST(ThreadStart, FailedCreationReportsTheError)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // A stack far beyond the address space makes the C library refuse the thread.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, size_t(1) << 62), 0);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number directly instead of through errno. The test accepts
    // whichever nonzero code the C library picks.
    EXPECT_NE(error, 0);
}

TEST(ThreadName, KeepsAtMostFifteenBytes)
{
    struct Case {
        const char* given;
        const char* kept;
    };
    // The first two names have 17 and 16 bytes and lose their tails, the third has exactly 15 and
    // stays whole. The empty name must come back empty.
    const Case cases[] = {
        {"AssetWorkerPool12", "AssetWorkerPool"},
        {"QuillWorkerThr12", "QuillWorkerThr1"},
        {"FifteenCharName", "FifteenCharName"},
        {"Main", "Main"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string kept;
        // A fresh thread per case keeps one case's name from showing up in the next and leaves the
        // main thread's name alone.
        std::thread thread([&] {
            SetThreadName(c.given);
            kept = GetThreadName();
        });
        thread.join();
        EXPECT_EQ(kept, c.kept) << "given " << c.given;
    }
}

TEST(ThreadName, NewThreadStartsWithoutName)
{
    // The nonempty start value shows that the thread really stored an empty name.
    std::string name = "unset";
    std::thread thread([&] { name = GetThreadName(); });
    thread.join();
    EXPECT_EQ(name, "");
}

int OwnNiceness()
{
    errno = 0;
    // On Linux, PRIO_PROCESS with a thread id reads the niceness of that one thread rather than a
    // value for the whole process.
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

// The niceness is the calling thread's own: the thread that lowers itself runs below the others,
// the threads it starts afterwards inherit the lowered value, and no step count raises it again.
TEST(ThreadPriority, LoweringActsOnTheCallingThreadAndItsLaterThreadsOnly)
{
    int mainBefore = OwnNiceness();
    int base = 0;
    int lowered = 0;
    int seen = 0;
    int child = 0;
    int capped = 0;
    int notRaised = 0;
    // The lowering happens on a helper thread because an unprivileged thread usually cannot raise
    // itself again, which would slow every later test.
    std::thread thread([&] {
        base = OwnNiceness();
        lowered = LowerThreadPriority(3);
        seen = OwnNiceness();
        // Started after the lowering, since niceness is inherited at creation.
        std::thread([&] { child = OwnNiceness(); }).join();
        // 40 steps run past the weakest niceness, 19, so the result is held there. The -7 that
        // follows must also give 19, not 12.
        capped = LowerThreadPriority(40);
        notRaised = LowerThreadPriority(-7);
    });
    thread.join();
    // From a base of 0 this is 3; from 18 it is 19, not 21.
    int expected = std::min(base + 3, 19);
    EXPECT_EQ(lowered, expected);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(child, expected);
    EXPECT_EQ(capped, 19);
    EXPECT_EQ(notRaised, 19);
    EXPECT_EQ(OwnNiceness(), mainBefore) << "the thread that started it keeps its own priority";
}

TEST(ThreadPriority, BatchClassKeepsTheNicenessAndStaysWithTheThread)
{
    int mainPolicy = sched_getscheduler(0);
    int base = 0;
    int niceness = 0;
    int policy = -1;
    bool marked = false;
    std::thread thread([&] {
        // This is the value after the lowering, so the later comparison shows that the change of
        // class left it alone.
        base = LowerThreadPriority(2);
        marked = MarkThreadBatch();
        // For sched_getscheduler, 0 means the calling thread, so the same call reads different
        // threads inside and outside the lambda.
        policy = sched_getscheduler(0);
        niceness = OwnNiceness();
    });
    thread.join();
    ASSERT_TRUE(marked);
    EXPECT_EQ(policy, SCHED_BATCH);
    EXPECT_EQ(niceness, base) << "the batch class must not change the thread's share";
    EXPECT_EQ(sched_getscheduler(0), mainPolicy) << "the thread that started it keeps its own class";
}

TEST(ThreadIdentity, IdsDifferPerThreadAndMainThreadIsRecorded)
{
    uint64_t here = GetThreadId();
    uint64_t there = 0;
    // Starts as true so that the check passes only if the thread stored false.
    bool thereIsMain = true;
    std::thread thread([&] {
        there = GetThreadId();
        thereIsMain = IsMainThread();
    });
    thread.join();
    EXPECT_NE(here, 0u);
    EXPECT_NE(there, 0u);
    EXPECT_NE(here, there);
    EXPECT_FALSE(thereIsMain);
    // The test program's main thread is recorded before main runs.
    EXPECT_TRUE(IsMainThread());
    EXPECT_EQ(MainThreadId(), here);
}

// The destructors receive nothing but the value, so they find their log through this pointer. It
// must be set before either runs, and it points into a test's stack frame, so they may run only
// while that test does.
std::vector<std::pair<int, intptr_t>>* g_destroyed = nullptr;
// The letter records which destructor ran, the number which value it was given.
void DestroyA(void* value) { g_destroyed->push_back({'a', reinterpret_cast<intptr_t>(value)}); }
void DestroyB(void* value) { g_destroyed->push_back({'b', reinterpret_cast<intptr_t>(value)}); }

// Makes a recognizable pointer out of a small number; it is compared and converted back, never
// dereferenced.
void* V(intptr_t n) { return reinterpret_cast<void*>(n); }

TEST(ThreadLocalMap, SetReplaceRemoveAndGet)
{
    std::vector<std::pair<int, intptr_t>> destroyed;
    std::vector<std::pair<int, intptr_t>> destroyedAtExit;
    std::thread thread([&] {
        g_destroyed = &destroyed;
        // The address is the key and the int is never read. Being static, it keeps one address for
        // the whole run.
        static int key = 0;
        ThreadLocal::InitThreadState();
        EXPECT_EQ(ThreadLocal::Get(&key), nullptr);

        ThreadLocal::Set(&key, nullptr, DestroyA); // absent + null: nothing happens
        EXPECT_TRUE(destroyed.empty());

        ThreadLocal::Set(&key, V(1), DestroyA);
        EXPECT_EQ(ThreadLocal::Get(&key), V(1));

        ThreadLocal::Set(&key, V(2), DestroyB); // old value goes to the new destructor
        EXPECT_EQ(ThreadLocal::Get(&key), V(2));
        // Guards the index below. A fatal assertion inside the lambda leaves only the lambda, not
        // the test.
        ASSERT_EQ(destroyed.size(), 1u);
        EXPECT_EQ(destroyed[0], std::make_pair(int('b'), intptr_t(1)));

        ThreadLocal::Set(&key, nullptr, DestroyA); // null with destructor: destroy, remove
        EXPECT_EQ(ThreadLocal::Get(&key), nullptr);
        ASSERT_EQ(destroyed.size(), 2u);
        EXPECT_EQ(destroyed[1], std::make_pair(int('a'), intptr_t(2)));

        ThreadLocal::Set(&key, V(3), DestroyA);
        ThreadLocal::Set(&key, nullptr, nullptr); // null without destructor: remove silently
        EXPECT_EQ(ThreadLocal::Get(&key), nullptr);
        EXPECT_EQ(destroyed.size(), 2u);

        ThreadLocal::Set(&key, V(4), DestroyA);
        // The value was stored with DestroyA, yet the destructor passed to Erase is the one that
        // runs, hence the entry b, 4.
        ThreadLocal::Erase(&key, DestroyB);
        EXPECT_EQ(ThreadLocal::Get(&key), nullptr);
        ASSERT_EQ(destroyed.size(), 3u);
        EXPECT_EQ(destroyed[2], std::make_pair(int('b'), intptr_t(4)));

        // Left for the thread's exit, which destroys them in key order.
        static int keys[2];
        // The higher address is stored first, so the order a 5, b 6 seen after the join cannot
        // come from the order of insertion.
        ThreadLocal::Set(&keys[1], V(6), DestroyB);
        ThreadLocal::Set(&keys[0], V(5), DestroyA);
        // Drops the three entries logged so far, leaving only what the thread's exit adds.
        destroyed.clear();
    });
    thread.join();
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[0], std::make_pair(int('a'), intptr_t(5)));
    EXPECT_EQ(destroyed[1], std::make_pair(int('b'), intptr_t(6)));
}

TEST(ThreadLocalMap, ValuesArePerThread)
{
    static int key = 0;
    ThreadLocal::Set(&key, V(7), nullptr);
    // A non-null start value proves that the other thread really read null.
    void* seenElsewhere = V(1);
    std::thread thread([&] { seenElsewhere = ThreadLocal::Get(&key); });
    thread.join();
    EXPECT_EQ(seenElsewhere, nullptr);
    EXPECT_EQ(ThreadLocal::Get(&key), V(7));
    // The main thread outlives this test, so its entry is removed here; with no destructor the
    // value is just dropped.
    ThreadLocal::Set(&key, nullptr, nullptr);
}

TEST(ManualEventTest, ReleasesEveryWaiterAndStaysSetUntilReset)
{
    ManualEvent event;
    EXPECT_FALSE(event.WaitFor(1ms));
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // The bound turns a missed wake-up into a failed count instead of a hung test.
            if (event.WaitFor(10s))
                passed.fetch_add(1);
        });
    // Some waiters may not be waiting yet. They still pass, because the event stays set.
    event.Set();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(passed.load(), 4);
    EXPECT_TRUE(event.WaitFor(0ms));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(ManualEventTest, RunThenSignalReleasesTheWaiterAfterTheCallable)
{
    ManualEvent done;
    int result = 0;
    // The result is a plain int, so reading it before the join relies on the signal coming after
    // the callable has finished.
    std::thread runner([&] { RunThenSignal([&] { result = 7; }, done); });
    EXPECT_TRUE(done.WaitFor(10s));
    EXPECT_EQ(result, 7);
    runner.join();
}

TEST(BarrierTest, ReleasesAllPartiesAndIsReusable)
{
    // Three parties: the two threads below and the test's own thread.
    Barrier barrier(3);
    std::atomic<int> arrivedFirstRound{0};
    std::atomic<int> passedBoth{0};
    std::vector<std::thread> parties;
    for (int i = 0; i < 2; ++i)
        parties.emplace_back([&] {
            arrivedFirstRound.fetch_add(1);
            barrier.ArriveAndWait();
            barrier.ArriveAndWait();
            passedBoth.fetch_add(1);
        });
    // Wait (bounded) until both have arrived; neither may pass before the third party.
    for (int i = 0; i < 10000 && arrivedFirstRound.load() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    // Both threads have announced themselves, and the round must still be open because the third
    // party has not arrived.
    EXPECT_EQ(barrier.Generation(), 0u);
    barrier.ArriveAndWait();
    EXPECT_GE(barrier.Generation(), 1u);
    // The second round also needs this thread; without this call the joins below would never
    // return.
    barrier.ArriveAndWait();
    for (auto& party : parties)
        party.join();
    EXPECT_EQ(passedBoth.load(), 2);
    EXPECT_EQ(barrier.Generation(), 2u);
}

} // namespace
} // namespace hvn

// Helper pools are sized from the processors a thread may use, not from the machine's: a thread
// limited to some of the cores (taskset, a container) counts only those.
TEST(UsableCores, CountsTheCallingThreadsAffinityNotTheMachinesCores)
{
    const std::vector<int> allowed = kiln_test::AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(hvn::UsableCoreCount(), uint32_t(allowed.size()));

    // Limited to one, then (where the process may use two) to two of its processors.
    for (size_t limit : { size_t(1), size_t(2) }) {
        // A process allowed a single processor skips the second pass.
        if (limit > allowed.size())
            continue;
        SCOPED_TRACE(limit);
        uint32_t counted = 0;
        ASSERT_TRUE(kiln_test::RunOnFirstCpus(allowed, limit, [&] { counted = hvn::UsableCoreCount(); }));
        EXPECT_EQ(counted, uint32_t(limit));
    }
    // The limit must not outlast the calls above: this thread counts its full set again.
    EXPECT_EQ(hvn::UsableCoreCount(), uint32_t(allowed.size()));
}
