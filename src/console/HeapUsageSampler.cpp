/*
 * Keeps recent heap figures in atomics, so readers never wait for a heap walk. One mutex
 * serialises starting and stopping, and a second guards the stop flag that the sampling thread
 * waits on.
 */
#include "console/HeapUsageSampler.h"

#include "core/Thread.h"

#include <malloc.h>

namespace hvn {

namespace {

// Set once the process sampler exists.
std::atomic<HeapUsageSampler*> g_processSampler {nullptr};

} // namespace

HeapUsageSampler::HeapUsageSampler()
{
    SampleNow();
    Start();
}

HeapUsageSampler::~HeapUsageSampler()
{
    Stop();
}

void HeapUsageSampler::Start()
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    if (m_thread.joinable())
        return;
    {
        // A previous Stop leaves the flag set; without this reset a restarted thread would end at
        // once.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }
    m_thread = std::thread([this] { Run(); });
    m_running.store(true, std::memory_order_release);
}

void HeapUsageSampler::Stop()
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    m_running.store(false, std::memory_order_release);
}

HeapUsageSampler& HeapUsageSampler::Process()
{
    static HeapUsageSampler sampler;
    g_processSampler.store(&sampler, std::memory_order_release);
    // A quick check without the lock. Callers that race past it are sorted out in Start, where the
    // joinable test under m_controlMutex lets one of them create the thread.
    if (!sampler.m_running.load(std::memory_order_acquire))
        sampler.Start();
    return sampler;
}

void HeapUsageSampler::StopProcess()
{
    if (HeapUsageSampler* sampler = g_processSampler.load(std::memory_order_acquire))
        sampler->Stop();
}

void HeapUsageSampler::Latest(uint64_t& inUse, uint64_t& peak) const
{
    inUse = m_inUse.load(std::memory_order_relaxed);
    peak = m_peak.load(std::memory_order_relaxed);
}

void HeapUsageSampler::SampleNow()
{
    // mallinfo2: the int fields of mallinfo wrap at 2 GiB.
    const struct mallinfo2 info = mallinfo2();
    m_inUse.store(info.uordblks, std::memory_order_relaxed);
    m_peak.store(info.usmblks, std::memory_order_relaxed);
    m_held.store(info.arena + info.hblkhd, std::memory_order_relaxed);
    // Counted last with release order, so a reader that sees the new count through Readings also
    // sees that reading's figures.
    m_readings.fetch_add(1, std::memory_order_release);
}

void HeapUsageSampler::Run()
{
    SetThreadName("HeapSampler");
    (void)LowerThreadPriority(kBackgroundNiceness);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait answers false on a timeout, which takes a sample, and true once stopping, which
    // ends the loop.
    while (!m_wake.wait_for(lock, kInterval, [this] { return m_stopping; })) {
        // Unlocked during the heap walk so Stop can set the flag meanwhile; the next wait tests it
        // before sleeping.
        lock.unlock();
        SampleNow();
        lock.lock();
    }
}

} // namespace hvn
