#include "gl/FramePipeline.h"

#include <utility>

namespace hvn {

FramePipeline::~FramePipeline()
{
    {
        std::lock_guard lock(m_barrierMutex);
        ++m_generation;
    }
    m_barrierCondition.notify_all();
}

void FramePipeline::ArriveAndWait()
{
    std::unique_lock lock(m_barrierMutex);
    if (--m_remaining == 0) {
        m_remaining = 2;
        ++m_generation;
        lock.unlock();
        m_barrierCondition.notify_all();
        return;
    }
    uint64_t arrival = m_generation;
    // Quit is set before Quit takes this mutex, so a thread that arrives after Quit's wake-up
    // does not wait for a party that will never come.
    m_barrierCondition.wait(lock, [&] { return m_generation != arrival || m_quit.load(std::memory_order_acquire); });
}

CommandList* FramePipeline::AcquireNextFrame()
{
    if (m_quit.load(std::memory_order_acquire))
        return nullptr;
    ArriveAndWait();
    bool pause = m_pause.load(std::memory_order_acquire);
    m_pauseBlocked.store(false, std::memory_order_release);
    if (pause || m_quit.load(std::memory_order_acquire)) {
        // A quit while waiting left the barrier with one arrival counted; this one resets it.
        ArriveAndWait();
        return nullptr;
    }
    ArriveAndWait();
    std::lock_guard lock(m_barrierMutex);
    return &m_slots[static_cast<size_t>(m_executeIndex)];
}

void FramePipeline::SwapFrames()
{
    std::lock_guard turn(m_recordingSide);
    if (m_quit.load(std::memory_order_acquire))
        return;
    ArriveAndWait();
    {
        std::lock_guard lock(m_barrierMutex);
        std::swap(m_executeIndex, m_recordIndex);
    }
    if (!m_quit.load(std::memory_order_acquire))
        ArriveAndWait();
}

void FramePipeline::Pause()
{
    std::lock_guard turn(m_recordingSide);
    if (m_pauseBlocked.load(std::memory_order_acquire) || m_quit.load(std::memory_order_acquire))
        return;
    m_pause.store(true, std::memory_order_release);
    ArriveAndWait();
    if (m_quit.load(std::memory_order_acquire))
        return;
    ArriveAndWait();
    m_pause.store(false, std::memory_order_release);
}

void FramePipeline::Quit()
{
    m_quit.store(true, std::memory_order_seq_cst);
    {
        std::lock_guard lock(m_barrierMutex);
        ++m_generation;
    }
    m_barrierCondition.notify_all();
}

}
