/*
 * Evaluates keyframed float curves, decodes them from a packet buffer and finds polynomial roots
 * in [0, 1]. Evaluate answers from the caller's cache while t stays inside the cached segment;
 * otherwise EvaluateCurve picks the segment, builds its coefficients and evaluates them. A time
 * outside the keys can go through EvaluateInfinity, whose repeating modes map it back into the key
 * range and evaluate there with the same cache. Weighted segments first solve time for the curve
 * parameter with SolveCubicUnit. The cache does not record which curve filled it, so it must be
 * reset before it serves another curve or changed keys.
 */
#include "core/AnimCurve.h"

#include "core/PacketBuffer.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace hvn {

namespace {

constexpr float kFloatEpsilon = 1.1920929e-7f;

#if defined(KILN_DEBUG)
thread_local AnimCurveCounters t_counters;
#define KILN_ANIM_COUNT(field) (++t_counters.field)
#else
// Without KILN_DEBUG the argument is dropped unexpanded, so t_counters need not exist.
#define KILN_ANIM_COUNT(field) ((void)0)
#endif

// Infinity modes evaluate the curve again at a time inside the key range. Rounding (or an
// unknown mode, which evaluates at the bare offset) can put that time outside the range once
// more; the nested evaluation then holds the end key's value instead of recursing without end.
enum class Nested : uint8_t { No, Yes };

float EvaluateCurve(const AnimCurve& curve, AnimCurveCache& cache, float t, Nested nested);

// Must be tested before coefficients are built: two equal huge tangent components would otherwise
// divide to an ordinary slope of 1.
bool IsStepKey(const AnimCurveKey& key)
{
    return key.outTangentX == kStepTangent && key.outTangentY == kStepTangent;
}

bool IsFlatKey(const AnimCurveKey& key)
{
    return key.outTangentX == 0.0f && key.outTangentY == 0.0f;
}

int32_t FindSegment(const AnimCurve& curve, float t)
{
    KILN_ANIM_COUNT(searches);
    // t lies inside the key range here, so its truncation fits the 16-bit key times.
    int32_t whole = static_cast<int32_t>(t);
    // The keys must be sorted by ascending time. With key times 0, 10 and 20 and t = 10.5, whole
    // is 10, the first later key is the one at 20, and the answer is index 1. Where several keys
    // share a time, the last of them is chosen.
    const AnimCurveKey* first = curve.keys.begin();
    const AnimCurveKey* last = curve.keys.end();
    const AnimCurveKey* after = std::upper_bound(first, last, whole,
        [](int32_t value, const AnimCurveKey& key) { return value < key.time; });
    return after == first ? 0 : static_cast<int32_t>(after - first - 1);
}

bool CacheCovers(const AnimCurve& curve, const AnimCurveCache& cache, float t)
{
    // The held index is checked against the current key count before it is used, so -1 or an index
    // past the end simply leads to a new search.
    int32_t i = cache.segmentIndex;
    int32_t count = static_cast<int32_t>(curve.keys.Size());
    if (i < 0 || i >= count || t < curve.keys[size_t(i)].time)
        return false;
    // A segment includes its start time and excludes its end time. The last key has no end here;
    // the caller has already dealt with times after it.
    return i == count - 1 || t < curve.keys[size_t(i) + 1].time;
}

// Builds the cubic that passes through both keys with the out slope of s and the in slope of n.
// The key times must differ, since d is a divisor. For times 0 and 10, values 0 and 5 and zero
// slopes, the coefficients are -0.01, 0.15, 0, 0, which give 2.5 at t = 5.
void BuildHermite(AnimCurveCache& cache, const AnimCurveKey& s, const AnimCurveKey& n)
{
    KILN_ANIM_COUNT(coefficientBuilds);
    float t0 = s.time;
    float d = float(n.time) - t0;
    float dp = n.value - s.value;
    // A tangent without x extent counts as slope 0 instead of dividing by zero.
    float m0 = s.outTangentX == 0.0f ? 0.0f : (s.outTangentY / 3.0f) / (s.outTangentX / 3.0f);
    float m1 = n.inTangentX == 0.0f ? 0.0f : (n.inTangentY / 3.0f) / (n.inTangentX / 3.0f);
    float d2 = d * d;
    cache.linearTime = false;
    // Setting a non-empty time span is what opens the fast path of Evaluate for this segment.
    cache.startTime = t0;
    cache.endTime = float(n.time);
    cache.coefficients[0] = ((m0 + m1) * d - 2.0f * dp) / d2 / d;
    cache.coefficients[1] = (3.0f * dp - 2.0f * m0 * d - m1 * d) / d2;
    cache.coefficients[2] = m0;
    cache.coefficients[3] = s.value;
}

float EvaluateHermite(const AnimCurveCache& cache, float t)
{
    const float* c = cache.coefficients;
    float u = t - cache.startTime;
    return ((c[0] * u + c[1]) * u + c[2]) * u + c[3];
}

// Treats the segment as a Bezier curve whose inner control points lie a third of each tangent away
// from the keys. Control times are scaled so that the segment runs from 0 to 1; values keep their
// own units. The key times must differ, as in BuildHermite.
void BuildWeighted(AnimCurveCache& cache, const AnimCurveKey& s, const AnimCurveKey& n)
{
    KILN_ANIM_COUNT(coefficientBuilds);
    float t0 = s.time;
    float t1 = n.time;
    float d = t1 - t0;
    float p0 = s.value;
    float p1 = n.value;
    float x1 = (s.outTangentX / 3.0f) / d;
    float x2 = (t1 - n.inTangentX / 3.0f - t0) / d;
    float y1 = p0 + s.outTangentY / 3.0f;
    float y2 = p1 - n.inTangentY / 3.0f;
    // With control times at exactly 1/3 and 2/3 the time polynomial reduces to s itself, so
    // evaluation can skip the root solver. A near miss through rounding only costs the solve.
    cache.linearTime = x1 == 1.0f / 3.0f && x2 == 2.0f / 3.0f;

    // Keep the control times where time grows monotonically over the segment, so that every
    // time inside it has exactly one curve parameter.
    float cx1 = std::max(x1, 0.0f);
    float cx2 = x2;
    if (cx1 <= 1.0f && x2 >= -1.0f && x2 <= 1.0f) {
        cx2 = x2;
    } else if (cx1 <= 1.0f && x2 > 1.0f) {
        cx2 = 1.0f;
    } else {
        float clipped = std::min(x2, 1.0f);
        // From here the second control time is handled as r, its distance back from the segment's
        // end.
        float r = 1.0f - clipped;
        // Multiplied out, the second test asks whether cx1² + r² + cx1·r - 2·cx1 - 2r + 1 is above
        // zero, give or take rounding. That is the discriminant of the time curve's derivative:
        // when positive, the derivative has two real zeros.
        if ((cx1 > 1.0f || clipped < 0.0f)
            && (-1.0f - clipped) * (1.0f - clipped) + (cx1 - 2.0f + 1.0f - clipped) * cx1 > -1.0000001f) {
            // 4/3 is the largest cx1 for which the boundary equation in r still has a real
            // solution, and r is 1/3 there. Larger values are pulled back to that point, with r a
            // little under 1/3.
            if (cx1 >= 4.0f / 3.0f) {
                cx1 = 4.0f / 3.0f;
                r = 0.33333322f;
            } else {
                // Solves r² + (cx1 - 2)r + (cx1 - 1)² = 0 for the two boundary values of r. For
                // cx1 = 1.2 and x2 = 0, q is about 0.693 and the roots are about 0.746 and 0.054;
                // r = 1 lies above the larger one, so it drops to 0.746 and cx2 becomes about
                // 0.254.
                float q = std::sqrt((cx1 - 2.0f) * (cx1 - 2.0f) - 4.0f * (cx1 - 1.0f) * (cx1 - 1.0f));
                float r1 = (q - (cx1 - 2.0f)) / 2.0f;
                if (r1 < 1.0000001f - clipped)
                    r = r1 - kFloatEpsilon;
                else
                    r = std::max(-(cx1 - 2.0f + q) / 2.0f + kFloatEpsilon, 1.0f - clipped);
            }
        }
        cx2 = 1.0f - r;
    }
    // When a control time moved, its value moves in proportion so that the tangent keeps its
    // slope. If x1 was 2 and becomes 4/3, a value offset of 6 becomes 4. An x1 of 0 is left out
    // because it is the divisor.
    if (cx1 != x1 && x1 != 0.0f)
        y1 = p0 + (s.outTangentY / 3.0f) * cx1 / x1;
    // The same scaling for the second control point, measured back from the end key; x2 = 1 would
    // divide by zero.
    if (cx2 != x2 && x2 != 1.0f)
        y2 = p1 + (1.0f - cx2) * (n.inTangentY / 3.0f) / (x2 - 1.0f);

    // Bezier control points are expanded into power form. The span is stored in raw curve time
    // although the time polynomial runs from 0 to 1; EvaluateWeighted does the conversion.
    cache.startTime = t0;
    cache.endTime = t1;
    float* c = cache.coefficients;
    c[0] = 0.0f;
    c[1] = 3.0f * cx1;
    c[2] = 3.0f * (cx2 - 2.0f * cx1);
    c[3] = 1.0f - 3.0f * cx2 + 3.0f * cx1;
    c[4] = p0;
    c[5] = 3.0f * (y1 - p0);
    c[6] = 3.0f * (y2 - 2.0f * y1 + p0);
    c[7] = p1 - 3.0f * y2 + 3.0f * y1 - p0;
}

// Turns t into the segment's time fraction s, finds the parameter at which the time polynomial
// reaches s, then evaluates the value polynomial there.
float EvaluateWeighted(const AnimCurveCache& cache, float t)
{
    const float* c = cache.coefficients;
    float s;
    if (t == cache.startTime)
        s = 0.0f;
    else if (t == cache.endTime)
        s = 1.0f;
    else
        s = (t - cache.startTime) / (cache.endTime - cache.startTime);
    float parameter = s;
    if (!cache.linearTime) {
        // Moving s to the left side turns "time equals s" into a root search, so -s takes the
        // place of the zero constant c[0].
        float timePolynomial[4] = {-s, c[1], c[2], c[3]};
        float roots[3];
        int count = SolveCubicUnit(roots, timePolynomial, 3, RangeEnd::Included, RangeEnd::Included);
        // roots is read only when exactly one root was found. Any other count gives parameter 0,
        // which is the start key's value.
        parameter = count == 1 ? roots[0] : 0.0f;
    }
    return ((c[7] * parameter + c[6]) * parameter + c[5]) * parameter + c[4];
}

// The full path behind Evaluate and the repeating infinity modes. The curve must have at least one
// key; both callers check this first.
float EvaluateCurve(const AnimCurve& curve, AnimCurveCache& cache, float t, Nested nested)
{
    size_t count = curve.keys.Size();
    const AnimCurveKey& first = curve.keys[0];
    const AnimCurveKey& last = curve.keys[count - 1];
    // NaN would reach the integer conversions of the search and the cycle count.
    if (std::isnan(t) || t == -INFINITY)
        return first.value;
    // Infinite times are settled before the infinity modes, whose cycle arithmetic needs a finite
    // t.
    if (t == INFINITY)
        return last.value;

    if (t < first.time) {
        if (curve.preInfinity == 0 || nested == Nested::Yes)
            return first.value;
        return AnimCurve::EvaluateInfinity(&curve, true, cache, t);
    }
    if (t > last.time) {
        if (curve.postInfinity == 0 || nested == Nested::Yes)
            return last.value;
        return AnimCurve::EvaluateInfinity(&curve, false, cache, t);
    }
    // Tested after the range checks, so a static curve still follows its infinity modes outside
    // the keys.
    if (curve.isStatic)
        return first.value;

    int32_t held = cache.segmentIndex;
    int32_t index = CacheCovers(curve, cache, t) ? held : FindSegment(curve, t);
    if (index >= static_cast<int32_t>(count))
        return 0.0f;
    // Flat, step and last keys use no coefficients, so their index can be held as well: the next
    // time in the same segment then skips the search. Their time span stays empty, which keeps
    // them off the fast path of Evaluate.
    cache.segmentIndex = index;
    // Has to happen before the early returns below: the index already names the new segment while
    // the coefficients still belong to the old one, and an old span would let Evaluate use them.
    if (held != index)
        cache.startTime = cache.endTime = 0.0f;
    const AnimCurveKey& s = curve.keys[size_t(index)];
    if (size_t(index) + 1 >= count)
        return s.value;
    const AnimCurveKey& n = curve.keys[size_t(index) + 1];
    if (IsFlatKey(s))
        return s.value;
    if (IsStepKey(s))
        return t != s.time ? n.value : s.value;
    // Two keys at one time leave no segment to interpolate over.
    if (n.time == s.time)
        return s.value;

    // An unchanged index means the coefficients were built on an earlier call, so they are reused.
    if (held != index) {
        if (curve.weighted)
            BuildWeighted(cache, s, n);
        else
            BuildHermite(cache, s, n);
    }
    return curve.weighted ? EvaluateWeighted(cache, t) : EvaluateHermite(cache, t);
}

// The value of the polynomial (ascending coefficients) at x.
float Polynomial(const float* c, int degree, float x)
{
    float value = c[degree];
    for (int i = degree - 1; i >= 0; --i)
        value = value * x + c[i];
    return value;
}

// Brent's method on [a, b], where p(a) and p(b) have opposite signs.
float BracketedRoot(const float* c, int degree, float a, float b, float fa, float fb)
{
    // Bounds the work if the bracket stops shrinking; the latest estimate is returned then.
    constexpr int kMaxIterations = 100;
    float cc = a, fc = fa;
    float d = b - a, e = d;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        // b is the current estimate, a the previous one, and cc the point that keeps the root
        // enclosed with b. If b and cc end up on the same side, a takes over as the far end.
        if ((fb > 0.0f) == (fc > 0.0f)) {
            cc = a;
            fc = fa;
            d = e = b - a;
        }
        // Keeps the point with the smaller residual in b, since b is what gets returned.
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = cc;
            cc = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        float tolerance = 2.0f * kFloatEpsilon * std::fabs(b);
        float middle = 0.5f * (cc - b);
        if (std::fabs(middle) <= tolerance || fb == 0.0f)
            return b;
        if (std::fabs(e) >= tolerance && std::fabs(fa) > std::fabs(fb)) {
            // Inverse quadratic interpolation, or a secant step when only two points differ.
            float s = fb / fa;
            float p, q;
            if (a == cc) {
                p = 2.0f * middle * s;
                q = 1.0f - s;
            } else {
                float qa = fa / fc;
                float r = fb / fc;
                p = s * (2.0f * middle * qa * (qa - r) - (b - a) * (r - 1.0f));
                q = (qa - 1.0f) * (r - 1.0f) * (s - 1.0f);
            }
            if (p > 0.0f)
                q = -q;
            p = std::fabs(p);
            // The interpolated step is taken only if it stays within about three quarters of the
            // way to cc and is shorter than half the step before last. Otherwise the interval is
            // halved, which guarantees progress.
            if (2.0f * p < std::min(3.0f * middle * q - std::fabs(tolerance * q), std::fabs(e * q))) {
                e = d;
                d = p / q;
            } else {
                d = middle;
                e = d;
            }
        } else {
            d = middle;
            e = d;
        }
        a = b;
        fa = fb;
        // Moves by at least the tolerance, toward cc, so that a tiny step cannot stall the search.
        b += std::fabs(d) > tolerance ? d : (middle > 0.0f ? tolerance : -tolerance);
        fb = Polynomial(c, degree, b);
    }
    return b;
}

// Roots arrive in ascending order, so comparing with the last one is enough. A crossing and a
// nearby touching point can report the same root twice; within epsilon they merge into their mean.
void AddRoot(float* roots, int& count, float root, float epsilon)
{
    if (count > 0 && std::fabs(root - roots[count - 1]) <= epsilon) {
        roots[count - 1] = 0.5f * (roots[count - 1] + root);
        return;
    }
    if (count < 3)
        roots[count++] = root;
}

} // namespace

#if defined(KILN_DEBUG)
// Gives the calling thread's own counters by reference, so a caller can also reset them.
AnimCurveCounters& AnimCurveDebugCounters()
{
    return t_counters;
}
#endif

float AnimCurve::Evaluate(const AnimCurve* curve, AnimCurveCache& cache, float t)
{
    if (!curve || curve->keys.Size() == 0)
        return 0.0f;
    // The usual case while an animation plays: t is still inside the segment whose coefficients
    // the cache holds. NaN fails the comparisons and takes the full path.
    if (t >= cache.startTime && t < cache.endTime && cache.segmentIndex >= 0 && !curve->isStatic)
        return curve->weighted ? EvaluateWeighted(cache, t) : EvaluateHermite(cache, t);
    return EvaluateCurve(*curve, cache, t, Nested::No);
}

// Measures how far t lies beyond the nearer end key in whole and partial key ranges, then applies
// the mode.
float AnimCurve::EvaluateInfinity(const AnimCurve* curve, bool before, AnimCurveCache& cache, float t)
{
    if (!curve || curve->keys.Size() == 0)
        return 0.0f;
    const AnimCurveKey& first = curve->keys[0];
    const AnimCurveKey& last = curve->keys[curve->keys.Size() - 1];
    float firstTime = first.time;
    float lastTime = last.time;
    float range = lastTime - firstTime;
    // A single key, or keys all at one time, has no range to repeat and would divide by zero; even
    // Linear gives the key's value here.
    if (range == 0.0f)
        return first.value;

    // Cycle counts stay floats: a far-away time would overflow any integer.
    float position = (t - (before ? firstTime : lastTime)) / range;
    // For keys from 0 to 10 and t = 25, position is 1.5, so cycles is 2, oddCycle is false and
    // offset is 5. Cycle evaluates at 5, CycleWithOffset adds twice the rise, and Oscillate runs
    // forward at 5. At t = 12 the cycle is odd and Oscillate evaluates at 10 - 2 = 8.
    float whole = std::trunc(position);
    float fraction = std::fabs(position - whole);
    float cycles = std::fabs(whole) + 1.0f;
    bool oddCycle = std::fmod(cycles, 2.0f) == 1.0f;
    float offset = fraction * range;
    float rise = last.value - first.value;
    uint8_t mode = before ? curve->preInfinity : curve->postInfinity;

    auto at = [&](float time) { return EvaluateCurve(*curve, cache, time, Nested::Yes); };
    switch (static_cast<AnimCurveInfinity>(mode)) {
    case AnimCurveInfinity::Constant:
        return before ? first.value : last.value;
    case AnimCurveInfinity::Linear:
        // Extends the end key's outer tangent as a straight line. With the first key at time 0,
        // value 5 and slope 2, t = -3 gives 5 - 3 · 2 = -1.
        if (before)
            return first.inTangentX == 0.0f ? first.value
                                            : first.value - (firstTime - t) * (first.inTangentY / first.inTangentX);
        return last.outTangentX == 0.0f ? last.value
                                        : last.value + (t - lastTime) * (last.outTangentY / last.outTangentX);
    case AnimCurveInfinity::Cycle:
        return before ? at(lastTime - offset) : at(firstTime + offset);
    case AnimCurveInfinity::CycleWithOffset:
        return before ? at(lastTime - offset) - cycles * rise : at(firstTime + offset) + cycles * rise;
    case AnimCurveInfinity::Oscillate:
        if (before)
            return oddCycle ? at(firstTime + offset) : at(lastTime - offset);
        return oddCycle ? at(lastTime - offset) : at(firstTime + offset);
    }
    // Here the offset counts from time 0, not from the first key. With keys from 10 to 20 and t =
    // 23 it is 3, which lies before the first key and so gives that key's value.
    return at(offset);
}

float AnimCurve::EvaluateClamped(const AnimCurve* curve, AnimCurveCache& cache, float t)
{
    if (!curve || curve->keys.Size() == 0)
        return 0.0f;
    // NaN fails both comparisons and goes on to Evaluate, which answers with the first key's
    // value.
    if (t < curve->keys[0].time)
        return curve->startValue;
    if (t > curve->keys[curve->keys.Size() - 1].time)
        return curve->endValue;
    return Evaluate(curve, cache, t);
}

uint32_t AnimCurve::Decode(AnimCurve& curve, PacketBuffer& buffer)
{
    constexpr size_t kKeyBytes = 22;
    constexpr uint8_t kLastMode = static_cast<uint8_t>(AnimCurveInfinity::Oscillate);
    constexpr uint16_t kLastKeyTime = 0x7FFF;
    curve.keys.Clear();
    const uint32_t count = buffer.ReadU16();
    curve.headerByte = buffer.ReadU8();
    curve.preInfinity = buffer.ReadU8();
    curve.postInfinity = buffer.ReadU8();
    curve.weighted = buffer.ReadU8() != 0;
    curve.isStatic = false;
    // The modes and the full key length are checked before any memory is reserved, so a large
    // count in a short buffer costs no allocation.
    if (curve.preInfinity > kLastMode || curve.postInfinity > kLastMode || buffer.Remaining() < count * kKeyBytes)
        buffer.SetError();
    if (buffer.HasError())
        return 0;

    curve.keys.Reserve(count);
    // The keys' bytes are all there (tested above): they are read straight from the record
    // rather than through a bounds test for each of their six fields.
    const uint8_t* bytes = buffer.Data() + buffer.Position();
    // The bytes pointer was taken before this call, so it still points at the first key.
    buffer.Skip(size_t(count) * kKeyBytes);
    // Numbers are stored high byte first: the bytes 0x01 0x2C give 300.
    const auto u16 = [](const uint8_t* at) { return uint16_t(at[0] << 8 | at[1]); };
    const auto f32 = [](const uint8_t* at) {
        return std::bit_cast<float>(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3]);
    };
    for (uint32_t i = 0; i < count; ++i, bytes += kKeyBytes) {
        const uint16_t time = u16(bytes);
        // The loop runs on after a bad time; the mask below keeps the value within int16_t, and
        // the keys are discarded after the loop.
        if (time > kLastKeyTime)
            buffer.SetError();
        AnimCurveKey key;
        key.time = static_cast<int16_t>(time & kLastKeyTime);
        key.value = f32(bytes + 2);
        key.inTangentX = f32(bytes + 6);
        key.inTangentY = f32(bytes + 10);
        key.outTangentX = f32(bytes + 14);
        key.outTangentY = f32(bytes + 18);
        curve.keys.PushBack(key);
    }
    // On failure the setting fields have already been overwritten, while startValue and endValue
    // keep their former contents.
    if (buffer.HasError()) {
        curve.keys.Clear();
        return 0;
    }

    const float before = count > 0 ? float(curve.keys[0].time) - 1.0f : -1.0f;
    const float after = count > 0 ? float(curve.keys[count - 1].time) + 1.0f : 1.0f;
    // Must follow the keys, modes and weighted flag, which Evaluate reads. A fresh cache for each
    // end keeps the two evaluations independent.
    AnimCurveCache beforeCache;
    AnimCurveCache afterCache;
    curve.startValue = Evaluate(&curve, beforeCache, before);
    curve.endValue = Evaluate(&curve, afterCache, after);
    return count;
}

// Splits [0, 1] at the turning points of the polynomial and looks for one sign change in each
// piece. The turning points come from a call on the derivative, so a cubic recurses through a
// quadratic down to a line.
int SolveCubicUnit(float* roots, const float* coefficients, int degree, RangeEnd low, RangeEnd high)
{
    degree = std::clamp(degree, 0, 3);
    float epsilon = float(degree + 1) * kFloatEpsilon;
    float sum = 0.0f;
    for (int i = 0; i <= degree; ++i)
        sum += std::fabs(coefficients[i]);
    // Written as a negation so that a NaN sum also ends here with -1.
    if (!(sum > epsilon))
        return -1;
    float c[4] = {};
    // After scaling, the absolute coefficients sum to about 1, which makes the fixed epsilon a
    // relative tolerance.
    for (int i = 0; i <= degree; ++i)
        c[i] = coefficients[i] / sum;
    // Leading terms lost in rounding are dropped, so the linear case below does not divide by
    // almost zero.
    while (degree > 0 && std::fabs(c[degree]) < epsilon)
        --degree;
    if (degree == 0)
        return 0;

    bool lowIncluded = low == RangeEnd::Included;
    bool highIncluded = high == RangeEnd::Included;
    if (degree == 1) {
        float x = -c[0] / c[1];
        // An included end is widened by epsilon and an excluded one narrowed. A root at -1e-7
        // counts as 0 when the low end is included and is rejected otherwise.
        if ((lowIncluded ? x + epsilon : x - epsilon) > 0.0f && (highIncluded ? x - epsilon : x + epsilon) < 1.0f) {
            roots[0] = std::clamp(x, 0.0f, 1.0f);
            return 1;
        }
        return 0;
    }

    // The derivative's roots split [0, 1] into pieces on which p is monotonic.
    float derivative[3] = {c[1], 2.0f * c[2], 3.0f * c[3]};
    float turns[3];
    int turnCount = SolveCubicUnit(turns, derivative, degree - 1, RangeEnd::Excluded, RangeEnd::Excluded);
    float bounds[5];
    int boundCount = 0;
    bounds[boundCount++] = 0.0f;
    for (int i = 0; i < turnCount; ++i)
        bounds[boundCount++] = turns[i];
    bounds[boundCount++] = 1.0f;

    int count = 0;
    float previousValue = Polynomial(c, degree, 0.0f);
    if (lowIncluded && std::fabs(previousValue) <= epsilon)
        AddRoot(roots, count, 0.0f, epsilon);
    // For x² - x + 0.25 the only turning point is 0.5. Neither piece changes sign, but the value
    // at 0.5 is zero within epsilon, so 0.5 is reported once.
    for (int i = 1; i < boundCount; ++i) {
        float a = bounds[i - 1];
        float b = bounds[i];
        float value = Polynomial(c, degree, b);
        bool last = i == boundCount - 1;
        if ((previousValue < 0.0f && value > 0.0f) || (previousValue > 0.0f && value < 0.0f)) {
            float root = BracketedRoot(c, degree, a, b, previousValue, value);
            // Roots at exactly 0 or 1 are left to the end tests, which respect low and high.
            if (root > 0.0f && root < 1.0f)
                AddRoot(roots, count, root, epsilon);
        }
        // A turning point that touches zero is a double root.
        if (!last && std::fabs(value) <= epsilon)
            AddRoot(roots, count, b, epsilon);
        if (last && highIncluded && std::fabs(value) <= epsilon)
            AddRoot(roots, count, 1.0f, epsilon);
        previousValue = value;
    }
    return count;
}

} // namespace hvn
