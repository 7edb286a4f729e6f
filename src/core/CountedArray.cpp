/*
 * Sorts a range of keys in ascending order, both ends included, and moves each value with its key;
 * equal keys may change order.
 */
#include "core/CountedArray.h"

#include <climits>
#include <utility>

namespace hvn {

void IntArrayPairQuickSort(int32_t* keys, int32_t* values, int64_t first, int64_t last)
{
    while (first < last) {
        int64_t mid = (first + last) / 2;
        std::swap(keys[mid], keys[last]);
        std::swap(values[mid], values[last]);
        int32_t pivot = keys[last];
        int32_t pivotValue = values[last];
        // pivot + 1 would overflow for the largest key; the odd-position rule is then dropped.
        int64_t adjust = pivot == INT32_MAX ? 0 : 1;
        int64_t i = first;
        for (int64_t j = first; j < last; ++j) {
            // Equal keys go left at odd j and stay right at even j: with pivot 5 the tests are 5 <
            // 6 and 5 < 5. Long runs of one key thus split about evenly.
            if (int64_t(keys[j]) < int64_t(pivot) + (j & adjust)) {
                std::swap(keys[i], keys[j]);
                std::swap(values[i], values[j]);
                ++i;
            }
        }
        keys[last] = keys[i];
        values[last] = values[i];
        keys[i] = pivot;
        values[i] = pivotValue;
        IntArrayPairQuickSort(keys, values, first, i - 1);
        first = i + 1;
    }
}

} // namespace hvn
