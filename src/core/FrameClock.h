#pragma once
// The frame clock: time values that the main thread advances once per drawn frame and that many
// components read (milliseconds for ticks and handlers, the delta and the seconds since start for
// the scene and the renderer).

#include <atomic>
#include <cstdint>

namespace hvn {

// Tick is main thread only. Other threads may read the values without further synchronisation and
// then see the last or the previous tick.
class FrameClock {
public:
    // The process-wide clock.
    [[nodiscard]] static FrameClock& Global();

    // Advances the clock to the steady clock's current reading.
    void Tick();
    // Advances the clock to the given steady-clock reading in nanoseconds.
    void TickAt(uint64_t nanoseconds);

    // Steady-clock milliseconds of the last tick; 0 until the first tick.
    [[nodiscard]] uint64_t NowMilliseconds() const { return nowMilliseconds_.load(std::memory_order_relaxed); }
    [[nodiscard]] uint64_t LastTick() const { return lastTick_.load(std::memory_order_relaxed); }
    // Nanoseconds between the last two ticks.
    [[nodiscard]] uint64_t Delta() const { return delta_.load(std::memory_order_relaxed); }
    // The delta in seconds; never 0, so it can divide.
    [[nodiscard]] double DeltaSeconds() const { return deltaSeconds_.load(std::memory_order_relaxed); }
    [[nodiscard]] uint64_t Start() const { return start_.load(std::memory_order_relaxed); }
    [[nodiscard]] float SecondsSinceStart() const { return secondsSinceStart_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> nowMilliseconds_{0};
    std::atomic<uint64_t> lastTick_{0};
    std::atomic<uint64_t> delta_{0};
    std::atomic<double> deltaSeconds_{0.0};
    std::atomic<uint64_t> start_{0};
    std::atomic<float> secondsSinceStart_{0.0f};
};

} // namespace hvn
