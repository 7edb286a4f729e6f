#pragma once
// Keyframed float curves: the values of bone channels and renderer parameters over time. A curve
// is a list of keys with Hermite tangents, or weighted (Bezier) tangents whose time axis is solved
// for the curve parameter; before the first and after the last key an infinity mode decides.
// Evaluation never allocates and caches the current segment's coefficients in a caller-kept
// AnimCurveCache, so successive times inside one segment cost one polynomial each.

#include "core/Vector.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class PacketBuffer;

// One key. A key whose out tangent is (kStepTangent, kStepTangent) holds its value until the next
// key's time (a step); one whose out tangent is (0, 0) holds it until the next key (flat).
struct AnimCurveKey {
    int16_t time = 0;
    float value = 0.0f;
    float inTangentX = 0.0f;
    float inTangentY = 0.0f;
    float outTangentX = 0.0f;
    float outTangentY = 0.0f;
};

inline constexpr float kStepTangent = 3.4028235e38f;

enum class AnimCurveInfinity : uint8_t {
    Constant = 0,
    Linear = 1,
    Cycle = 2,
    CycleWithOffset = 3,
    Oscillate = 4,
};

// The per-evaluator cache: which segment's coefficients are held. Kept by the caller, one per
// curve being evaluated; segmentIndex -1 holds nothing.
struct AnimCurveCache {
    int32_t segmentIndex = -1;
    bool linearTime = false;
    float startTime = 0.0f;
    float endTime = 0.0f;
    // Hermite segments: {c3, c2, c1, c0} of ((c3 u + c2) u + c1) u + c0, u = t - startTime.
    // Weighted segments: {unused, a1, a2, a3} of the time polynomial and {b0, b1, b2, b3} of the
    // value polynomial, both in the curve parameter s.
    float coefficients[8] = {};
};

// Evaluation is not thread-safe per cache: one cache per evaluating thread.
class AnimCurve {
public:
    // The first setting byte of a stored curve; the clip code that owns the curve gives it its
    // meaning, evaluation does not read it.
    uint8_t headerByte = 0;
    bool weighted = false;
    // Every time inside the key range gives the first key's value.
    bool isStatic = false;
    // AnimCurveInfinity values; unknown non-zero modes evaluate at the cycle offset itself.
    uint8_t preInfinity = 0;
    uint8_t postInfinity = 0;
    // Returned by EvaluateClamped outside the key range.
    float startValue = 0.0f;
    float endValue = 0.0f;
    Vector<AnimCurveKey> keys;

    // The curve's value at time t; 0 for a null curve or one without keys. NaN and -infinity
    // answer the first key's value, +infinity the last key's.
    [[nodiscard]] static float Evaluate(const AnimCurve* curve, AnimCurveCache& cache, float t);

    // The value outside the key range by the pre (before = true) or post infinity mode.
    [[nodiscard]] static float EvaluateInfinity(const AnimCurve* curve, bool before, AnimCurveCache& cache, float t);

    // The start value before the first key's time, the end value after the last, else Evaluate.
    [[nodiscard]] static float EvaluateClamped(const AnimCurve* curve, AnimCurveCache& cache, float t);

    // Reads one stored curve at the buffer's position and moves the position past it: key count
    // (u16), header byte, pre and post infinity modes, weighted flag (0 or not), then per key
    // its time (u16) and value, in-tangent x, y and out-tangent x, y (floats). The start and end
    // values become the curve's own value one time unit before its first and after its last key
    // (at -1 and +1 without keys). Answers the key count. A short buffer, an infinity mode above
    // 4 or a key time above 32767 (beyond the 16-bit signed key time) sets the buffer's error
    // flag; the curve is then left without keys and the answer is 0. Any thread, one curve each.
    static uint32_t Decode(AnimCurve& curve, PacketBuffer& buffer);
};

// How often the evaluator searched for a segment and computed coefficients; kept per thread in
// debug builds only, for tests of the cache.
struct AnimCurveCounters {
    uint64_t searches = 0;
    uint64_t coefficientBuilds = 0;
};
#if defined(KILN_DEBUG)
[[nodiscard]] AnimCurveCounters& AnimCurveDebugCounters();
#endif

enum class RangeEnd : uint8_t { Excluded, Included };

// The real roots in [0, 1] of c[0] + c[1] x + ... + c[degree] x^degree (degree at most 3),
// ascending, written to roots (room for 3). Answers their count, or -1 when the polynomial
// vanishes (every coefficient within rounding of zero).
[[nodiscard]] int SolveCubicUnit(float* roots, const float* coefficients, int degree, RangeEnd low, RangeEnd high);

} // namespace hvn
