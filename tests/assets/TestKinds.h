#pragma once
// Request and job kinds made for the tests: each does what its script says, counts its calls
// and records on which thread its objects were destroyed.

#include "assets/AssetJob.h"
#include "assets/AssetRequest.h"
#include "assets/LockedPayload.h"
#include "core/HeapShared.h"
#include "core/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace hvn::test {

// Destructions of requests and jobs, and how many of them ran on another thread than the one
// that recorded itself as the owner (the test's main thread).
struct DestructionLog {
    std::atomic<uint64_t> ownerThread {0};
    std::atomic<int32_t> destroyed {0};
    std::atomic<int32_t> elsewhere {0};

    void Reset()
    {
        ownerThread.store(GetThreadId(), std::memory_order_relaxed);
        destroyed.store(0, std::memory_order_relaxed);
        elsewhere.store(0, std::memory_order_relaxed);
    }
    void Record()
    {
        destroyed.fetch_add(1, std::memory_order_relaxed);
        if (GetThreadId() != ownerThread.load(std::memory_order_relaxed))
            elsewhere.fetch_add(1, std::memory_order_relaxed);
    }
};

inline DestructionLog& Destructions()
{
    static DestructionLog log;
    return log;
}

struct TestData : AssetObject {
    explicit TestData(int32_t v) : value(v) {}
    int32_t value;
};

// What a scripted job does on each Execute.
struct JobScript {
    int32_t pendingSteps = 0;                  // answers Pending this many times first
    ArchiveStatus finalStatus = ArchiveStatus::Ready;
    bool produceOutput = true;                 // Ready with an output object (input value + 1)
    std::function<void()> work;                // run on every step
    std::atomic<int32_t> executed {0};
    std::atomic<bool> sawInput {false};
    // ReleaseWorkBuffers calls, and the steps run when the last one came.
    std::atomic<int32_t> released {0};
    std::atomic<int32_t> stepsAtRelease {-1};
};

class ScriptedJob final : public AssetJob {
public:
    ScriptedJob(int32_t kind, JobScript* script) : m_kind(kind), m_script(script) {}
    ~ScriptedJob() override { Destructions().Record(); }

    int32_t Kind() const override { return m_kind; }
    ArchiveStatus Execute(AssetJobScheduler*) override
    {
        int32_t step = m_script->executed.fetch_add(1, std::memory_order_acq_rel);
        if (m_input)
            m_script->sawInput.store(true, std::memory_order_release);
        if (m_script->work)
            m_script->work();
        if (step < m_script->pendingSteps)
            return ArchiveStatus::Pending;
        if (m_script->finalStatus == ArchiveStatus::Ready && m_script->produceOutput) {
            int32_t base = m_input ? static_cast<TestData*>(m_input.Get())->value : 0;
            m_output = MakeHeapShared<TestData>(base + 1);
        }
        return m_script->finalStatus;
    }
    void ReleaseWorkBuffers() override
    {
        m_script->stepsAtRelease.store(m_script->executed.load(std::memory_order_acquire), std::memory_order_release);
        m_script->released.fetch_add(1, std::memory_order_acq_rel);
    }

private:
    int32_t m_kind;
    JobScript* m_script;
};

// A request of a kind with the base behaviour. Process answers `processStatus` (Pending the first
// `processPending` times), setting a job input of `inputValue` unless `emptyInput`.
class ScriptedRequest : public AssetRequest {
public:
    ScriptedRequest(int32_t priority, JobScript* script, int32_t kind = AssetKind::kSceneObjectData)
        : AssetRequest(kind, priority), m_script(script)
    {
    }
    ~ScriptedRequest() override { Destructions().Record(); }

    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override
    {
        BeginProcess();
        ++processCalls;
        // Busy, not asleep: the time a Process costs the main thread.
        for (const auto end = std::chrono::steady_clock::now() + processBusy; std::chrono::steady_clock::now() < end;) {
        }
        if (onProcess)
            onProcess();
        if (processLog != nullptr)
            processLog->push_back(inputValue);
        statesSeen.push_back(State());
        if (ProcessInSlices() && slicesDone < slices) {
            ++slicesDone;
            return EndSlice();
        }
        if (processCalls <= processPending)
            return ArchiveStatus::Pending;
        if (processStatus == ArchiveStatus::Ready && !emptyInput)
            m_jobInput = MakeHeapShared<TestData>(inputValue);
        return processStatus;
    }
    SharedPtr<AssetJob> CreateJob() override
    {
        ++createJobCalls;
        statesSeen.push_back(State());
        return MakeHeapShared<ScriptedJob>(Kind(), m_script);
    }
    SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& jobOutput) override
    {
        ++finishCalls;
        statesSeen.push_back(State());
        if (onFinish)
            onFinish();
        return AssetRequest::Finish(jobOutput);
    }

    // Main thread only.
    ArchiveStatus processStatus = ArchiveStatus::Ready;
    int32_t processPending = 0;
    // Asked for slices, the first `slices` calls each end a slice with more work left.
    int32_t slices = 0;
    int32_t slicesDone = 0;
    // How long each Process call keeps the thread busy.
    std::chrono::microseconds processBusy {0};
    // Called in every Process and Finish (a test's clock moves on in them).
    std::function<void()> onProcess;
    std::function<void()> onFinish;
    bool emptyInput = false;
    int32_t inputValue = 41;
    int32_t processCalls = 0;
    std::vector<int32_t>* processLog = nullptr;
    int32_t createJobCalls = 0;
    int32_t finishCalls = 0;
    std::vector<AssetRequestState> statesSeen;

private:
    JobScript* m_script;
};

// Payloads destroyed while their mutex was still locked (the fault of releasing a payload's
// last reference under its own lock).
inline std::atomic<int32_t>& PayloadsDestroyedLocked()
{
    static std::atomic<int32_t> count {0};
    return count;
}

// A payload with its own mutex, as the mesh, scenery and model kinds have.
struct TestPayload : LockedPayload {
    ~TestPayload() override
    {
        if (Mutex().try_lock())
            Mutex().unlock();
        else
            PayloadsDestroyedLocked().fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<uint8_t> partial = std::vector<uint8_t>(64, 7);
};

// A kind whose Cancel drops a locked payload through the shared helper.
class PayloadRequest final : public AssetRequest {
public:
    PayloadRequest(int32_t priority, SharedPtr<TestPayload> payload)
        : AssetRequest(AssetKind::kModel, priority), m_payload(std::move(payload))
    {
    }

    void Cancel() override
    {
        (void)ReleaseLockedPayload(m_payload, [](TestPayload& payload) { payload.partial.clear(); });
        AssetRequest::Cancel();
    }
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override
    {
        m_jobInput = m_payload;
        return m_payload ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
    SharedPtr<AssetJob> CreateJob() override { return MakeHeapShared<ScriptedJob>(Kind(), &m_script); }
    AssetObject* GetPayload() const override { return m_payload.Get(); }

private:
    SharedPtr<TestPayload> m_payload;
    JobScript m_script;
};

// Waits for a condition with a bound, so a fault fails the test instead of hanging it.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds patience = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace hvn::test
