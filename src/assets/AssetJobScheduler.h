#pragma once

#include "core/RBTreeMap.h"
#include "core/SharedPtr.h"
#include "core/WorkerThread.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace hvn {

class AssetJob;
class AssetRequest;

// The worker kind "AssetWorkerThread": a second way to run asset jobs, on one named worker that
// runs up to 32 jobs side by side, each once per millisecond period until it is over. The main
// thread submits requests whose inputs are already set and dispatches their jobs; the worker
// reports each finished job back as a message, and the main thread finishes the request. Only
// request ids cross between the threads.
//
// Threads: Submit, Dispatch and OnMainThreadMessage on the main thread; OnMessage and OnUpdate on
// the worker. `m_lock` guards the in-flight requests and their jobs.
class AssetJobScheduler final : public WorkerThread {
public:
    static constexpr size_t kMaxInFlight = 32;
    static constexpr int32_t kPeriodMilliseconds = 1;

    AssetJobScheduler();
    // Releases every running entry, job, in-flight request and waiting request. The thread that
    // drops the last reference (the main thread, once the worker has ended).
    ~AssetJobScheduler() override;

    // The factory of the registered kind.
    [[nodiscard]] static std::shared_ptr<WorkerThread> Make();

    // Appends the request to the waiting ones and puts it in state 3. A request that was never
    // pushed to a queue gets its id here, so that two of them never share an entry. Main thread.
    void Submit(const SharedPtr<AssetRequest>& request);
    // Starts waiting requests while the worker runs and fewer than 32 are in flight. Main thread.
    void Dispatch();

    // Main thread.
    [[nodiscard]] int32_t Outstanding() const { return m_outstanding; }
    [[nodiscard]] size_t WaitingCount() const { return m_submitted.size(); }
    // Any thread.
    [[nodiscard]] size_t InFlightCount();

protected:
    // The start message: the job joins the running ones. Worker thread.
    void OnMessage(PacketBuffer& message) override;
    // One step of every running job, in ascending id order. Worker thread.
    void OnUpdate(uint64_t nowNanoseconds, float elapsedSeconds) override;
    // The result message: the request is finished. Main thread.
    void OnMainThreadMessage(PacketBuffer& message) override;

private:
    int32_t m_outstanding = 0;
    std::deque<SharedPtr<AssetRequest>> m_submitted;

    std::mutex m_lock;
    // Guarded by m_lock.
    RBTreeMap<int32_t, SharedPtr<AssetRequest>> m_inFlight;
    RBTreeMap<int32_t, SharedPtr<AssetJob>> m_jobs;

    // Worker thread only.
    RBTreeMap<int32_t, SharedPtr<AssetJob>> m_running;
};

} // namespace hvn
