// The "MixerWorker" kind's factory, run under the thread registry before any audio output exists:
// the worker keeps running its millisecond updates with nothing to mix, takes messages while it
// runs, and stops cleanly; two workers made by name are independent. This program also runs in
// the ThreadSanitizer tree, which checks the update loop against the main thread's calls.

#include "audio/engine/MixerThread.h"
#include "core/PacketBuffer.h"
#include "core/ThreadRegistry.h"
#include "core/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace hvn {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds; false once the patience has run out, so that a worker that
// never updates fails the test instead of hanging it.
bool WaitForMixerKind(const std::function<bool()>& condition, std::chrono::milliseconds patience = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

MixerThread& AsMixerKind(const std::shared_ptr<WorkerThread>& worker) { return dynamic_cast<MixerThread&>(*worker); }

TEST(MixerThreadKind, AWorkerMadeByNameRunsEmptyUpdatesTakesMessagesAndStops)
{
    ThreadRegistry registry;
    ASSERT_TRUE(registry.RegisterKind("MixerWorker", &MixerThread::Create));
    std::shared_ptr<WorkerThread> worker = registry.CreateWorker("MixerWorker");
    ASSERT_TRUE(worker);
    MixerThread& mixer = AsMixerKind(worker);
    EXPECT_EQ(worker->Period(), 1);
    EXPECT_EQ(mixer.UpdateCount(), 0u);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(registry.StartThread("MixerWorker", worker));
    // Messages arrive while the updates run; none of them may reach an output that does not exist.
    for (int i = 0; i < 8; ++i)
        worker->PostMessage(std::make_shared<PacketBuffer>(ByteArray::Storage::Heap));
    ASSERT_TRUE(WaitForMixerKind([&] { return mixer.UpdateCount() >= 200; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The rate depends on the machine's load, so it is recorded, not asserted.
    RecordProperty("updates_per_second", std::to_string(int(double(mixer.UpdateCount()) / seconds)));
    EXPECT_FALSE(worker->HasExited());

    worker->RequestStop();
    ASSERT_TRUE(WaitForMixerKind([&] { return worker->HasExited(); }));
    const uint64_t atStop = mixer.UpdateCount();
    registry.StopAll();
    EXPECT_EQ(registry.RunningCount(), 0u);
    EXPECT_EQ(mixer.UpdateCount(), atStop);
}

TEST(MixerThreadKind, TwoWorkersMadeByNameAreIndependent)
{
    ThreadRegistry registry;
    ASSERT_TRUE(registry.RegisterKind("MixerWorker", &MixerThread::Create));
    std::shared_ptr<WorkerThread> first = registry.CreateWorker("MixerWorker");
    std::shared_ptr<WorkerThread> second = registry.CreateWorker("MixerWorker");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_NE(first.get(), second.get());
    ASSERT_TRUE(registry.StartThread("MixerWorker", first));
    ASSERT_TRUE(registry.StartThread("MixerWorker", second));
    ASSERT_TRUE(WaitForMixerKind([&] { return AsMixerKind(first).UpdateCount() > 0 && AsMixerKind(second).UpdateCount() > 0; }));

    // Messages to the first and its stop leave the second updating.
    for (int i = 0; i < 3; ++i)
        first->PostMessage(std::make_shared<PacketBuffer>(ByteArray::Storage::Heap));
    first->RequestStop();
    ASSERT_TRUE(WaitForMixerKind([&] { return first->HasExited(); }));
    const uint64_t secondAfterStop = AsMixerKind(second).UpdateCount();
    ASSERT_TRUE(WaitForMixerKind([&] { return AsMixerKind(second).UpdateCount() > secondAfterStop + 20; }));
    EXPECT_FALSE(second->StopRequested());
    EXPECT_FALSE(second->HasExited());

    registry.StopAll();
    EXPECT_TRUE(second->HasExited());
    EXPECT_EQ(registry.RunningCount(), 0u);
}

} // namespace
} // namespace hvn
