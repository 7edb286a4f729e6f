#include "archive/RowDecoderPool.h"

#include "core/Thread.h"

#include <algorithm>
#include <chrono>

namespace hvn {

namespace {

// How long a helper sleeps at most while a batch is open and used up: a wake the caller sent
// without the mutex may have come just before the helper slept.
constexpr std::chrono::microseconds kOpenBatchNap { 500 };

} // namespace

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

bool RowDecoderPool::TakeIndex(uint32_t& index)
{
    // The count is read each time, since the caller may extend the batch; reading it with
    // acquire makes the rows the caller staged before growing it visible here.
    index = m_next.load(std::memory_order_relaxed);
    do {
        if (index >= m_count.load(std::memory_order_acquire))
            return false;
    } while (!m_next.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));
    return true;
}

void RowDecoderPool::Drain(const std::function<void(uint32_t)>& job)
{
    for (uint32_t index = 0; TakeIndex(index);)
        job(index);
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
        m_next.store(0, std::memory_order_relaxed);
        m_count.store(count, std::memory_order_seq_cst);
    }
    m_open = true;
    m_callerJob = &job;
    m_wake.notify_all();
}

bool RowDecoderPool::RunOne()
{
    uint32_t index = 0;
    if (m_threads.empty() || !m_open || !TakeIndex(index))
        return false;
    (*m_callerJob)(index);
    return true;
}

uint32_t RowDecoderPool::Untaken() const
{
    if (m_threads.empty() || !m_open)
        return 0;
    const uint32_t count = m_count.load(std::memory_order_relaxed);
    return count - std::min(m_next.load(std::memory_order_relaxed), count);
}

void RowDecoderPool::Extend(uint32_t count)
{
    if (m_threads.empty()) {
        for (; m_inlineJob && m_inlineDone < count; ++m_inlineDone)
            (*m_inlineJob)(m_inlineDone);
        return;
    }
    if (!m_open || count <= m_count.load(std::memory_order_relaxed))
        return;
    m_count.store(count, std::memory_order_seq_cst);
    // A helper counts itself waiting before it looks at the count, and the count is stored
    // before the waiting helpers are counted here: a helper that does not see the new jobs is
    // counted and woken. The mutex is not taken for the wake: on a busy machine the caller would
    // then sleep whenever a just-woken helper held it, which cost more than the decoding. A wake
    // that comes between a helper's look and its sleep is lost; while a batch is open the helpers
    // therefore look again after kOpenBatchNap, and Wait runs whatever is left.
    // Helpers that are awake take the new jobs without a wake; one more is woken only when the
    // jobs not yet taken outnumber them, since each wake costs the caller a system call.
    const uint32_t waiting = m_waiting.load(std::memory_order_seq_cst);
    if (waiting == 0)
        return;
    const uint32_t awake = uint32_t(m_threads.size()) - std::min<uint32_t>(waiting, uint32_t(m_threads.size()));
    const uint32_t next = m_next.load(std::memory_order_relaxed);
    if (count - std::min(next, count) > awake)
        m_wake.notify_one();
}

void RowDecoderPool::Wait()
{
    m_inlineJob = nullptr;
    m_inlineDone = 0;
    m_open = false;
    m_callerJob = nullptr;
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
    m_count.store(0, std::memory_order_relaxed);
}

void RowDecoderPool::HelperMain(const char* name)
{
    ThreadLocal::InitThreadState();
    SetThreadName(name);
    // Helpers are woken for each batch; like the thread that owns them they must not take the
    // frame thread's processor when woken.
    (void)MarkThreadBatch();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_waiting.fetch_add(1, std::memory_order_seq_cst);
        while (!m_stop
               && !(m_job && m_next.load(std::memory_order_relaxed) < m_count.load(std::memory_order_seq_cst))) {
            if (m_job)
                (void)m_wake.wait_for(lock, kOpenBatchNap);
            else
                m_wake.wait(lock);
        }
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
        if (m_stop)
            return;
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
