#pragma once

#include "models/ModelGeometry.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hvn {

// Translation and axis scale of a run of mesh positions, one record (three coordinates and the
// slot bytes) a vector: each coordinate gets exactly the single operation the scalar rule does,
// and the slot bytes are copied back bit for bit, never taken through floating-point arithmetic.
// Any thread.
namespace position_lanes {

#if defined(__SSE2__)
template <typename Op>
[[gnu::always_inline]] inline void ForEachRecord(VertexPosition* positions, size_t count, __m128 operand, Op op)
{
    static_assert(sizeof(VertexPosition) == 4 * sizeof(float) && offsetof(VertexPosition, x) == 0 &&
                  offsetof(VertexPosition, z) == 8);
    if (count == 0)
        return; // an empty list may have no storage
    const __m128 slots = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
    float* first = &positions->x;
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128 a = _mm_loadu_ps(first + 4 * i);
        const __m128 b = _mm_loadu_ps(first + 4 * i + 4);
        _mm_storeu_ps(first + 4 * i, _mm_or_ps(_mm_andnot_ps(slots, op(a, operand)), _mm_and_ps(slots, a)));
        _mm_storeu_ps(first + 4 * i + 4, _mm_or_ps(_mm_andnot_ps(slots, op(b, operand)), _mm_and_ps(slots, b)));
    }
    if (i < count) {
        const __m128 a = _mm_loadu_ps(first + 4 * i);
        _mm_storeu_ps(first + 4 * i, _mm_or_ps(_mm_andnot_ps(slots, op(a, operand)), _mm_and_ps(slots, a)));
    }
}
#endif

inline void Translate(VertexPosition* positions, size_t count, float x, float y, float z)
{
#if defined(__SSE2__)
    ForEachRecord(positions, count, _mm_setr_ps(x, y, z, 0.0f), [](__m128 v, __m128 t) { return _mm_add_ps(v, t); });
#else
    for (size_t i = 0; i < count; ++i) {
        positions[i].x += x;
        positions[i].y += y;
        positions[i].z += z;
    }
#endif
}

inline void Scale(VertexPosition* positions, size_t count, float sx, float sy, float sz)
{
#if defined(__SSE2__)
    ForEachRecord(positions, count, _mm_setr_ps(sx, sy, sz, 1.0f), [](__m128 v, __m128 s) { return _mm_mul_ps(v, s); });
#else
    for (size_t i = 0; i < count; ++i) {
        positions[i].x *= sx;
        positions[i].y *= sy;
        positions[i].z *= sz;
    }
#endif
}

} // namespace position_lanes

} // namespace hvn
