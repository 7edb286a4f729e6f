#pragma once

#include <cmath>
#include <xmmintrin.h>

namespace hvn {

// The processor's reciprocal-square-root estimate (about 12 bits) refined by one Newton step,
// which gives close to full single precision without a division or a square root. No check is
// made for zero: an estimate of infinity turns into NaN, as callers of the raw form expect.
inline float ReciprocalSqrtNewton(float s)
{
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
    return 0.5f * r * (3.0f - s * r * r);
}

// As above for callers that need a usable answer for every input: 0 for a zero, NaN or infinite
// s (1 / sqrt(infinity) is 0), and an exact reciprocal for s below the smallest normal float,
// where the hardware estimate overflows to infinity and the Newton step would give -infinity.
inline float ReciprocalSqrtChecked(float s)
{
    if (!(s > 0.0f) || std::isinf(s))
        return 0.0f;
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
    if (std::isinf(r))
        return 1.0f / std::sqrt(s);
    return 0.5f * r * (3.0f - s * r * r);
}

} // namespace hvn
