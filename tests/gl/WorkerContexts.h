#pragma once

#include "core/ThreadPool.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

// One offscreen context per pool worker, current on its worker and sharing the main context's
// objects, as the renderer's start-up gives them; for tests of programs made on workers.
class WorkerContexts {
public:
    // Makes the contexts, each handed to `prepare` on its worker; false when one was not made.
    bool Start(const std::function<void(RenderContext&)>& prepare = {})
    {
        m_contexts.resize(ThreadPool::Instance().WorkerCount());
        OnEveryWorker([this, &prepare](uint32_t index) {
            RenderContextDesc desc;
            desc.width = 4;
            desc.height = 4;
            desc.offscreen = true;
            std::string failure;
            m_contexts[index] = RenderContext::Create(desc, failure);
            if (m_contexts[index] && prepare)
                prepare(*m_contexts[index]);
        });
        for (const auto& context : m_contexts) {
            if (!context)
                return false;
        }
        return true;
    }

    // Ends every worker's context on its worker; nothing when none was made.
    void Stop()
    {
        if (m_contexts.empty())
            return;
        OnEveryWorker([this](uint32_t index) {
            m_contexts[index].reset();
            RenderDevice::SetCurrentThreadContext(nullptr);
        });
        m_contexts.clear();
    }

    // Runs `job` once on every worker and waits for all of them.
    static void OnEveryWorker(const std::function<void(uint32_t)>& job)
    {
        ThreadPool& pool = ThreadPool::Instance();
        std::vector<std::future<void>> done;
        for (uint32_t i = 0; i < pool.WorkerCount(); ++i)
            done.push_back(pool.SubmitTo(i, [&job, i] { job(i); }, Stealable::No, "test"));
        for (auto& future : done)
            future.wait();
    }

private:
    std::vector<std::unique_ptr<RenderContext>> m_contexts;
};

} // namespace hvn::test
