#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// Eight pairs of values a character update fills: A[i] a byte, B[i] a 16-bit value; -1 in
// both marks an empty slot.
struct CharacterPairSlots {
    std::array<int32_t, 8> a;
    std::array<int32_t, 8> b;

    CharacterPairSlots() { Clear(); }
    void Clear()
    {
        a.fill(-1);
        b.fill(-1);
    }
};

} // namespace hvn
