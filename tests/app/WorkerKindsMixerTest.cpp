// The "MixerWorker" kind made by name before any audio output exists: each worker runs its
// millisecond updates with nothing to mix, takes messages, and stops on its own; two workers of
// the kind are two independent objects.

#include "app/WorkerKinds.h"
#include "core/PacketBuffer.h"
#include "core/ThreadRegistry.h"
#include "core/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace hvn {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds; false after the patience runs out, so that a fault fails the
// test instead of hanging it.
bool WaitForMixer(const std::function<bool()>& condition, std::chrono::milliseconds patience = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerKindsMixer, AMixerStartedWithoutAnOutputRunsItsEmptyUpdatesAndStops)
{
    ThreadRegistry registry;
    RegisterWorkerKinds(registry);
    std::shared_ptr<WorkerThread> mixer = registry.CreateWorker("MixerWorker");
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->Period(), 1);
    EXPECT_FALSE(mixer->IsRunning());
    ASSERT_TRUE(registry.StartThread("MixerWorker", mixer));
    ASSERT_TRUE(WaitForMixer([&] { return mixer->IsRunning(); }));
    EXPECT_EQ(registry.RunningCount(), 1u);
    // Some tens of updates with no engine behind them, and a message in between: neither may
    // touch an output that does not exist.
    std::this_thread::sleep_for(20ms);
    mixer->PostMessage(std::make_shared<PacketBuffer>(ByteArray::Storage::Heap));
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(mixer->HasExited());
    mixer->RequestStop();
    ASSERT_TRUE(WaitForMixer([&] { return mixer->HasExited(); }));
    registry.StopAll();
    EXPECT_EQ(registry.RunningCount(), 0u);
}

TEST(WorkerKindsMixer, TwoMixersMadeByNameAreIndependent)
{
    ThreadRegistry registry;
    RegisterWorkerKinds(registry);
    std::shared_ptr<WorkerThread> first = registry.CreateWorker("MixerWorker");
    std::shared_ptr<WorkerThread> second = registry.CreateWorker("MixerWorker");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());
    ASSERT_TRUE(registry.StartThread("MixerWorker", first));
    ASSERT_TRUE(registry.StartThread("MixerWorker", second));
    ASSERT_TRUE(WaitForMixer([&] { return first->IsRunning() && second->IsRunning(); }));
    EXPECT_NE(first->Id(), second->Id());
    // Messages to one and the stop of one leave the other running.
    for (int i = 0; i < 3; ++i)
        first->PostMessage(std::make_shared<PacketBuffer>(ByteArray::Storage::Heap));
    first->RequestStop();
    ASSERT_TRUE(WaitForMixer([&] { return first->HasExited(); }));
    EXPECT_FALSE(second->StopRequested());
    EXPECT_FALSE(second->HasExited());
    EXPECT_TRUE(second->IsRunning());
    registry.StopAll();
    EXPECT_TRUE(second->HasExited());
    EXPECT_EQ(registry.RunningCount(), 0u);
}

} // namespace
} // namespace hvn
