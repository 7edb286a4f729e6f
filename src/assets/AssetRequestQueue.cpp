#include "assets/AssetRequestQueue.h"

#include "assets/AssetJob.h"
#include "assets/AssetRequest.h"
#include "core/Thread.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace hvn {

AssetRequestQueue::AssetRequestQueue(ArchiveStore* archive, ConfigDefinitions* definitions)
    : m_archive(archive), m_definitions(definitions)
{
}

std::unique_ptr<AssetRequestQueue> AssetRequestQueue::Create(ArchiveStore* archive, ConfigDefinitions* definitions,
                                                             int32_t workerCount, int32_t running)
{
    if (workerCount == kWorkersForCores) {
        workerCount = kDefaultWorkerCount;
        if (running == 0)
            running = RunningWorkersFor(UsableCoreCount());
    }
    if (workerCount < 0 || workerCount > kMaxWorkerCount)
        return nullptr;
    if (running == 0)
        running = workerCount;
    if (running < 0 || running > workerCount || (workerCount > 0 && running == 0))
        return nullptr;
    std::unique_ptr<AssetRequestQueue> queue(new (std::nothrow) AssetRequestQueue(archive, definitions));
    if (!queue)
        return nullptr;
    queue->m_runningLimit = running;
    queue->m_freeTurns = running;
    queue->m_handsTurnsOn = running < workerCount;
    for (int32_t index = 0; index < workerCount; ++index) {
        try {
            queue->m_workers[index] = std::thread([raw = queue.get(), index] { raw->WorkerMain(index); });
        } catch (const std::system_error&) {
            return nullptr; // the destructor stops the workers already started
        }
        queue->m_workerCount = index + 1;
    }
    return queue;
}

int32_t AssetRequestQueue::RunningWorkersFor(uint32_t usableCores)
{
    return int32_t(std::clamp(usableCores / 2, 1u, uint32_t(kDefaultWorkerCount)));
}

AssetRequestQueue::~AssetRequestQueue()
{
    StopWorkers();
    // Every holder of a list is gone, so the lists are released without their locks; the work
    // items go job first, then request.
    while (!m_doneList.IsEmpty())
        m_doneList.PopFront().Reset();
    while (!m_waitList.IsEmpty())
        m_waitList.PopFront().Reset();
    m_queueList.Clear();
    m_count = 0;
}

void AssetRequestQueue::StopWorkers()
{
    {
        std::lock_guard lock(m_waitMutex);
        m_running = false;
    }
    WakeWorkers(true);
    for (int32_t index = 0; index < m_workerCount; ++index) {
        if (m_workers[index].joinable())
            m_workers[index].join();
    }
}

void AssetRequestQueue::Push(const SharedPtr<AssetRequest>& request)
{
    if (!request)
        return;
    int32_t priority = request->Priority();
    bool limited = m_limit != kUnlimited;

    QueueList::Node* position = m_queueList.First();
    while (position != nullptr && position->value.priority >= priority)
        position = m_queueList.Next(position);

    if (position == nullptr) {
        if (limited && m_count >= m_limit) {
            request->Cancel();
            return;
        }
        m_queueList.PushBack(priority, request);
        ++m_count;
    } else {
        m_queueList.InsertBefore(position, priority, request);
        ++m_count;
        if (limited && m_count > m_limit) {
            QueueList::Node* last = m_queueList.Last();
            // The evicted request may be referenced only by this node: hold it over its Cancel.
            SharedPtr<AssetRequest> evicted = last->value.request;
            evicted->Cancel();
            m_queueList.Erase(last);
            --m_count;
        }
    }
    request->m_id = NextAssetRequestId();
    request->SetState(AssetRequestState::Queued);
}

bool AssetRequestQueue::HasRoom(int32_t priority) const
{
    if (m_count != m_limit)
        return true;
    const QueueList::Node* last = m_queueList.Last();
    if (last == nullptr)
        return false;
    return priority > last->value.priority;
}

AssetRequestQueue::QueueList::Node* AssetRequestQueue::RemoveNode(QueueList::Node* node)
{
    --m_count;
    return m_queueList.Erase(node);
}

void AssetRequestQueue::Dispatch(AssetRequest& request, const SharedPtr<AssetRequest>& reference)
{
    SharedPtr<AssetJob> job = request.CreateJob();
    if (!job) {
        // A kind that cannot make its job would otherwise hand the workers an item they cannot
        // run; the request ends like one whose inputs held no data.
        request.m_jobOutput.Reset();
        request.m_failure = AssetFailure::NoData;
        request.SetState(AssetRequestState::JobDone);
        return;
    }
    request.SetState(AssetRequestState::JobQueued);
    bool turnFree = false;
    {
        std::lock_guard lock(m_waitMutex);
        m_waitList.PushBack(AssetRef {reference, std::move(job)});
        turnFree = m_freeTurns > m_turnWaiters;
    }
    // With every turn taken nobody is woken: the idle workers have no turn to run the item,
    // and the worker whose item ends next takes it. Woken for each item, they took the list's
    // lock from this thread only to sleep again (64 requests queued in one frame stretched it
    // by about a millisecond).
    if (turnFree)
        WakeWorkers(false);
}

void AssetRequestQueue::WakeWorkers(bool all)
{
    // Without a lock and without a condition variable: the workers run below the main thread's
    // priority, and glibc's signal may wait for woken waiters that have not yet run, which kept
    // the main thread's Update waiting for milliseconds on a busy machine.
    m_wakeups.fetch_add(1, std::memory_order_seq_cst);
    if (all)
        m_wakeups.notify_all();
    else
        m_wakeups.notify_one();
}

AssetRequestQueue::Clock::duration AssetRequestQueue::BeginBudget(Clock::time_point start)
{
    if (m_frameShare <= 0)
        return m_processBudget;
    if (m_started) {
        Clock::duration frame = start - m_lastStart - m_lastWork;
        m_frames[m_frameNext] = frame > Clock::duration::zero() ? frame : Clock::duration::zero();
        m_frameNext = (m_frameNext + 1) % kFrameHistory;
        m_frameCount = std::min(m_frameCount + 1, kFrameHistory);
    }
    m_started = true;
    m_lastStart = start;
    if (m_frameCount == 0)
        return Clock::duration::zero();
    Clock::duration frames[kFrameHistory] {};
    std::copy(m_frames, m_frames + m_frameCount, frames);
    Clock::duration* middle = frames + m_frameCount / 2;
    std::nth_element(frames, middle, frames + m_frameCount);
    Clock::duration budget = *middle * m_frameShare / 100;
    if (m_processBudget.count() > 0)
        budget = std::min<Clock::duration>(budget, m_processBudget);
    return budget;
}

void AssetRequestQueue::Update()
{
    const bool budgeted = m_processBudget.count() > 0 || m_frameShare > 0;
    const Clock::time_point updateStart = budgeted ? Now() : Clock::time_point();
    const Clock::duration budget = budgeted ? BeginBudget(updateStart) : Clock::duration::zero();
    m_updateBudget = budget;
    // The Process and Finish time of this Update, and its longest call of each: a call is not
    // begun when one as long as the longest would pass the budget.
    Clock::duration spent {0};
    Clock::duration longestProcess {0};
    Clock::duration longestFinish {0};
    bool processed = false;
    bool finished = false;
    QueueList::Node* node = m_queueList.First();
    while (node != nullptr) {
        AssetRequest& request = *node->value.request;
        if (request.IsCancelled()) {
            node = RemoveNode(node);
            continue;
        }
        AssetRequestState state = request.State();
        if (state == AssetRequestState::Queued) {
            if (budgeted && processed && spent + longestProcess > budget) {
                node = m_queueList.Next(node);
                continue;
            }
            // Under a budget a request may do its main-thread work in slices: the next slice of
            // the same request follows at once while the budget has room for one more call.
            request.SetProcessInSlices(budgeted);
            ArchiveStatus status = ArchiveStatus::Pending;
            do {
                request.m_sliceLeft = false;
                const Clock::time_point start = budgeted ? Now() : Clock::time_point();
                status = request.Process(m_archive, m_definitions);
                if (budgeted) {
                    const Clock::duration took = Now() - start;
                    spent += took;
                    longestProcess = std::max(longestProcess, took);
                }
                processed = true;
            } while (status == ArchiveStatus::Pending && request.m_sliceLeft && !request.IsCancelled()
                     && (!budgeted || spent + longestProcess <= budget));
            if (status == ArchiveStatus::Pending) {
                node = m_queueList.Next(node);
                continue;
            }
            if (status == ArchiveStatus::NotFound || !request.m_jobInput) {
                request.m_jobOutput.Reset();
                request.m_failure = status == ArchiveStatus::NotFound ? AssetFailure::NotFound : AssetFailure::NoData;
                request.SetState(AssetRequestState::JobDone);
                request.m_result.Reset();
                request.SetState(AssetRequestState::Finished);
                node = RemoveNode(node);
                continue;
            }
            request.SetState(AssetRequestState::InputReady);
            state = AssetRequestState::InputReady;
        }
        if (state == AssetRequestState::InputReady) {
            Dispatch(request, node->value.request);
            state = request.State();
        }
        if (state == AssetRequestState::JobDone) {
            if (request.m_failure == AssetFailure::None) {
                if (budgeted && finished && spent + longestFinish > budget) {
                    node = m_queueList.Next(node);
                    continue;
                }
                const Clock::time_point start = budgeted ? Now() : Clock::time_point();
                request.m_result = request.Finish(request.m_jobOutput);
                if (budgeted) {
                    const Clock::duration took = Now() - start;
                    spent += took;
                    longestFinish = std::max(longestFinish, took);
                }
                finished = true;
            } else {
                request.m_result.Reset();
            }
            request.SetState(AssetRequestState::Finished);
            state = AssetRequestState::Finished;
        }
        if (state == AssetRequestState::Finished) {
            node = RemoveNode(node);
            continue;
        }
        // States 3 and 4 belong to a worker.
        node = m_queueList.Next(node);
    }

    if (m_mainThreadSteps > 0) {
        for (int32_t step = 0; step < kMainThreadStepBatch; ++step) {
            AssetRef item;
            {
                std::lock_guard lock(m_waitMutex);
                if (m_waitList.IsEmpty())
                    break;
                item = m_waitList.PopFront();
            }
            HandleItem(item);
            item.Reset();
        }
    }

    std::lock_guard lock(m_doneMutex);
    while (!m_doneList.IsEmpty())
        m_doneList.PopFront().Reset();
    m_lastWork = spent;
}

void AssetRequestQueue::HandleItem(AssetRef& item)
{
    AssetRequest& request = *item.request;
    if (request.IsCancelled())
        return;
    AssetRequestState state = request.State();
    if (state == AssetRequestState::JobQueued) {
        item.job->ConnectInput(request.m_jobInput);
        request.SetState(AssetRequestState::JobRunning);
        RunStep(item);
    } else if (state == AssetRequestState::JobRunning) {
        RunStep(item);
    }
}

void AssetRequestQueue::RunStep(AssetRef& item)
{
    AssetJob& job = *item.job;
    ArchiveStatus status = job.Execute(nullptr);
    if (status == ArchiveStatus::Pending) {
        std::lock_guard lock(m_waitMutex);
        m_waitList.PushBack(AssetRef {item.request, item.job});
        return;
    }
    job.ReleaseWorkBuffers();
    if (status == ArchiveStatus::Ready && job.Output())
        item.request->PublishJobDone(job.Output(), AssetFailure::None);
    else
        item.request->PublishJobDone(SharedPtr<AssetObject>(),
                                     status == ArchiveStatus::Ready ? AssetFailure::NoData : AssetFailure::NotFound);
}

} // namespace hvn
