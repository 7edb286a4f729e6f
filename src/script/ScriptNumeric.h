#pragma once

#include <cstdint>

namespace hvn {

// The one float-to-int conversion of the script operations: truncation toward zero, and INT_MIN
// for NaN and for every value whose truncation lies outside the int range (a plain cast of such a
// value is undefined behaviour). Any thread.
[[nodiscard]] inline int32_t ScriptFloatToInt(double value)
{
    // Truncation keeps (-2^31 - 1, 2^31) inside the int range; NaN fails both comparisons.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    return int32_t(value);
}

// The uniform generator of the random operations: the C library's rand() unless a test installs
// another source (null puts rand() back). Main thread only.
using ScriptUniformSource = int (*)();
void SetScriptUniformSource(ScriptUniformSource source);
[[nodiscard]] int ScriptUniformDraw();

// The generator of the normally distributed random operation: the minimal-standard linear
// congruential generator (multiplier 16807, modulus 2^31 - 1), seeded with 1. The process-wide
// engine is seeded once when the process starts and never again, so two processes that make the
// same calls see the same values. Main thread only; not synchronised.
class NormalRandomEngine {
public:
    static constexpr uint64_t kMultiplier = 16807;
    static constexpr uint64_t kModulus = 2147483647;

    explicit NormalRandomEngine(uint64_t seed = 1) : m_state(seed) {}

    // The process-wide engine.
    [[nodiscard]] static NormalRandomEngine& Instance();

    // Advances the state and answers it (1 .. 2^31 - 2).
    uint32_t Next();
    // The next value as a single-precision uniform in [0, 1).
    float NextUniform();
    // One polar-method draw: trunc(y * m * deviation + mean) in single precision, clamped to
    // [low, high] with the low bound applied first (so low > high gives high).
    int32_t NextNormal(int32_t low, int32_t high, int32_t mean, int32_t deviation);

    [[nodiscard]] uint64_t State() const { return m_state; }

private:
    uint64_t m_state;
};

} // namespace hvn
