#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace hvn {

// A timed transition of N floats from `from` at `startMs` to `to` at `endMs`, on the frame
// clock (monotonic milliseconds). A ramp that ends at 0 reads as its target at once.
template <size_t N>
struct ValueRamp {
    using Value = std::array<float, N>;

    uint64_t startMs = 0;
    Value from {};
    uint64_t endMs = 0;
    Value to {};

    // Time at which every ramp reads as finished: the time used while transitions are not timed.
    static constexpr uint64_t kSettled = std::numeric_limits<uint64_t>::max();

    // The fraction of the way from start to end at t, in double precision narrowed to float;
    // only meaningful for startMs <= t < endMs.
    [[nodiscard]] float Fraction(uint64_t t) const
    {
        return static_cast<float>(double(t - startMs) / double(endMs - startMs));
    }

    // `to` at or after the end, `from` before the start, the linear mix between them.
    [[nodiscard]] Value Sample(uint64_t t) const
    {
        if (t >= endMs)
            return to;
        if (t < startMs)
            return from;
        const float f = Fraction(t);
        Value out {};
        for (size_t i = 0; i < N; ++i)
            out[i] = from[i] + f * (to[i] - from[i]);
        return out;
    }

    // Starts a transition to `target` over `durationMs` from the value shown at `now`; without a
    // duration the target shows at once.
    void Start(const Value& target, uint64_t now, uint64_t durationMs)
    {
        if (durationMs == 0) {
            to = target;
            endMs = 0;
            return;
        }
        from = Sample(now);
        startMs = now;
        endMs = now + durationMs;
        to = target;
    }
};

using ScalarRamp = ValueRamp<1>;
using Vec2Ramp = ValueRamp<2>;
using Vec3Ramp = ValueRamp<3>;
using Vec4Ramp = ValueRamp<4>;

} // namespace hvn
