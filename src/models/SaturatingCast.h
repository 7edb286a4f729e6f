#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE__) && defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace hvn {

// Float-to-integer conversions of the model operations: truncation toward zero as a plain cast
// does, but a value past the target range gives the range's end and NaN gives 0, where a plain
// cast would be undefined. Model data comes from archive files and server messages, so a stale
// box or a huge scale must not reach such a cast. Any thread.
[[nodiscard]] inline int32_t SaturatingInt32(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value < -2147483648.0f)
        return INT32_MIN;
    return int32_t(value);
}

[[nodiscard]] inline int64_t SaturatingInt64(float value)
{
#if defined(__SSE__) && defined(__x86_64__)
    // The processor's truncation answers INT64_MIN for NaN and for every value past the range,
    // and the exact result otherwise: only that one answer needs the checks below. The seam weld
    // converts three coordinates of every vertex.
    const int64_t truncated = _mm_cvttss_si64(_mm_set_ss(value));
    if (truncated != INT64_MIN) [[likely]]
        return truncated;
#endif
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0f)
        return INT64_MAX;
    if (value < -9223372036854775808.0f)
        return INT64_MIN;
    return int64_t(value);
}

// Written as selects without branches, so loops over vertices vectorise.
[[nodiscard]] inline int16_t SaturatingInt16(float value)
{
    float held = value > -32768.0f ? value : -32768.0f;
    held = held < 32767.0f ? held : 32767.0f;
    held = value == value ? held : 0.0f; // NaN
    return int16_t(int32_t(held));
}

} // namespace hvn
