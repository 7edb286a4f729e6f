#pragma once

#include <cstdint>

namespace hvn {

// The client's small 30-bit linear congruential generator: x' = (x * m + 1) mod 2^30, computed
// from 15-bit halves so that no product exceeds 32 bits. Not for secrets. One process-wide
// instance (Shared) serves every caller that draws from "the" generator; it takes no lock, so
// it is used from the main thread only.
class Lcg30 {
public:
    static constexpr uint32_t kMask = 0x3FFFFFFF;

    constexpr Lcg30(uint32_t state, uint32_t multiplier)
        : m_state(state & kMask)
        , m_multiplier(multiplier)
    {
    }

    // The process-wide generator, seeded with fixed values.
    [[nodiscard]] static Lcg30& Shared();

    // Advances the state and answers it.
    uint32_t Step()
    {
        uint32_t xl = m_state & 0x7FFF;
        uint32_t xh = m_state >> 15;
        uint32_t ml = m_multiplier & 0x7FFF;
        uint32_t mh = (m_multiplier >> 15) & 0x7FFF;
        m_state = (((xh * ml + xl * mh) << 15) + xl * ml + 1) & kMask;
        return m_state;
    }
    // A float in [0, 1): the new state times 2^-30, keeping the 24 bits a float holds. Rounding
    // the full 30 bits would turn the states just below 2^30 into 1.0.
    float Next() { return static_cast<float>(Step() >> 6) * (1.0f / 16777216.0f); }
    // An integer in [0, n) for n >= 1, 0 for n = 0: n times the new state's high 15 bits, over
    // 2^15. The product is taken in 64 bits: bounds such as summed weights from definitions can
    // exceed the 131,073 below which a 32-bit product would hold.
    uint32_t NextBelow(uint32_t n) { return uint32_t((uint64_t(n) * (Step() >> 15)) >> 15); }

    [[nodiscard]] uint32_t State() const { return m_state; }
    [[nodiscard]] uint32_t Multiplier() const { return m_multiplier; }

private:
    uint32_t m_state;
    uint32_t m_multiplier;
};

// An integer in [0, n) from the shared generator; a bound of 0 or below answers 0. Every call
// advances the state, so the sequence seen by other callers does not depend on the bounds asked.
int32_t NextRandom(int32_t n);

}
