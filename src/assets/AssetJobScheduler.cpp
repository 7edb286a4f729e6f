/*
 * Carries asset requests through their jobs. The main thread queues a request, makes its job and
 * posts the id to the worker, which steps the job until it ends and posts one result back.
 * Messages hold only ids and a success flag; the objects wait in m_inFlight and m_jobs, shared by
 * both threads under m_lock. The worker steps jobs from m_running without that lock.
 */
#include "assets/AssetJobScheduler.h"

#include "assets/AssetJob.h"
#include "assets/AssetJobMessages.h"
#include "assets/AssetRequest.h"
#include "core/PacketBuffer.h"

#include <utility>

namespace hvn {

AssetJobScheduler::AssetJobScheduler()
{
    SetPeriod(kPeriodMilliseconds);
}

AssetJobScheduler::~AssetJobScheduler()
{
    m_running.Clear();
    {
        std::lock_guard lock(m_lock);
        m_jobs.Clear();
        m_inFlight.Clear();
    }
    m_submitted.clear();
}

std::shared_ptr<WorkerThread> AssetJobScheduler::Make()
{
    return std::make_shared<AssetJobScheduler>();
}

size_t AssetJobScheduler::InFlightCount()
{
    std::lock_guard lock(m_lock);
    return m_inFlight.Size();
}

// m_outstanding covers queued and in-flight requests: after three submits and one dispatched job
// it is still 3, while InFlightCount answers 1.
void AssetJobScheduler::Submit(const SharedPtr<AssetRequest>& request)
{
    if (!request)
        return;
    if (request->m_id < 0)
        request->m_id = NextAssetRequestId();
    m_submitted.push_back(request);
    ++m_outstanding;
    request->SetState(AssetRequestState::JobQueued);
}

void AssetJobScheduler::Dispatch()
{
    while (IsRunning() && !m_submitted.empty()) {
        {
            // Only this method adds to m_inFlight, so the room found here is still there at the
            // insert below, after the lock has been released and taken again.
            std::lock_guard lock(m_lock);
            if (m_inFlight.Size() >= kMaxInFlight)
                return;
        }
        SharedPtr<AssetRequest> request = std::move(m_submitted.front());
        m_submitted.pop_front();
        SharedPtr<AssetJob> job = request->CreateJob();
        int32_t id = request->Id();
        if (!job) {
            // Without a job nothing would ever answer for this request; it ends as no data.
            --m_outstanding;
            request->PublishJobDone(SharedPtr<AssetObject>(), AssetFailure::NoData);
            request->m_result.Reset();
            request->SetState(AssetRequestState::Finished);
            continue;
        }
        {
            std::lock_guard lock(m_lock);
            (void)m_inFlight.Insert(id, request);
            (void)m_jobs.Insert(id, job);
        }
        // Posted after both inserts, because OnMessage drops an id that it does not find in both
        // maps.
        PostMessage(AssetJobStartMessage {id}.Encode());
    }
}

void AssetJobScheduler::OnMessage(PacketBuffer& message)
{
    AssetJobStartMessage start;
    if (!AssetJobStartMessage::Decode(message, start))
        return;
    // References are copied out under the lock so that ConnectInput runs without holding it.
    SharedPtr<AssetJob> job;
    SharedPtr<AssetRequest> request;
    {
        std::lock_guard lock(m_lock);
        auto jobEntry = m_jobs.Find(start.requestId);
        auto requestEntry = m_inFlight.Find(start.requestId);
        if (jobEntry == m_jobs.end() || requestEntry == m_inFlight.end())
            return;
        job = jobEntry->value;
        request = requestEntry->value;
    }
    job->ConnectInput(request->m_jobInput);
    m_running.Insert(start.requestId, std::move(job));
    // The request's last reference stays with the in-flight map until the main thread is done.
}

void AssetJobScheduler::OnUpdate(uint64_t, float)
{
    auto entry = m_running.begin();
    while (entry != m_running.end()) {
        // The successor is taken first because the entry may be erased below.
        auto next = entry;
        ++next;
        AssetJob& job = *entry->value;
        ArchiveStatus status = job.Execute(this);
        if (status != ArchiveStatus::Pending) {
            AssetJobResultMessage result;
            // Ready with an empty output is reported as a failure, so the main thread ends the
            // request with NoData.
            result.success = status == ArchiveStatus::Ready && job.Output();
            result.requestId = entry->key;
            // The jobs map keeps the job until the main thread has handled the result.
            m_running.Erase(entry);
            // Posted after the erase, so the worker's reference is gone before the main thread can
            // drop its own; otherwise the job could be destroyed on the worker.
            PostToMain(result.Encode());
        }
        entry = next;
    }
}

void AssetJobScheduler::OnMainThreadMessage(PacketBuffer& message)
{
    AssetJobResultMessage result;
    if (!AssetJobResultMessage::Decode(message, result))
        return;
    SharedPtr<AssetRequest> request;
    SharedPtr<AssetJob> job;
    {
        std::lock_guard lock(m_lock);
        auto requestEntry = m_inFlight.Find(result.requestId);
        auto jobEntry = m_jobs.Find(result.requestId);
        if (requestEntry == m_inFlight.end() || jobEntry == m_jobs.end())
            return;
        // Both references leave the maps here, so Finish and the publishing run without the lock
        // and the job lives until this method returns.
        request = std::move(requestEntry->value);
        job = std::move(jobEntry->value);
        m_inFlight.Erase(requestEntry);
        m_jobs.Erase(jobEntry);
    }
    --m_outstanding;
    if (result.success) {
        SharedPtr<AssetObject> finished = request->Finish(job->Output());
        request->PublishJobDone(SharedPtr<AssetObject>(), AssetFailure::None);
        request->m_result = std::move(finished);
    } else {
        request->PublishJobDone(SharedPtr<AssetObject>(), AssetFailure::NoData);
        request->m_result.Reset();
    }
    // Set last, so that m_result is already in place when the state becomes Finished.
    request->SetState(AssetRequestState::Finished);
}

} // namespace hvn
