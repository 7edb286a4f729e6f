#include "script/ScriptArraySort.h"

#include <cstdint>
#include <utility>

namespace hvn {

namespace {

void SwapBoth(int32_t* keys, int32_t* values, int32_t a, int32_t b)
{
    std::swap(keys[a], keys[b]);
    std::swap(values[a], values[b]);
}

// Partitions lo..hi around the middle element and answers the pivot's final position.
int32_t Partition(int32_t* keys, int32_t* values, int32_t lo, int32_t hi)
{
    const int32_t mid = lo + (hi - lo) / 2;
    SwapBoth(keys, values, mid, hi);
    const int32_t pivot = keys[hi];
    int32_t i = lo;
    for (int32_t j = lo; j < hi; ++j) {
        // key < pivot + (j & 1) without overflowing: the largest pivot takes no tie-break.
        const bool left = pivot == INT32_MAX ? keys[j] < pivot : keys[j] < pivot + (j & 1);
        if (left) {
            SwapBoth(keys, values, i, j);
            ++i;
        }
    }
    SwapBoth(keys, values, i, hi);
    return i;
}

// Sorts lo..hi. Positions stay absolute: the tie-break depends on them.
void SortRange(int32_t* keys, int32_t* values, int32_t lo, int32_t hi)
{
    while (lo < hi) {
        const int32_t p = Partition(keys, values, lo, hi);
        // The two sides are disjoint, so the order in which they are sorted does not change the
        // result; recursing into the smaller bounds the depth.
        if (p - lo < hi - p) {
            SortRange(keys, values, lo, p - 1);
            lo = p + 1;
        } else {
            SortRange(keys, values, p + 1, hi);
            hi = p - 1;
        }
    }
}

} // namespace

void SortIntArraysTogether(int32_t* keys, int32_t* values, int32_t n)
{
    SortRange(keys, values, 0, n - 1);
}

} // namespace hvn
