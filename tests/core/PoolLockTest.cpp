#include "core/PoolLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// Eight threads, more than the cores the tests run on, so holders are preempted and waiters
// reach the yielding phase: every increment of a plain counter under the lock survives, and
// ThreadSanitizer sees the lock order every access.
TEST(PoolLock, EveryThreadsSectionsRunOneAtATime)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    PoolLock lock;
    uint64_t counter = 0;
    uint64_t inside = 0;
    uint64_t overlaps = 0;
    volatile int sink = 0;
    // All threads start their rounds together, not one after another as they are made.
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1, std::memory_order_acq_rel);
            while (ready.load(std::memory_order_acquire) < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                PoolLock::Guard guard(lock);
                if (inside++ != 0)
                    ++overlaps;
                // A read, a pause and a write back: an unguarded section loses updates here.
                uint64_t seen = counter;
                for (int k = 0; k < 50; ++k)
                    sink = k;
                counter = seen + 1;
                --inside;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, uint64_t(kThreads) * kRounds);
    EXPECT_EQ(overlaps, 0u);
}

} // namespace
} // namespace hvn
