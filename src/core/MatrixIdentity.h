#pragma once

#include "core/Matrix44.h"

#include <emmintrin.h>

namespace hvn {

// Whether m holds the identity bit for bit. A product with such a matrix is the other factor,
// but for the sign of zero elements and for infinities (which the product turns into NaN):
// callers that skip the product on this answer keep the other factor as it is. Any thread.
inline bool IsIdentityMatrix(const Matrix44& m)
{
    // Row i holds 1.0 in lane i: the lane-0 pattern shifted on by 4 bytes per row.
    const __m128i one = _mm_castps_si128(_mm_set_ss(1.0f));
    const auto row = [&m](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m.m + 4 * i)); };
    const __m128i r0 = _mm_cmpeq_epi32(row(0), one);
    const __m128i r1 = _mm_cmpeq_epi32(row(1), _mm_slli_si128(one, 4));
    const __m128i r2 = _mm_cmpeq_epi32(row(2), _mm_slli_si128(one, 8));
    const __m128i r3 = _mm_cmpeq_epi32(row(3), _mm_slli_si128(one, 12));
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(r0, r1), _mm_and_si128(r2, r3))) == 0xFFFF;
}

} // namespace hvn
