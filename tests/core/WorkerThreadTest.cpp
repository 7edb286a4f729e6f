#include "core/WorkerThread.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/PacketBuffer.h"
#include "core/Thread.h"
#include "core/ThreadRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <cerrno>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

MessageRef Message(uint8_t first, uint8_t second = 0)
{
    // Heap storage: a message may outlive the thread that made it, and with it that thread's pools.
    auto message = std::make_shared<PacketBuffer>(size_t(2), ByteArray::Storage::Heap);
    message->WriteU8(first);
    message->WriteU8(second);
    // Leave the position past the first byte: delivery must read from the start again.
    message->SetPosition(1);
    return message;
}

// Records what happens on its thread; every field is read by the test only under the mutex.
class RecordingWorker : public WorkerThread {
public:
    void OnUpdate(uint64_t now, float elapsed) override
    {
        std::lock_guard lock(mutex);
        updates.push_back(now);
        elapsedSeconds.push_back(elapsed);
        if (echoUpdates)
            PostToMain(Message(0xEE));
    }

    void OnMessage(PacketBuffer& message) override
    {
        uint8_t first = message.ReadU8();
        std::lock_guard lock(mutex);
        messages.push_back(first);
        threadName = GetThreadName();
        errno = 0;
        niceness = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        poolsOnThread = BucketAllocator::ThreadPoolCount();
        if (echo)
            PostToMain(Message(first));
    }

    void OnMainThreadMessage(PacketBuffer& message) override { echoed.push_back(message.ReadU8()); }
    void OnFinished() override { finishedOnMain = IsMainThread(); ++finishedCalls; }

    size_t MessageCount()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    size_t UpdateCount()
    {
        std::lock_guard lock(mutex);
        return updates.size();
    }

    std::mutex mutex;
    std::vector<uint64_t> updates;
    std::vector<float> elapsedSeconds;
    std::vector<uint8_t> messages;
    std::string threadName;
    int niceness = 0;
    uint32_t poolsOnThread = 0;
    bool echo = false;
    bool echoUpdates = false;
    // Main thread only.
    std::vector<uint8_t> echoed;
    bool finishedOnMain = false;
    int finishedCalls = 0;
};

struct WorkerFixture : ::testing::Test {
    ThreadRegistry registry;
    std::shared_ptr<RecordingWorker> worker = std::make_shared<RecordingWorker>();

    void StopAndWait()
    {
        worker->RequestStop();
        ASSERT_TRUE(WaitUntil([&] { return worker->HasExited(); }));
    }
};

TEST_F(WorkerFixture, MessagesArriveInPostingOrderWithoutUpdates)
{
    // Posted before the start, so all three are waiting at once.
    worker->PostMessage(Message(1));
    worker->PostMessage(Message(2));
    worker->PostMessage(Message(3));
    ASSERT_TRUE(registry.StartThread("Recorder", worker));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 3; }));
    worker->PostMessage(Message(4));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 4; }));
    StopAndWait();
    std::lock_guard lock(worker->mutex);
    EXPECT_EQ(worker->messages, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(worker->updates.empty()) << "a worker with period -1 never updates";
    EXPECT_EQ(worker->threadName, "Recorder");
    EXPECT_EQ(worker->poolsOnThread, 1u) << "a named worker registers its one pool of 256-byte buckets";
}

TEST_F(WorkerFixture, NegativePriorityRunsTheWorkerBelowItsStarter)
{
    errno = 0;
    int starter = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    worker->SetPriority(-4);
    worker->PostMessage(Message(1));
    ASSERT_TRUE(registry.StartThread("Background", worker));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 1; }));
    StopAndWait();
    std::lock_guard lock(worker->mutex);
    EXPECT_EQ(worker->niceness, std::min(starter + 4, 19));
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))), starter);
}

TEST_F(WorkerFixture, StopWakesWorkerSleepingWithoutPeriod)
{
    ASSERT_TRUE(registry.StartThread("Sleeper", worker));
    ASSERT_TRUE(WaitUntil([&] { return worker->IsRunning(); }));
    // Give the worker time to go to sleep; the stop must reach it without a post.
    std::this_thread::sleep_for(20ms);
    worker->RequestStop();
    EXPECT_TRUE(WaitUntil([&] { return worker->HasExited(); }));
}

TEST_F(WorkerFixture, StopRacingWithStartNeverHangs)
{
    for (int round = 0; round < 50; ++round) {
        auto quick = std::make_shared<RecordingWorker>();
        ASSERT_TRUE(registry.StartThread("Quick", quick));
        quick->RequestStop();
        ASSERT_TRUE(WaitUntil([&] { return quick->HasExited(); })) << "round " << round;
    }
    registry.DeliverMessages();
    EXPECT_EQ(registry.RunningCount(), 0u);
}

TEST_F(WorkerFixture, PeriodicWorkerUpdatesAtMostOncePerPeriod)
{
    worker->SetPeriod(5);
    ASSERT_TRUE(registry.StartThread("Periodic", worker));
    ASSERT_TRUE(WaitUntil([&] { return worker->UpdateCount() >= 6; }));
    // Messages wake the worker early but never bring an update forward.
    for (int n = 0; n < 10; ++n)
        worker->PostMessage(Message(uint8_t(n)));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 10; }));
    StopAndWait();
    std::lock_guard lock(worker->mutex);
    // The first update comes on the first turn and reports the clock reading itself as elapsed.
    EXPECT_NEAR(worker->elapsedSeconds[0], worker->updates[0] * 1e-9, worker->updates[0] * 1e-9 * 1e-6);
    for (size_t i = 1; i < worker->updates.size(); ++i) {
        EXPECT_GE(worker->updates[i] - worker->updates[i - 1], 5000000u) << "update " << i;
        EXPECT_NEAR(worker->elapsedSeconds[i], (worker->updates[i] - worker->updates[i - 1]) * 1e-9, 1e-6);
    }
}

// A periodic worker that reads a pipe: it updates as soon as the pipe has bytes, long before its
// hour-long period would bring the update, and still wakes for messages and for the stop.
class PipeWorker : public RecordingWorker {
public:
    PipeWorker()
    {
        if (pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~PipeWorker() override
    {
        for (int fd : fds) {
            if (fd >= 0)
                close(fd);
        }
    }
    void OnUpdate(uint64_t now, float elapsed) override
    {
        // The update takes what the pipe holds, as a socket reader takes its bytes.
        pollfd pfd { fds[0], POLLIN, 0 };
        if (poll(&pfd, 1, 0) > 0) {
            char byte = 0;
            (void)!read(fds[0], &byte, 1);
        }
        RecordingWorker::OnUpdate(now, elapsed);
    }
    int WaitDescriptor() const override { return fds[0]; }

    int fds[2] = { -1, -1 };
};

TEST(WorkerThreadDescriptorTest, ReadableDescriptorBringsTheUpdateForwardAndMessagesStillWake)
{
    ThreadRegistry registry;
    auto worker = std::make_shared<PipeWorker>();
    ASSERT_GE(worker->fds[0], 0);
    worker->SetPeriod(3600000);
    ASSERT_TRUE(registry.StartThread("PipeWorker", worker));
    // The first update comes on the first turn; the next is an hour away.
    ASSERT_TRUE(WaitUntil([&] { return worker->UpdateCount() == 1; }));
    for (size_t n = 2; n <= 4; ++n) {
        ASSERT_EQ(write(worker->fds[1], "x", 1), 1);
        ASSERT_TRUE(WaitUntil([&] { return worker->UpdateCount() == n; })) << n;
    }
    worker->PostMessage(Message(7));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 1; }));
    worker->RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return worker->HasExited(); }));
    registry.DeliverMessages();
}

// A periodic worker whose messages with a first byte of 1 ask for the update once the inbox is
// empty; it logs each message as 'm' and each update as 'u' in the order they ran.
class IdleUpdateWorker : public RecordingWorker {
public:
    void OnUpdate(uint64_t now, float elapsed) override
    {
        RecordingWorker::OnUpdate(now, elapsed);
        std::lock_guard lock(mutex);
        log.push_back('u');
    }
    void OnMessage(PacketBuffer& message) override
    {
        bool ask = message.Data()[0] == 1;
        RecordingWorker::OnMessage(message);
        if (ask)
            UpdateOnceIdle();
        std::lock_guard lock(mutex);
        log.push_back('m');
    }
    std::string Log()
    {
        std::lock_guard lock(mutex);
        return log;
    }

    std::string log;
};

TEST(WorkerThreadIdleUpdateTest, AskedUpdateRunsOnceTheBurstIsTakenNotAPeriodLater)
{
    ThreadRegistry registry;
    auto worker = std::make_shared<IdleUpdateWorker>();
    worker->SetPeriod(3600000);
    // Posted before the start: the burst is taken whole before the asked update.
    worker->PostMessage(Message(1));
    worker->PostMessage(Message(0));
    worker->PostMessage(Message(1));
    ASSERT_TRUE(registry.StartThread("IdleUpdate", worker));
    // The first turn's update is due at once; the next regular one is an hour away.
    ASSERT_TRUE(WaitUntil([&] { return worker->UpdateCount() == 2; }));
    EXPECT_EQ(worker->Log(), "ummmu");
    // A message that does not ask brings no update; the next one that asks does, once.
    worker->PostMessage(Message(0));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 4; }));
    worker->PostMessage(Message(1));
    ASSERT_TRUE(WaitUntil([&] { return worker->UpdateCount() == 3; }));
    EXPECT_EQ(worker->Log(), "ummmummu");
    registry.StopAll();
    EXPECT_EQ(worker->Log(), "ummmummu");
}

TEST_F(WorkerFixture, ZeroPeriodUpdatesEveryTurn)
{
    worker->SetPeriod(0);
    ASSERT_TRUE(registry.StartThread("Spinner", worker));
    ASSERT_TRUE(WaitUntil([&] { return worker->UpdateCount() >= 100; }));
    worker->PostMessage(Message(9));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 1; }));
    StopAndWait();
}

TEST_F(WorkerFixture, PostToMainIsDeliveredInOrderOnTheMainThreadAndWorkerIsRetired)
{
    worker->echo = true;
    ASSERT_TRUE(registry.StartThread("Echo", worker));
    for (uint8_t n = 1; n <= 5; ++n)
        worker->PostMessage(Message(n));
    ASSERT_TRUE(WaitUntil([&] { return worker->MessageCount() == 5; }));
    EXPECT_TRUE(worker->echoed.empty()) << "nothing is delivered before the main thread pumps";
    registry.DeliverMessages();
    EXPECT_EQ(worker->echoed, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    EXPECT_EQ(registry.RunningCount(), 1u);
    StopAndWait();
    EXPECT_EQ(worker->finishedCalls, 0);
    registry.DeliverMessages();
    EXPECT_EQ(worker->finishedCalls, 1);
    EXPECT_TRUE(worker->finishedOnMain);
    EXPECT_EQ(registry.RunningCount(), 0u);
}

TEST_F(WorkerFixture, StopAllEndsBusyAndSleepingWorkers)
{
    auto periodic = std::make_shared<RecordingWorker>();
    periodic->SetPeriod(5);
    periodic->echoUpdates = true;
    auto spinning = std::make_shared<RecordingWorker>();
    spinning->SetPeriod(0);
    ASSERT_TRUE(registry.StartThread("Sleeper", worker));
    ASSERT_TRUE(registry.StartThread("Periodic", periodic));
    ASSERT_TRUE(registry.StartThread("Spinning", spinning));
    ASSERT_TRUE(WaitUntil([&] { return periodic->UpdateCount() >= 2 && spinning->UpdateCount() >= 2; }));
    registry.StopAll();
    EXPECT_TRUE(worker->HasExited());
    EXPECT_TRUE(periodic->HasExited());
    EXPECT_TRUE(spinning->HasExited());
    EXPECT_EQ(registry.RunningCount(), 0u);
    // Undelivered messages are dropped, not delivered late.
    registry.DeliverMessages();
    EXPECT_TRUE(periodic->echoed.empty());
}

// Counts what reaches it on either side, checking that each message is the next one expected.
class SequenceWorker : public WorkerThread {
public:
    void OnMessage(PacketBuffer& message) override
    {
        uint32_t value = message.ReadU8();
        value |= uint32_t(message.ReadU8()) << 8;
        std::lock_guard lock(mutex);
        inOrder = inOrder && value == uint32_t(received.size() % modulus);
        received.push_back(uint16_t(value));
    }
    void OnMainThreadMessage(PacketBuffer& message) override
    {
        uint32_t value = message.ReadU8();
        mainInOrder = mainInOrder && value == mainReceived % 256;
        ++mainReceived;
    }
    size_t ReceivedCount()
    {
        std::lock_guard lock(mutex);
        return received.size();
    }

    std::mutex mutex;
    std::vector<uint16_t> received;
    bool inOrder = true;
    // Message values repeat with this period.
    uint32_t modulus = 256;
    // Main thread only.
    uint32_t mainReceived = 0;
    bool mainInOrder = true;
};

// Both queues between the main thread and a worker reuse their room: once warmed up, a steady
// stream of posts and deliveries takes no heap block per message on the posting or delivering
// thread (the messages themselves are made ahead and reused).
TEST(ThreadRegistryTest, SteadyPostingTakesNoHeapMemoryPerMessageInEitherQueue)
{
    ThreadRegistry registry;
    auto worker = std::make_shared<SequenceWorker>();
    ASSERT_TRUE(registry.StartThread("Sequence", worker));
    std::vector<MessageRef> ring;
    for (uint32_t n = 0; n < 256; ++n)
        ring.push_back(Message(uint8_t(n), uint8_t(n >> 8)));
    // Warm-up: a burst for each queue, larger than any later round. The worker is held in its
    // first message meanwhile, so the rest of the burst waits in its inbox and sizes it whatever
    // the worker's pace (a worker that kept up would leave room for one message only).
    {
        std::lock_guard hold(worker->mutex);
        for (uint32_t n = 0; n < 64; ++n)
            worker->PostMessage(ring[n]);
    }
    ASSERT_TRUE(WaitUntil([&] { return worker->ReceivedCount() == 64; }));
    for (uint32_t n = 0; n < 64; ++n)
        registry.PostToMain(*worker, ring[n]);
    registry.DeliverMessages();
    ASSERT_EQ(worker->mainReceived, 64u);

    uint64_t taken = 0;
    for (uint32_t n = 64; n < 1064; n += 8) {
        uint64_t before = SystemAllocator::ThreadAllocationCount();
        for (uint32_t i = n; i < n + 8; ++i)
            worker->PostMessage(ring[i % 256]);
        taken += SystemAllocator::ThreadAllocationCount() - before;
        ASSERT_TRUE(WaitUntil([&] { return worker->ReceivedCount() == n + 8; }));
        before = SystemAllocator::ThreadAllocationCount();
        for (uint32_t i = n; i < n + 8; ++i)
            registry.PostToMain(*worker, ring[i % 256]);
        registry.DeliverMessages();
        taken += SystemAllocator::ThreadAllocationCount() - before;
    }
    EXPECT_EQ(taken, 0u) << "heap blocks for 1000 messages each way";
    EXPECT_EQ(worker->mainReceived, 1064u);
    EXPECT_TRUE(worker->mainInOrder);
    registry.StopAll();
    EXPECT_EQ(worker->received.size(), 1064u);
    EXPECT_TRUE(worker->inOrder);
}

// A burst far beyond the room the inbox keeps, some of it posted before the worker runs and some
// while it works the inbox off, arrives whole, once each and in order.
TEST(ThreadRegistryTest, InboxBurstBeyondTheKeptRoomArrivesWholeAndInOrder)
{
    ThreadRegistry registry;
    auto worker = std::make_shared<SequenceWorker>();
    worker->modulus = 1u << 16;
    constexpr uint32_t kBurst = 3000;
    for (uint32_t n = 0; n < kBurst; ++n)
        worker->PostMessage(Message(uint8_t(n), uint8_t(n >> 8)));
    ASSERT_TRUE(registry.StartThread("Sequence", worker));
    for (uint32_t n = kBurst; n < 2 * kBurst; ++n)
        worker->PostMessage(Message(uint8_t(n), uint8_t(n >> 8)));
    ASSERT_TRUE(WaitUntil([&] { return worker->ReceivedCount() >= 2 * kBurst; }));
    registry.StopAll();
    EXPECT_EQ(worker->received.size(), size_t(2 * kBurst));
    EXPECT_TRUE(worker->inOrder);
}

// Answers each message with a main-thread message of the same value; on the main thread, the
// handler of value 1 asks for value 2 and waits until the worker's post of it has returned.
class HandOffWorker : public WorkerThread {
public:
    void OnMessage(PacketBuffer& message) override
    {
        const uint8_t value = message.ReadU8();
        PostToMain(Message(value));
        posted.store(value, std::memory_order_release);
    }
    void OnMainThreadMessage(PacketBuffer& message) override
    {
        const uint8_t value = message.ReadU8();
        delivered.push_back(value);
        if (value == 1) {
            PostMessage(Message(2));
            postReturnedDuringHandler = WaitUntil([&] { return posted.load(std::memory_order_acquire) == 2; }, 5s);
        }
    }

    std::atomic<uint8_t> posted { 0 };
    // Main thread only.
    std::vector<uint8_t> delivered;
    bool postReturnedDuringHandler = false;
};

// A worker posting while the main thread is inside one of its handlers is not held up by the
// delivery; what it posts then is neither lost nor slipped in among the messages being delivered.
TEST(ThreadRegistryTest, WorkerPostsWhileTheMainThreadHandlesItsMessages)
{
    ThreadRegistry registry;
    auto worker = std::make_shared<HandOffWorker>();
    ASSERT_TRUE(registry.StartThread("HandOff", worker));
    worker->PostMessage(Message(1));
    ASSERT_TRUE(WaitUntil([&] { return worker->posted.load(std::memory_order_acquire) == 1; }));
    registry.DeliverMessages();
    EXPECT_TRUE(worker->postReturnedDuringHandler) << "the worker's post waited for the main thread's handler";
    EXPECT_EQ(worker->delivered, (std::vector<uint8_t>{1}));
    ASSERT_TRUE(WaitUntil([&] { return worker->posted.load(std::memory_order_acquire) == 2; }));
    registry.DeliverMessages();
    EXPECT_EQ(worker->delivered, (std::vector<uint8_t>{1, 2}));
    registry.StopAll();
}

TEST(ThreadRegistryTest, KindsAreSortedByNameAndReplaced)
{
    ThreadRegistry registry;
    int made = 0;
    for (const char* name : {"VorbisWorker", "AssetWorkerThread", "QuillWorkerThread", "MixerWorker"})
        EXPECT_TRUE(registry.RegisterKind(name, [&] { ++made; return std::make_shared<RecordingWorker>(); }));
    EXPECT_EQ(registry.KindNames(), (std::vector<std::string>{"AssetWorkerThread", "MixerWorker", "QuillWorkerThread", "VorbisWorker"}));

    bool replaced = false;
    EXPECT_TRUE(registry.RegisterKind("MixerWorker", [&] { replaced = true; return std::make_shared<RecordingWorker>(); }));
    EXPECT_TRUE(registry.RegisterKind("Mixer", nullptr)); // a prefix sorts before the longer name
    EXPECT_EQ(registry.CreateWorker("Mixer"), nullptr) << "a kind without a factory makes nothing";
    EXPECT_EQ(registry.KindNames().size(), 5u);
    EXPECT_EQ(registry.KindNames()[1], "Mixer");
    EXPECT_NE(registry.CreateWorker("MixerWorker"), nullptr);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(made, 0);
    EXPECT_NE(registry.CreateWorker("VorbisWorker"), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(registry.CreateWorker("Quill"), nullptr);
}

} // namespace
} // namespace hvn
