#pragma once

#include <cstdint>

namespace hvn {

// Sorts keys[0..n-1] ascending and moves values[i] with keys[i]. The quicksort takes the middle
// element as its pivot and sends keys equal to the pivot left on odd positions and right on even
// ones, so that runs of equal keys split evenly; scripts rely on the exact order this gives for
// equal keys. n <= 0 sorts nothing. Stack use stays logarithmic in n.
void SortIntArraysTogether(int32_t* keys, int32_t* values, int32_t n);

} // namespace hvn
