#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// A vector of {32-bit key, flag byte} entries kept in ascending key order with unique keys.
// Not synchronised.
struct KeyFlag {
    uint32_t key;
    uint8_t flag;
};
static_assert(sizeof(KeyFlag) == 8);

class SortedKeyFlagVector : public Vector<KeyFlag> {
public:
    // Inserts the entry unless its key is present and answers the entry's position. The hint (a
    // position) is used when the entry belongs right before it, or at the end when it is the end;
    // otherwise a binary search finds the place.
    size_t InsertHint(size_t hint, KeyFlag entry);
    // The position of the key, or Size() when absent.
    [[nodiscard]] size_t Find(uint32_t key) const;

private:
    size_t LowerBound(uint32_t key) const;
};

} // namespace hvn
