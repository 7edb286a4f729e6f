/*
 * Turns clock readings into a number of ticks to run and a time to sleep, keeping no state of its
 * own.
 */
#include "app/FramePacing.h"

namespace hvn::frame_pacing {

DueTicks ComputeDueTicks(int64_t nowMs, int64_t tickBaseMs, uint32_t tickLengthMs, int64_t ticksDone)
{
    if (tickLengthMs == 0)
        return {0, ticksDone};
    int64_t elapsed = nowMs - tickBaseMs;
    int64_t elapsedTicks = elapsed < 0 ? 0 : elapsed / int64_t(tickLengthMs);
    int64_t due = elapsedTicks - ticksDone;
    if (due <= 0)
        return {0, ticksDone};
    // With 250 ticks elapsed and none done, this answers 100 due and 150 done; the caller counts
    // each tick it runs, reaching 250.
    if (due > int64_t(kMaxCatchUpTicks))
        return {kMaxCatchUpTicks, elapsedTicks - int64_t(kMaxCatchUpTicks)};
    return {uint32_t(due), ticksDone};
}

PaceResult Pace(int32_t capFps, int64_t markNs, int64_t nowNs)
{
    if (capFps <= 0)
        return {0, nowNs};
    int64_t period = int64_t(1000000000u / uint32_t(capFps));
    int64_t elapsed = nowNs - markNs;
    // At 60 fps the period is 16666666 ns. The mark advances by exactly that, so oversleeping does
    // not accumulate.
    if (elapsed < period)
        return {period - elapsed, markNs + period};
    return {0, nowNs};
}

} // namespace hvn::frame_pacing
