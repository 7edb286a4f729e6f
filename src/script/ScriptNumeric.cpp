#include "script/ScriptNumeric.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace hvn {

namespace {

ScriptUniformSource g_uniformSource = nullptr;

// 2^-31 as a float.
constexpr float kTwoToMinus31 = 4.656612873077393e-10f;

} // namespace

void SetScriptUniformSource(ScriptUniformSource source) { g_uniformSource = source; }

int ScriptUniformDraw() { return g_uniformSource != nullptr ? g_uniformSource() : std::rand(); }

NormalRandomEngine& NormalRandomEngine::Instance()
{
    static NormalRandomEngine engine(1);
    return engine;
}

uint32_t NormalRandomEngine::Next()
{
    m_state = m_state * kMultiplier % kModulus;
    return uint32_t(m_state);
}

float NormalRandomEngine::NextUniform()
{
    float u = float(Next() - 1u) * kTwoToMinus31;
    // (2^31 - 3) * 2^-31 rounds up to 1 in single precision; the range stays half-open.
    if (u >= 1.0f)
        u = std::nextafter(1.0f, 0.0f);
    return u;
}

int32_t NormalRandomEngine::NextNormal(int32_t low, int32_t high, int32_t mean, int32_t deviation)
{
    float y = 0.0f;
    float s = 0.0f;
    do {
        float u1 = NextUniform();
        float u2 = NextUniform();
        float x = 2.0f * u1 - 1.0f;
        y = 2.0f * u2 - 1.0f;
        s = x * x + y * y;
    } while (s == 0.0f || s > 1.0f);
    // The logarithm and root are taken in double and rounded once: the correctly rounded
    // single-precision result, the same on every C library.
    float logarithm = float(std::log(double(s)));
    float quotient = -2.0f * logarithm / s;
    float m = float(std::sqrt(double(quotient)));
    float product = y * m;
    product = product * float(deviation);
    float sum = product + float(mean);
    int32_t value = ScriptFloatToInt(double(sum));
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return value;
}

} // namespace hvn
