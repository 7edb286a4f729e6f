#pragma once

// Absolute figures for a drawn frame, where no reference does the same work: the thread's CPU
// time per frame and the wall time per frame, each also as a share of a 60 Hz frame (16.7 ms).
// With waitForGpu the caller finishes the GPU inside every frame, so wall time holds the GPU's
// work; without it, wall time is close to the CPU side alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>

namespace hvn::bench {

class FrameTimes {
public:
    FrameTimes() : m_cpuStart(ThreadCpuSeconds()), m_wallStart(std::chrono::steady_clock::now()) {}

    // Writes the counters; frames is the number of frames the loop drew.
    void Report(benchmark::State& state, int64_t frames) const
    {
        if (frames <= 0)
            return;
        double cpu = (ThreadCpuSeconds() - m_cpuStart) * 1000.0 / double(frames);
        double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_wallStart).count() /
            double(frames);
        constexpr double kFrame60Hz = 1000.0 / 60.0;
        state.counters["cpu ms/frame"] = cpu;
        state.counters["cpu share of 60Hz"] = cpu / kFrame60Hz;
        state.counters["wall ms/frame"] = wall;
        state.counters["wall share of 60Hz"] = wall / kFrame60Hz;
    }

    // The calling thread's processor time so far.
    static double ThreadCpuSeconds()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

private:
    double m_cpuStart;
    std::chrono::steady_clock::time_point m_wallStart;
};

} // namespace hvn::bench
