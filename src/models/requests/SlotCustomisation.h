#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"

#include <array>
#include <cstdint>

namespace hvn {

// The per-slot appearance choice of a slot-assembled model: two halves (the set's variant picks
// one), each of five model ids (-1: none; the first three belong to the secondary model, the last
// two to the primary one) and a translation, then the recolour and retexture targets that replace
// the slot definition's own. Shared and immutable once made; compared by value.
struct SlotCustomisation {
    struct Half {
        std::array<int32_t, 5> modelIds {-1, -1, -1, -1, -1};
        std::array<float, 3> translation {};
    };
    std::array<Half, 2> halves {};
    Vector<uint16_t> recolours;
    Vector<uint16_t> retextures;
};

// Integers and lists exactly, floats neither less nor greater (so a NaN equals anything).
[[nodiscard]] bool SlotCustomisationEqual(const SlotCustomisation& a, const SlotCustomisation& b);

// Equal counts and, slot by slot, both empty or both set and equal: integers and lists exactly,
// floats neither less nor greater (so a NaN equals anything).
[[nodiscard]] bool SlotCustomisationsEqual(const Vector<SharedPtr<SlotCustomisation>>& a,
                                           const Vector<SharedPtr<SlotCustomisation>>& b);

} // namespace hvn
