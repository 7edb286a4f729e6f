#pragma once
// Frame statistics: the last frames' interval, render time and idle time in ring buffers, and the
// frame rates and averages derived from them. The application object holds one.

#include <cstdint>
#include <vector>

namespace hvn {

// Main thread only.
struct FrameStats {
    static constexpr uint32_t kCapacity = 15;

    FrameStats();

    // Takes the current frame's interval, render and idle samples (set by the caller beforehand)
    // into the rings and recomputes the rates and averages.
    void Update();

    float fps = 0.0f;
    // Ticks run per second of drawn frames, measured over the rings by the application; it
    // keeps its value while the rings cannot tell (no interval yet).
    float tickRate = 0.0f;
    uint32_t runningFps = 0;
    // Lowered when a smaller rate is seen. It starts at 0, so it stays 0 unless another component
    // raises it first.
    uint32_t lowestFps = 0;
    uint32_t highestFps = 0;
    std::vector<uint64_t> intervalRing;
    std::vector<uint64_t> renderRing;
    std::vector<uint64_t> idleRing;
    // Ticks run per frame, kept by the application itself.
    std::vector<uint32_t> tickRing;
    uint32_t ringIndex = 0;
    uint32_t tickRingIndex = 0;
    uint32_t capacity = kCapacity;
    // Average frame interval over all frames, in milliseconds.
    float runningAverage = 0.0f;
    uint32_t framesCounted = 0;
    uint64_t frameStart = 0;
    uint64_t frameEnd = 0;
    uint64_t renderSample = 0;
    uint64_t idleSample = 0;
    float averageRender = 0.0f;
    float averageIdle = 0.0f;
    uint64_t previousFrameStart = 0;
    uint64_t intervalSample = 0;
};

} // namespace hvn
