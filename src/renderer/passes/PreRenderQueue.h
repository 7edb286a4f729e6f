#pragma once

#include <cstddef>
#include <vector>

namespace hvn {

class PreRenderQueue;

// Work a drawable asks for while a view's items are collected, run once before the view's passes
// draw (uploading what it sorted for the view, for instance). A request is queued at most once
// until the queue runs; one destroyed while queued leaves its queue. Main thread only.
class PreRenderRequest {
public:
    PreRenderRequest() = default;
    PreRenderRequest(const PreRenderRequest&) = delete;
    PreRenderRequest& operator=(const PreRenderRequest&) = delete;
    virtual ~PreRenderRequest();

    virtual void RunPreRender() = 0;

    [[nodiscard]] bool IsQueued() const { return m_queue != nullptr; }

private:
    friend class PreRenderQueue;
    PreRenderQueue* m_queue = nullptr;
};

// The requests of the view being collected, in the order they were first added. Main thread only.
class PreRenderQueue {
public:
    PreRenderQueue() = default;
    PreRenderQueue(const PreRenderQueue&) = delete;
    PreRenderQueue& operator=(const PreRenderQueue&) = delete;
    // Forgets the requests still queued (they are not run).
    ~PreRenderQueue();

    // Queues the request unless it is queued already (here or in another queue); null is ignored.
    void Add(PreRenderRequest* request);
    // Takes the request out without running it; nothing when it is not queued here.
    void Remove(PreRenderRequest* request);
    // Runs every queued request once, in order, and empties the queue. A request added while the
    // queue runs waits for the next run.
    void Run();

    [[nodiscard]] size_t Size() const { return m_requests.size(); }

private:
    std::vector<PreRenderRequest*> m_requests;
    // Keeps its room between runs.
    std::vector<PreRenderRequest*> m_running;
};

} // namespace hvn
