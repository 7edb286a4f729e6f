#pragma once

#include <cstdint>

namespace hvn {

// The arithmetic of the paced frame and the fixed tick, kept apart from the application so that
// it can be checked without a clock.
namespace frame_pacing {

// At most this many due ticks run in one frame; an older backlog is dropped.
inline constexpr uint32_t kMaxCatchUpTicks = 100;

struct DueTicks {
    uint32_t due;       // ticks to run now
    int64_t ticksDone;  // the new count of ticks run since the base
};

// Ticks due at nowMs for a tick clock that started at tickBaseMs. Computed signed: before the
// first whole tick has passed nothing is due (not a wrapped-around backlog of 100).
[[nodiscard]] DueTicks ComputeDueTicks(int64_t nowMs, int64_t tickBaseMs, uint32_t tickLengthMs, int64_t ticksDone);

struct PaceResult {
    int64_t sleepNs;    // how long to wait before the frame; 0 for none
    int64_t frameMark;  // the new pacing mark: a whole period after the old one when it slept
};

// Pacing for a cap in frames per second (0: uncapped) given the previous pacing mark and now.
[[nodiscard]] PaceResult Pace(int32_t capFps, int64_t markNs, int64_t nowNs);

} // namespace frame_pacing

} // namespace hvn
