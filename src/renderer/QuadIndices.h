#pragma once

#include "core/CountedArray.h"

#include <cstdint>

namespace hvn {

// The largest quad count whose vertices 16-bit indices can reach (4 x 16,384 = 65,536).
inline constexpr uint32_t kMaxIndexedQuads = 16384;

// Fills `indices` with the triangle list of `quadCount` quads, four vertices each in order along
// the outline: quad i is (4i+2, 4i+1, 4i), (4i+3, 4i+2, 4i), six values from 6i. The values are
// unsigned 16-bit stored in the array's 16-bit elements. A count of 0, or one above
// kMaxIndexedQuads (whose vertices 16 bits cannot reach), leaves the array empty. Any thread, on
// its own array.
void FillQuadIndices(ShortArray& indices, uint32_t quadCount);

} // namespace hvn
