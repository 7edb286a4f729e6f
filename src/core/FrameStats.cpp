/*
 * Turns per-frame samples in nanoseconds into frame rates and averages. Update stores the samples
 * in three rings that share one index, derives the recent figures from the rings, then extends an
 * average over all frames.
 */
#include "core/FrameStats.h"

#include <numeric>

namespace hvn {
namespace {

// Entries not yet written count as 0, so during the first frames the averages are low.
uint64_t RingAverage(const std::vector<uint64_t>& ring)
{
    return std::accumulate(ring.begin(), ring.end(), uint64_t(0)) / ring.size();
}

} // namespace

FrameStats::FrameStats()
    : intervalRing(kCapacity, 0)
    , renderRing(kCapacity, 0)
    , idleRing(kCapacity, 0)
    , tickRing(kCapacity, 0)
{
}

void FrameStats::Update()
{
    intervalRing[ringIndex] = intervalSample;
    renderRing[ringIndex] = renderSample;
    idleRing[ringIndex] = idleSample;
    // The rings move in step; after index 14 the next frame overwrites slot 0.
    ringIndex = (ringIndex + 1) % capacity;

    double intervalAverage = static_cast<double>(RingAverage(intervalRing));
    averageRender = static_cast<float>(RingAverage(renderRing) * 1e-6);
    averageIdle = static_cast<float>(RingAverage(idleRing) * 1e-6);

    // Guards the division: an average of 0 leaves fps as it was. With 20,000,000 ns in every slot,
    // fps is 50.
    if (intervalAverage >= 1.0) {
        fps = static_cast<float>(1e9 / intervalAverage);
        if (fps > static_cast<float>(highestFps))
            highestFps = static_cast<uint32_t>(fps);
        if (static_cast<float>(lowestFps) > fps)
            lowestFps = static_cast<uint32_t>(fps);
    } else if (lowestFps > highestFps) {
        highestFps = static_cast<uint32_t>(fps);
    }

    uint64_t milliseconds = intervalSample / 1000000u;
    // The old average is weighted by its frame count: 10 ms over 2 frames and a new 16 ms give 36
    // / 3 = 12.
    runningAverage = (static_cast<float>(milliseconds) + runningAverage * static_cast<float>(framesCounted)) /
                     static_cast<float>(framesCounted + 1);
    ++framesCounted;
    // Below 1 the cast would give a zero divisor, so runningFps keeps its value.
    if (runningAverage >= 1.0f)
        runningFps = 1000u / static_cast<uint32_t>(runningAverage);
}

} // namespace hvn
