#pragma once

#include "core/Matrix44.h"

#include <emmintrin.h>

namespace hvn {

// Whether m holds the identity bit for bit. A product with such a matrix is the other factor,
// but for the sign of zero elements and for infinities (which the product turns into NaN):
// callers that skip the product on this answer keep the other factor as it is. Any thread.
inline bool IsIdentityMatrix(const Matrix44& m)
{
    // Each row against the identity's row as it lies in memory: one comparison per row, with no
    // constant to build first.
    alignas(16) static constexpr float kIdentity[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                                       0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    const auto equal = [&m](int i) {
        return _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(m.m + 4 * i)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(kIdentity + 4 * i)));
    };
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(equal(0), equal(1)), _mm_and_si128(equal(2), equal(3)))) ==
           0xFFFF;
}

} // namespace hvn
