#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace hvn {

// Reads the C library heap's figures (mallinfo2: the bytes in use, the high-water mark and the
// bytes held from the system) on a thread of its own, "HeapSampler", every kInterval, and keeps
// the last reading for the frame that shows it and the tick that refreshes the crash report's
// snapshot. The read walks every allocator arena under that arena's lock, and its cost grows with
// the free chunks of busy worker threads: at a tick's pace it took milliseconds of the main thread
// while assets streamed in, and blocked it behind workers holding their arenas. The thread runs at
// background priority; a reading is at most kInterval old.
//
// Made and destroyed on one thread; the readers and SampleNow on any thread.
class HeapUsageSampler {
public:
    static constexpr std::chrono::milliseconds kInterval {100};

    // Takes a first reading on the calling thread, then starts the sampling thread.
    HeapUsageSampler();
    // Stops and joins the sampling thread.
    ~HeapUsageSampler();
    HeapUsageSampler(const HeapUsageSampler&) = delete;
    HeapUsageSampler& operator=(const HeapUsageSampler&) = delete;

    // The process's sampler; its thread is started on first use, and again on the first use
    // after StopProcess. Any thread.
    [[nodiscard]] static HeapUsageSampler& Process();
    // Stops and joins the process sampler's thread, which the application does at its shutdown
    // so that no thread of its own outlives it; the last reading stays. Nothing when the process
    // sampler was never used. Main thread.
    static void StopProcess();

    // The last reading.
    void Latest(uint64_t& inUse, uint64_t& peak) const;
    // What the allocator held from the system at the last reading: the main arena and the blocks
    // it mapped separately.
    [[nodiscard]] uint64_t HeldBytes() const { return m_held.load(std::memory_order_relaxed); }
    // Reads the heap now, on the calling thread, and keeps the reading.
    void SampleNow();
    // How many readings were taken, the first one included.
    [[nodiscard]] uint64_t Readings() const { return m_readings.load(std::memory_order_acquire); }

private:
    void Start();
    void Stop();
    void Run();

    std::atomic<uint64_t> m_inUse {0};
    std::atomic<uint64_t> m_peak {0};
    std::atomic<uint64_t> m_held {0};
    std::atomic<uint64_t> m_readings {0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    // Held while the thread is started or stopped.
    std::mutex m_controlMutex;
    std::atomic<bool> m_running {false};
    std::thread m_thread;
};

} // namespace hvn
