/*
 * Supplies what request kinds share: wrapping ids, a cancel flag the queue polls, and the
 * hand-over of a job's outcome to the main thread.
 */
#include "assets/AssetRequest.h"

#include "assets/AssetJob.h"

#include <utility>

namespace hvn {

namespace {

// Request ids stay within 16 bits: the counter starts again at 0 after 65535.
constexpr int32_t kLastRequestId = 65535;

int32_t g_nextRequestId = 0;

} // namespace

int32_t NextAssetRequestId()
{
    int32_t id = g_nextRequestId;
    g_nextRequestId = id >= kLastRequestId ? 0 : id + 1;
    return id;
}

AssetRequest::AssetRequest(int32_t kind, int32_t priority) : m_kind(kind), m_priority(priority) {}

AssetRequest::~AssetRequest() = default;

void AssetRequest::Cancel()
{
    // Interrupts no running Execute; the queue checks the flag before each further step.
    m_cancelled.store(true, std::memory_order_release);
}

SharedPtr<AssetObject> AssetRequest::Finish(const SharedPtr<AssetObject>& jobOutput)
{
    return jobOutput;
}

void AssetRequest::PublishJobDone(SharedPtr<AssetObject> output, AssetFailure failure)
{
    m_jobOutput = std::move(output);
    m_failure = failure;
    // Must stay last: once state 5 is visible, the main thread may read both fields without a
    // lock.
    SetState(AssetRequestState::JobDone);
}

} // namespace hvn
