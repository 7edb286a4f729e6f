#include "core/FrameClock.h"

#include "core/Clock.h"

namespace hvn {
namespace {

// Stands in for a zero delta, which callers divide by.
constexpr double kSmallestDeltaSeconds = 1e-6;

} // namespace

FrameClock& FrameClock::Global()
{
    static FrameClock clock;
    return clock;
}

void FrameClock::Tick()
{
    TickAt(MonotonicNanoseconds());
}

void FrameClock::TickAt(uint64_t t)
{
    uint64_t last = LastTick();
    if (NowMilliseconds() != 0 && last <= t) {
        uint64_t delta = t - last;
        delta_.store(delta, std::memory_order_relaxed);
        deltaSeconds_.store(delta == 0 ? kSmallestDeltaSeconds : delta * 1e-9, std::memory_order_relaxed);
        lastTick_.store(t, std::memory_order_relaxed);
        secondsSinceStart_.store(static_cast<float>((t - Start()) * 1e-9), std::memory_order_relaxed);
    } else {
        // The first tick, or a steady clock that went backwards: start again from here.
        lastTick_.store(t, std::memory_order_relaxed);
        start_.store(t, std::memory_order_relaxed);
        deltaSeconds_.store(kSmallestDeltaSeconds, std::memory_order_relaxed);
        secondsSinceStart_.store(0.0f, std::memory_order_relaxed);
    }
    nowMilliseconds_.store(t / 1000000u, std::memory_order_relaxed);
}

} // namespace hvn
