#include "core/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace hvn {
namespace {

using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
constexpr auto kHangGuard = 30s;

TEST(WakeSignal, NotifyReturnsWhileTheWaitersLockIsHeldThroughALongStep)
{
    std::mutex mutex;
    WakeSignal signal;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread step([&] {
        std::lock_guard lock(mutex);
        inside = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    for (int i = 0; i < 10000 && !inside; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside);
    auto notified = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i)
            signal.Notify();
    });
    bool returned = notified.wait_for(kHangGuard) == std::future_status::ready;
    release = true;
    step.join();
    EXPECT_TRUE(returned) << "giving a wake-up waited for the waiter's lock";
}

// The race a lock-free wake-up must win: the caller changes the state and wakes the waiter just
// after the waiter's last look at it and before it sleeps.
TEST(WakeSignal, AWakeUpBetweenTheLastLookAndTheSleepIsKept)
{
    std::mutex mutex;
    WakeSignal signal;
    std::atomic<bool> posted{false};
    auto waited = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        int asked = 0;
        return signal.WaitFor(lock, 60s, [&] {
            if (++asked > 1)
                return posted.load();
            std::thread([&] {
                posted = true;
                signal.Notify();
            }).join();
            return false;
        });
    });
    ASSERT_EQ(waited.wait_for(kHangGuard), std::future_status::ready) << "the wake-up was lost";
    EXPECT_TRUE(waited.get());
}

TEST(WakeSignal, NoWakeUpIsLostOverManyRounds)
{
    constexpr int kRounds = 3000;
    std::mutex mutex;
    WakeSignal signal;
    std::atomic<int> posted{0};
    std::atomic<int> seen{0};
    std::atomic<bool> timedOut{false};
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        for (int round = 1; round <= kRounds; ++round) {
            if (!signal.WaitFor(lock, 20s, [&] { return posted.load() >= round; })) {
                timedOut = true;
                return;
            }
            seen = round;
        }
    });
    auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    for (int round = 1; round <= kRounds && !timedOut; ++round) {
        posted = round;
        signal.Notify();
        // Each wake-up lands while the waiter is between its test and its sleep as often as the
        // scheduler allows: the next round is posted as soon as this one was seen.
        while (seen.load() < round && !timedOut && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(seen.load(), kRounds);
}

TEST(WakeSignal, AWaitWithoutAWakeUpEndsAtItsTimeoutHoldingTheLock)
{
    std::mutex mutex;
    WakeSignal signal;
    std::unique_lock lock(mutex);
    int asked = 0;
    EXPECT_FALSE(signal.WaitFor(lock, 20ms, [&] {
        ++asked;
        return false;
    }));
    EXPECT_GE(asked, 2);
    ASSERT_TRUE(lock.owns_lock());
    bool taken = std::async(std::launch::async, [&] { return mutex.try_lock(); }).get();
    EXPECT_FALSE(taken);
}

} // namespace
} // namespace hvn
