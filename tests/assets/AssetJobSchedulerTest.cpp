/*
 * Checks the two messages of the asset job protocol byte by byte, then drives a real scheduler on
 * its own thread with scripted requests. A request first gathers its input, Submit marks it
 * queued, Dispatch hands it to the worker thread, and the registry's message delivery brings the
 * result back to the test's thread. Results come in only while a test pumps that loop, so nothing
 * finishes between two plain Dispatch calls.
 */
#include "assets/AssetJobScheduler.h"

#include "assets/AssetJobMessages.h"
#include "assets/TestKinds.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ThreadRegistry.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

using test::JobScript;
using test::ScriptedRequest;
using test::TestData;
using test::WaitFor;

using State = AssetRequestState;

TEST(AssetJobMessages, LayoutsAreFourAndFiveBytesBigEndian)
{
    MessageRef start = AssetJobStartMessage {0x01020304}.Encode();
    ASSERT_EQ(start->Length(), AssetJobStartMessage::kSize);
    EXPECT_EQ(std::vector<uint8_t>(start->Data(), start->Data() + 4), (std::vector<uint8_t> {1, 2, 3, 4}));
    // Rewinds the buffer so that Decode reads from the first byte.
    start->SetPosition(0);
    AssetJobStartMessage startBack;
    ASSERT_TRUE(AssetJobStartMessage::Decode(*start, startBack));
    EXPECT_EQ(startBack.requestId, 0x01020304);

    // The flag takes one byte and the id four: 65535 is 0x0000FFFF, hence 1, 0, 0, 0xFF, 0xFF.
    MessageRef result = AssetJobResultMessage {true, 65535}.Encode();
    ASSERT_EQ(result->Length(), AssetJobResultMessage::kSize);
    EXPECT_EQ(std::vector<uint8_t>(result->Data(), result->Data() + 5), (std::vector<uint8_t> {1, 0, 0, 0xFF, 0xFF}));
    result->SetPosition(0);
    AssetJobResultMessage resultBack;
    ASSERT_TRUE(AssetJobResultMessage::Decode(*result, resultBack));
    EXPECT_TRUE(resultBack.success);
    EXPECT_EQ(resultBack.requestId, 65535);

    // Three of the five bytes: the flag and half of the id. Decode must report failure instead of
    // reading past the end.
    const uint8_t cut[] = {1, 0, 0};
    PacketBuffer shortMessage = PacketBuffer::View(cut, sizeof(cut));
    EXPECT_FALSE(AssetJobResultMessage::Decode(shortMessage, resultBack));
}

class AssetJobSchedulerTest : public ::testing::Test {
protected:
    // The order matters: the kind must be registered before a worker of it can be created, and the
    // tests start only once the thread reports that it runs. The cast gives a second owner of the
    // same object, not another scheduler.
    void SetUp() override
    {
        registry.RegisterKind("AssetWorkerThread", &AssetJobScheduler::Make);
        worker = registry.CreateWorker("AssetWorkerThread");
        scheduler = std::dynamic_pointer_cast<AssetJobScheduler>(worker);
        ASSERT_NE(scheduler, nullptr);
        ASSERT_TRUE(registry.StartThread("AssetWorkerThread", worker));
        ASSERT_TRUE(WaitFor([&] { return scheduler->IsRunning(); }));
    }
    // Runs after the test body has returned. Scripts live on the body's stack and jobs use them by
    // pointer, so a body has to drain the scheduler before it ends.
    void TearDown() override { registry.StopAll(); }

    // A request whose inputs are already gathered, as the scheduler expects them.
    SharedPtr<ScriptedRequest> Ready(JobScript* script, int32_t value)
    {
        auto request = MakeHeapShared<ScriptedRequest>(1, script);
        request->inputValue = value;
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(request->Process(nullptr, nullptr), ArchiveStatus::Ready);
        return request;
    }

    // Delivers results until every submitted request is over.
    bool Drain()
    {
        // Delivery comes before Dispatch so that a place freed by a result can be filled in the
        // same round.
        return WaitFor([&] {
            registry.DeliverMessages();
            scheduler->Dispatch();
            return scheduler->Outstanding() == 0;
        });
    }

    ThreadRegistry registry;
    std::shared_ptr<WorkerThread> worker;
    std::shared_ptr<AssetJobScheduler> scheduler;
};

TEST_F(AssetJobSchedulerTest, TheThirtyThirdSubmissionWaitsForARunningJob)
{
    std::atomic<bool> release {false};
    JobScript script;
    script.pendingSteps = 1 << 30;
    JobScript held;
    // Holds each job inside its work until the flag is set, so the counts below cannot change
    // while they are checked.
    held.work = [&] {
        while (!release.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    std::vector<SharedPtr<ScriptedRequest>> requests;
    for (int32_t i = 0; i < 33; ++i) {
        requests.push_back(Ready(&held, i));
        scheduler->Submit(requests.back());
        EXPECT_EQ(requests.back()->State(), State::JobQueued);
    }
    scheduler->Dispatch();
    EXPECT_EQ(scheduler->InFlightCount(), 32u);
    EXPECT_EQ(scheduler->WaitingCount(), 1u);
    EXPECT_EQ(scheduler->Outstanding(), 33);
    // No result has been delivered since, so a second Dispatch must not push the waiting request
    // past the limit of 32.
    scheduler->Dispatch();
    EXPECT_EQ(scheduler->WaitingCount(), 1u);

    release.store(true, std::memory_order_release);
    ASSERT_TRUE(Drain());
    for (int32_t i = 0; i < 33; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i]->State(), State::Finished);
        EXPECT_EQ(requests[i]->Failure(), AssetFailure::None);
        ASSERT_TRUE(requests[i]->Result());
        // The job adds one to its input, so request 0 yields 1 and request 32 yields 33; a result
        // given to the wrong request would show.
        EXPECT_EQ(static_cast<TestData*>(requests[i]->Result().Get())->value, i + 1);
        EXPECT_EQ(requests[i]->finishCalls, 1);
    }
    EXPECT_EQ(held.executed.load(), 33);
    EXPECT_EQ(scheduler->InFlightCount(), 0u);
}

TEST_F(AssetJobSchedulerTest, AJobWithoutOutputEndsWithFailureOne)
{
    struct Case {
        const char* name;
        ArchiveStatus status;
        bool output;
    };
    const Case cases[] = {
        {"not found",               ArchiveStatus::NotFound, false},
        {"ready with empty output", ArchiveStatus::Ready,    false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        JobScript script;
        // Two pending steps and the final one make the three executions expected below.
        script.pendingSteps = 2;
        script.finalStatus = test.status;
        script.produceOutput = test.output;
        auto request = Ready(&script, 1);
        scheduler->Submit(request);
        scheduler->Dispatch();
        ASSERT_TRUE(Drain());
        EXPECT_EQ(request->State(), State::Finished);
        // Both statuses end as NoData: the result message carries a success flag and an id, but no
        // status.
        EXPECT_EQ(request->Failure(), AssetFailure::NoData);
        EXPECT_FALSE(request->Result());
        EXPECT_EQ(request->finishCalls, 0);
        EXPECT_EQ(script.executed.load(), 3);
        EXPECT_TRUE(script.sawInput.load());
    }
}

TEST_F(AssetJobSchedulerTest, RequestsNeverPushedToAQueueGetTheirOwnIds)
{
    JobScript script;
    auto a = Ready(&script, 10);
    auto b = Ready(&script, 20);
    // An id of -1 means none was assigned yet. Submit has to give distinct ones, since a result
    // message names its request by id alone.
    ASSERT_EQ(a->Id(), -1);
    scheduler->Submit(a);
    scheduler->Submit(b);
    EXPECT_NE(a->Id(), b->Id());
    scheduler->Dispatch();
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(a->Result());
    ASSERT_TRUE(b->Result());
    EXPECT_EQ(static_cast<TestData*>(a->Result().Get())->value, 11);
    EXPECT_EQ(static_cast<TestData*>(b->Result().Get())->value, 21);
}

} // namespace
} // namespace hvn
