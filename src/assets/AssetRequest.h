#pragma once

#include "archive/ArchiveStatus.h"
#include "assets/AssetObject.h"
#include "core/SharedPtr.h"

#include <atomic>
#include <cstdint>

namespace hvn {

class ArchiveStore;
class AssetJob;
class ConfigDefinitions;

// Where a request is on its way through the queue.
enum class AssetRequestState : int32_t {
    New = 0,        // constructed, not queued
    Queued = 1,     // in the queue, inputs not gathered yet
    InputReady = 2, // Process answered Ready with a job input
    JobQueued = 3,  // job created, waiting for a worker
    JobRunning = 4, // a worker started the job
    JobDone = 5,    // job output and failure are set
    Finished = 6,   // result set (empty on failure); the queue drops the request
};

// How a request ended.
enum class AssetFailure : int32_t {
    Unset = -1,   // not over yet
    None = 0,     // success
    NoData = 1,   // Process or Execute answered Ready but produced nothing
    NotFound = 2, // Process or Execute answered NotFound
};

// Kind numbers of the request classes. Only these kinds get their job's input connected when a
// worker starts the job.
namespace AssetKind {
constexpr int32_t kMeshBuild = 0;
constexpr int32_t kPlacedScenery = 10;
constexpr int32_t kGroundFit = 12;
constexpr int32_t kTerrainBuild = 30;
constexpr int32_t kSceneObjectData = 40;
constexpr int32_t kModel = 50;
} // namespace AssetKind

// The next request id of the process: 0 to 65535, then 0 again. Main thread only.
[[nodiscard]] int32_t NextAssetRequestId();

// One resource to build in the background. The kind class gathers the inputs on the main thread
// (Process), names the job that does the heavy work on an asset worker (CreateJob) and applies
// the job's output on the main thread (Finish). Shared by the requester, the queue and the work
// items; its last reference is always dropped on the main thread.
//
// Threads: the main thread makes the request, calls Process, CreateJob, Finish and Cancel and
// writes the states 1, 2, 3, 5 (on failure) and 6; a worker writes the states 4 and 5 with the job
// output and the failure. The state is published with release stores and read with acquire
// loads, so whoever sees state 5 also sees the output and the failure written before it.
class AssetRequest {
public:
    AssetRequest(int32_t kind, int32_t priority);
    AssetRequest(const AssetRequest&) = delete;
    AssetRequest& operator=(const AssetRequest&) = delete;
    // Releases the job input, the job output, the result and (in the kinds) their own references.
    // Main thread.
    virtual ~AssetRequest();

    // Marks the request cancelled; kinds also drop what they hold. Main thread.
    virtual void Cancel();
    // Gathers the inputs: Pending asks again next tick; Ready means the job input is set (an empty
    // one counts as no data); NotFound means the inputs do not exist. Main thread, while queued.
    [[nodiscard]] virtual ArchiveStatus Process(ArchiveStore* archive, ConfigDefinitions* definitions) = 0;
    // A new job of the kind. Main thread.
    [[nodiscard]] virtual SharedPtr<AssetJob> CreateJob() = 0;
    // The finished resource made from a successful job's output; the base answers the output
    // itself. Main thread.
    [[nodiscard]] virtual SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& jobOutput);
    // The kind's payload (what Process hands to the job), or null for a kind without one.
    [[nodiscard]] virtual AssetObject* GetPayload() const { return nullptr; }

    [[nodiscard]] int32_t Id() const { return m_id; }
    [[nodiscard]] int32_t Kind() const { return m_kind; }
    [[nodiscard]] int32_t Priority() const { return m_priority; }
    [[nodiscard]] bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    [[nodiscard]] AssetRequestState State() const
    {
        return AssetRequestState(m_state.load(std::memory_order_acquire));
    }
    // Meaningful once the state is 5 or 6.
    [[nodiscard]] AssetFailure Failure() const { return m_failure; }
    // The finished resource; empty until state 6 and after a failure. Main thread.
    [[nodiscard]] const SharedPtr<AssetObject>& Result() const { return m_result; }

    // Whether Process may stop after a slice of its main-thread work and answer Pending with more
    // of it left to do at once (SliceLeft), instead of doing all it can in one call. A kind with
    // little work per call ignores it. The queue turns it on while it works to a budget, so that
    // a long Process is spread over Updates. Main thread.
    void SetProcessInSlices(bool inSlices) { m_processInSlices = inSlices; }
    [[nodiscard]] bool ProcessInSlices() const { return m_processInSlices; }
    // After a Pending answer: true when Process stopped at the end of a slice (it waits for
    // nothing and may be called again at once), false when it waits for something to load.
    [[nodiscard]] bool SliceLeft() const { return m_sliceLeft; }

protected:
    // A kind that works in slices calls BeginProcess first in every Process and answers
    // EndSlice() where a slice ends with more work left.
    void BeginProcess() { m_sliceLeft = false; }
    [[nodiscard]] ArchiveStatus EndSlice()
    {
        m_sliceLeft = true;
        return ArchiveStatus::Pending;
    }

    // Set by Process; read by the worker that starts the job.
    SharedPtr<AssetObject> m_jobInput;

private:
    friend class AssetRequestQueue;
    friend class AssetJobScheduler;

    void SetState(AssetRequestState state) { m_state.store(int32_t(state), std::memory_order_release); }
    // Records a job's outcome and publishes state 5. The thread that ran the job.
    void PublishJobDone(SharedPtr<AssetObject> output, AssetFailure failure);

    int32_t m_id = -1;
    int32_t m_kind;
    int32_t m_priority;
    std::atomic<bool> m_cancelled {false};
    std::atomic<int32_t> m_state {int32_t(AssetRequestState::New)};
    AssetFailure m_failure = AssetFailure::Unset;
    bool m_processInSlices = false;
    bool m_sliceLeft = false;
    SharedPtr<AssetObject> m_jobOutput;
    SharedPtr<AssetObject> m_result;
};

} // namespace hvn
