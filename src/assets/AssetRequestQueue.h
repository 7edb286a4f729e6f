#pragma once

#include "assets/AssetRef.h"
#include "assets/PooledList.h"
#include "core/SharedPtr.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace hvn {

class ArchiveStore;
class AssetRequest;
class ConfigDefinitions;

// The one queue of asset requests. The main thread pushes requests and steps them through their
// states once per tick (Update); the asset workers, threads named "AssetWorker-0" and up, run
// their jobs. Requests are kept highest priority first, in push order within a priority, and at
// most 256 at a time: a full queue refuses a request that is not above the lowest one queued and
// otherwise cancels the newest request of the lowest priority.
//
// Workers never destroy requests or jobs: they hand every work item back through the done list,
// which the main thread empties in Update. The three lists keep their first 4096 nodes inside the
// object, so steady operation allocates nothing.
//
// Threads: Create, Push, HasRoom, Update and destruction on the main thread; RunStep on the
// workers, and on the main thread when it runs steps itself.
class AssetRequestQueue {
public:
    // The workers the queue starts by itself; an explicit count may be up to kMaxWorkerCount.
    static constexpr int32_t kDefaultWorkerCount = 6;
    static constexpr int32_t kMaxWorkerCount = 8;
    // Create's default count: kDefaultWorkerCount workers, RunningWorkersFor(UsableCoreCount())
    // of them running jobs at once.
    static constexpr int32_t kWorkersForCores = -1;
    static constexpr uint64_t kDefaultLimit = 256;
    static constexpr uint64_t kUnlimited = ~uint64_t(0);
    // Work items the main thread runs per Update when main-thread steps are on.
    static constexpr int32_t kMainThreadStepBatch = 10;
    static constexpr size_t kInlineListNodes = 4096;
    // The most main-thread time the running client lets one Update spend in the requests'
    // Process and Finish (SetProcessBudget): a square's terrain scan and bindings take a few
    // tenths of a millisecond, and a window of squares queued at once would otherwise all be
    // processed in one frame.
    static constexpr std::chrono::microseconds kFrameProcessBudget {1000};
    // The share of the recent frame, in percent, the running client lets one Update spend
    // (SetFrameShare): a streaming frame may then be a tenth longer than the frame around it,
    // where a fixed millisecond doubled a half-millisecond frame.
    static constexpr int32_t kFrameSharePercent = 10;
    // Frames the frame-following budget takes its median over.
    static constexpr size_t kFrameHistory = 32;

    using Clock = std::chrono::steady_clock;

    // Builds the queue and starts workerCount workers (0 to 8; 0 leaves every step to the main
    // thread; kWorkersForCores, the default: see there), of which at most `running` run jobs at
    // once (1 to workerCount; 0: all of an explicit count). A worker whose job blocks on other
    // threads' work (a BlockingWait: a build waiting for its bake) hands its turn on meanwhile.
    // Null when a worker could not be started (the ones started are stopped again) or a count
    // is out of range.
    [[nodiscard]] static std::unique_ptr<AssetRequestQueue> Create(ArchiveStore* archive, ConfigDefinitions* definitions,
                                                                   int32_t workerCount = kWorkersForCores,
                                                                   int32_t running = 0);
    // The workers that may run jobs at once in a process that may run on `usableCores`
    // processors: half of them, at least one and at most kDefaultWorkerCount. Every frame the
    // main thread waits for all of the software renderer's rasteriser threads (one per usable
    // processor), so a frame is as slow as the last of them to get a processor. With six workers
    // busy on seven processors the frame's threads queued behind the workers and behind each
    // other (3 to 5 ms a streaming frame, all threads together, against 1.4 ms an idle one, in
    // traced runs), and on a virtual machine each busy processor is one more the host has to
    // run: it held single processors back for up to 13 ms (their timer ticks missing), and a
    // thread queued on one waited as long. Half leaves the frame processors of its own.
    [[nodiscard]] static int32_t RunningWorkersFor(uint32_t usableCores);
    // Stops and joins the workers, then releases every work item and queued request; the queued
    // requests are not cancelled.
    ~AssetRequestQueue();
    AssetRequestQueue(const AssetRequestQueue&) = delete;
    AssetRequestQueue& operator=(const AssetRequestQueue&) = delete;

    // The registry the queued requests resolve definitions through (main thread; null: none).
    void SetDefinitions(ConfigDefinitions* definitions) { m_definitions = definitions; }
    // Queues the request (id and state 1) or refuses it with Cancel (id -1, state 0).
    void Push(const SharedPtr<AssetRequest>& request);
    // Whether a request of this priority would be queued now.
    [[nodiscard]] bool HasRoom(int32_t priority) const;
    // The main-thread step of every queued request, the main-thread job steps when they are on,
    // and the release of the work items the workers have handed back.
    void Update();
    // Runs one Execute of the item's job and records the outcome in its request.
    void RunStep(AssetRef& item);

    // Above 0, Update also runs up to 10 waiting work items itself.
    void SetMainThreadSteps(int32_t steps) { m_mainThreadSteps = steps; }
    [[nodiscard]] int32_t MainThreadSteps() const { return m_mainThreadSteps; }
    // The main-thread time one Update may spend in the requests' Process and Finish calls
    // together. Once the calls made so far, plus the longest call of the same step in this
    // Update, would pass it, the requests not yet processed or finished wait for the next Update
    // (they keep their places). Every Update still makes at least one Process call and one
    // Finish call, so streaming always goes on. Under a budget the requests are asked to work in
    // slices (AssetRequest::SetProcessInSlices), each slice one Process call, and a request's
    // next slice follows at once while one more call fits. Zero (the default) with no frame
    // share: every queued request is processed, in one call each, and every finished job
    // finished in every Update.
    void SetProcessBudget(std::chrono::microseconds budget) { m_processBudget = budget; }
    [[nodiscard]] std::chrono::microseconds ProcessBudget() const { return m_processBudget; }
    // Above zero, the budget follows the frame: `percent` of the median of the last 32 frames,
    // a frame being the time from one Update's start to the next one's less the time the first
    // spent in Process and Finish (the frame without the streaming work), and at most the
    // process budget when that is above zero. Before a frame has been seen the budget is zero:
    // one Process and one Finish. Zero (the default): the process budget alone.
    void SetFrameShare(int32_t percent) { m_frameShare = percent > 0 ? percent : 0; }
    [[nodiscard]] int32_t FrameShare() const { return m_frameShare; }
    // The budget the last Update worked to (zero: none, or one call of each step).
    [[nodiscard]] Clock::duration UpdateBudget() const { return m_updateBudget; }
    // The clock Update measures with (tests give their own; null: steady_clock).
    void SetClock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }
    [[nodiscard]] uint64_t Count() const { return m_count; }
    [[nodiscard]] uint64_t Limit() const { return m_limit; }
    [[nodiscard]] int32_t WorkerCount() const { return m_workerCount; }
    // The workers that may run jobs at once.
    [[nodiscard]] int32_t RunningLimit() const { return m_runningLimit; }

private:
    struct QueueEntry {
        QueueEntry(int32_t entryPriority, SharedPtr<AssetRequest> entryRequest)
            : priority(entryPriority), request(std::move(entryRequest))
        {
        }
        int32_t priority;
        SharedPtr<AssetRequest> request;
    };
    using QueueList = PooledList<QueueEntry, kInlineListNodes>;
    using WorkList = PooledList<AssetRef, kInlineListNodes>;

    AssetRequestQueue(ArchiveStore* archive, ConfigDefinitions* definitions);

    // The body of worker `index`. Worker thread.
    void WorkerMain(int32_t index);
    // One turn of a worker on a taken item: connect and run, or run, or nothing.
    void HandleItem(AssetRef& item);
    // Creates the job of a request whose inputs are ready and queues its work item.
    void Dispatch(AssetRequest& request, const SharedPtr<AssetRequest>& reference);
    // Removes the node at `node` and answers the next one.
    QueueList::Node* RemoveNode(QueueList::Node* node);
    // Wakes one idle worker, or all of them. Main thread.
    void WakeWorkers(bool all);
    // Clears the running flag, wakes and joins every started worker.
    void StopWorkers();
    // A worker's turn at running jobs: given back while its job blocks on other threads (the
    // worker's BlockingWait hooks) and after each item, taken again before the job goes on.
    // Worker thread.
    void GiveTurnBack(bool blocking);
    void TakeTurnAgain();
    [[nodiscard]] Clock::time_point Now() const { return m_clock ? m_clock() : Clock::now(); }
    // Records the frame that ended at `start` and answers this Update's budget (zero: one call
    // of each step).
    Clock::duration BeginBudget(Clock::time_point start);

    ArchiveStore* m_archive;
    ConfigDefinitions* m_definitions;
    int32_t m_mainThreadSteps = 0;
    std::chrono::microseconds m_processBudget {0};
    int32_t m_frameShare = 0;
    std::function<Clock::time_point()> m_clock;
    // The frame-following budget's history: the last Update's start and its Process and Finish
    // time, and a ring of the recent frames.
    bool m_started = false;
    Clock::time_point m_lastStart {};
    Clock::duration m_lastWork {0};
    Clock::duration m_frames[kFrameHistory] {};
    size_t m_frameCount = 0;
    size_t m_frameNext = 0;
    Clock::duration m_updateBudget {0};
    int32_t m_workerCount = 0;
    int32_t m_runningLimit = 0;
    // Fewer turns than workers: a blocked job's worker hands its turn on (set before the
    // workers start).
    bool m_handsTurnsOn = false;
    std::thread m_workers[kMaxWorkerCount];
    uint64_t m_count = 0;
    uint64_t m_limit = kDefaultLimit;
    // Main thread only.
    QueueList m_queueList;

    std::mutex m_waitMutex;
    // Moved on by every wake-up of the workers (WakeWorkers); an idle worker waits for it to change.
    std::atomic<uint32_t> m_wakeups {0};
    // Guarded by m_waitMutex.
    bool m_running = true;
    WorkList m_waitList;
    // Turns at running jobs not taken, and workers whose blocked job waits to take one again
    // (they come before a worker that would start another item).
    int32_t m_freeTurns = 0;
    int32_t m_turnWaiters = 0;

    std::mutex m_doneMutex;
    // Guarded by m_doneMutex.
    WorkList m_doneList;
};

} // namespace hvn
