/*
 * Integer maths for scripts: trigonometry, roots, powers and random numbers. Each operation pops
 * its int operands, pushes one int, and raises a script error when too few operands are there.
 * Angles count 16384 to the full turn, and sine and cosine are scaled by 16384, so scripts get
 * fractions without floats. Power and Root answer a zero base before pow can see it.
 */
#include "script/ScriptOps.h"

#include "script/ScriptNumeric.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <cmath>
#include <cstdint>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

// Keeps the low 14 bits, so angles wrap into 0..16383: -1 becomes 16383 and 16384 becomes 0.
constexpr int32_t kAngleMask = 0x3fff;
// 16384 / (2 pi) as a float, widened: the angle operation's factor.
constexpr double kRadiansToAngle = 2607.594482421875;
// 2 pi / 16384 in double.
constexpr double kAngleToRadians = 0.0003834951969714103;
constexpr double kUnit = 16384.0;
constexpr float kMathTwoToMinus31 = 4.656612873077393e-10f;

int32_t Nearest(double v) { return ScriptFloatToInt(v < 0.0 ? v - 0.5 : v + 0.5); }

// A zero base gives 0 even for n = 0. Any other base needs the n = 0 case, because 1 / n would be
// infinite.
int32_t IntegerRoot(int32_t base, int32_t n)
{
    if (base == 0)
        return 0;
    double b = double(base);
    switch (n) {
    case 0:
        return INT32_MAX;
    case 1:
        return base;
    case 2:
        return ScriptFloatToInt(std::sqrt(b));
    case 3:
        // cbrt has a real result for a negative base, about -3 for -27, where pow with a
        // fractional exponent gives NaN.
        return ScriptFloatToInt(std::cbrt(b));
    case 4:
        return ScriptFloatToInt(std::sqrt(std::sqrt(b)));
    default: {
        float e = 1.0f / float(n);
        return ScriptFloatToInt(std::pow(b, double(e)));
    }
    }
}

} // namespace

namespace ScriptOp {

// v[0] is the y operand and v[1] the x: (1, 0) gives 4096, a quarter turn, and (-1, 0) gives
// -4096, masked to 12288.
const ScriptStatus* Angle(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    double product = std::atan2(double(v[0]), double(v[1])) * kRadiansToAngle;
    return PushIntResult(state, Nearest(product) & kAngleMask);
}

const ScriptStatus* Cosine(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, ScriptFloatToInt(std::cos(double(v[0] & kAngleMask) * kAngleToRadians) * kUnit));
}

const ScriptStatus* Sine(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, ScriptFloatToInt(std::sin(double(v[0] & kAngleMask) * kAngleToRadians) * kUnit));
}

const ScriptStatus* SquareRoot(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, ScriptFloatToInt(std::sqrt(double(v[0]))));
}

const ScriptStatus* Power(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // pow would give 1 for exponent 0 and infinity for a negative one; a zero base gives 0 here
    // instead.
    return PushIntResult(state, v[0] == 0 ? 0 : ScriptFloatToInt(std::pow(double(v[0]), double(v[1]))));
}

const ScriptStatus* Root(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, IntegerRoot(v[0], v[1]));
}

const ScriptStatus* RandomInclusive(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // n + 1 in 64 bits: INT_MAX + 1 must not overflow before it becomes a float.
    float product = float(int64_t(v[0]) + 1) * kMathTwoToMinus31;
    // With n = 9 the factor is 10 / 2^31, so a draw of 2^30 gives 5.
    product = product * float(ScriptUniformDraw());
    return PushIntResult(state, ScriptFloatToInt(double(product)));
}

const ScriptStatus* RandomBelow(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    float product = float(v[0]) * kMathTwoToMinus31;
    product = product * float(ScriptUniformDraw());
    return PushIntResult(state, ScriptFloatToInt(double(product)));
}

const ScriptStatus* RandomNormal(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, NormalRandomEngine::Instance().NextNormal(v[0], v[1], v[2], v[3]));
}

} // namespace ScriptOp

} // namespace hvn
