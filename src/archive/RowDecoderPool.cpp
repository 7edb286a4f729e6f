#include "archive/RowDecoderPool.h"

#include "core/Thread.h"

#include <algorithm>

namespace hvn {

uint32_t RowDecoderPool::HelperCountFor(uint32_t cores, uint32_t limit)
{
    return cores > 2 ? std::min(cores - 2, limit) : 0;
}

RowDecoderPool::RowDecoderPool(uint32_t helpers, const char* name)
{
    m_threads.reserve(helpers);
    for (uint32_t i = 0; i < helpers; ++i)
        m_threads.emplace_back([this, name] { HelperMain(name); });
}

RowDecoderPool::~RowDecoderPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void RowDecoderPool::Drain(const std::function<void(uint32_t)>& job)
{
    // Jobs are whole rows, tens of microseconds at least: a mutex per hand-out costs nothing
    // beside them. The count is read each time, since the caller may extend the batch.
    for (;;) {
        uint32_t index;
        {
            std::lock_guard lock(m_mutex);
            if (m_next >= m_count)
                return;
            index = m_next++;
        }
        job(index);
    }
}

void RowDecoderPool::Run(uint32_t count, const std::function<void(uint32_t)>& job)
{
    if (count == 0)
        return;
    // One job is not worth waking anybody; without helpers Begin runs them all itself.
    if (count == 1) {
        job(0);
        return;
    }
    Begin(count, job);
    Wait();
}

void RowDecoderPool::Begin(uint32_t count, const std::function<void(uint32_t)>& job)
{
    if (m_threads.empty()) {
        for (uint32_t i = 0; i < count; ++i)
            job(i);
        m_inlineJob = &job;
        m_inlineDone = count;
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_job = &job;
        m_count = count;
        m_next = 0;
        ++m_generation;
    }
    m_wake.notify_all();
}

void RowDecoderPool::Extend(uint32_t count)
{
    if (m_threads.empty()) {
        for (; m_inlineJob && m_inlineDone < count; ++m_inlineDone)
            (*m_inlineJob)(m_inlineDone);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_job == nullptr || count <= m_count)
            return;
        m_count = count;
        // A new generation wakes the helpers that found the batch used up and went to sleep.
        ++m_generation;
    }
    m_wake.notify_one();
}

void RowDecoderPool::Wait()
{
    m_inlineJob = nullptr;
    m_inlineDone = 0;
    const std::function<void(uint32_t)>* job;
    {
        std::lock_guard lock(m_mutex);
        job = m_job;
    }
    if (job == nullptr)
        return;
    Drain(*job);
    // Every index has been handed out; the batch ends when no helper is still inside it. A helper
    // that wakes later finds no job and sleeps again.
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return m_inside == 0; });
    m_job = nullptr;
    m_count = 0;
}

void RowDecoderPool::HelperMain(const char* name)
{
    ThreadLocal::InitThreadState();
    SetThreadName(name);
    // Helpers are woken for each batch; like the thread that owns them they must not take the
    // frame thread's processor when woken.
    (void)MarkThreadBatch();
    uint64_t seen = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || (m_generation != seen && m_job); });
        if (m_stop)
            return;
        seen = m_generation;
        const std::function<void(uint32_t)>* job = m_job;
        ++m_inside;
        lock.unlock();
        Drain(*job);
        lock.lock();
        if (--m_inside == 0)
            m_finished.notify_all();
    }
}

} // namespace hvn
