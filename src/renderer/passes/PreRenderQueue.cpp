#include "renderer/passes/PreRenderQueue.h"

#include <algorithm>

namespace hvn {

PreRenderRequest::~PreRenderRequest()
{
    if (m_queue != nullptr)
        m_queue->Remove(this);
}

PreRenderQueue::~PreRenderQueue()
{
    for (PreRenderRequest* request : m_requests)
        request->m_queue = nullptr;
}

void PreRenderQueue::Add(PreRenderRequest* request)
{
    if (request == nullptr || request->m_queue != nullptr)
        return;
    request->m_queue = this;
    m_requests.push_back(request);
}

void PreRenderQueue::Remove(PreRenderRequest* request)
{
    if (request == nullptr || request->m_queue != this)
        return;
    request->m_queue = nullptr;
    const auto queued = std::find(m_requests.begin(), m_requests.end(), request);
    if (queued != m_requests.end())
        m_requests.erase(queued);
    // A request of the run in progress that goes before its turn is skipped.
    std::replace(m_running.begin(), m_running.end(), request, static_cast<PreRenderRequest*>(nullptr));
}

void PreRenderQueue::Run()
{
    m_running.swap(m_requests);
    m_requests.clear();
    // Each request stays queued until its turn, so that one destroyed by an earlier request of
    // the run leaves the run, and one that adds itself again during its turn waits for the next.
    for (size_t i = 0; i < m_running.size(); ++i) {
        PreRenderRequest* request = m_running[i];
        if (request == nullptr)
            continue;
        request->m_queue = nullptr;
        request->RunPreRender();
    }
    m_running.clear();
}

} // namespace hvn
