#pragma once

#include <cstdint>

namespace hvn {

// The one Mersenne Twister (std::mt19937) that model particle emitters draw from, seeded with
// its default seed 5489. Draws are serialised, so any thread may draw; the sequence is shared.
class SharedRandom {
public:
    // The next 32-bit draw.
    [[nodiscard]] static uint32_t Draw();
    // Starts the sequence again from a seed.
    static void Reseed(uint32_t seed = 5489);
};

// A uniform float in [0, 1) from the shared generator: the draw times 2^-32, where a result that
// rounds to 1 becomes the largest float below 1.
[[nodiscard]] float RandomUnitFloat();

} // namespace hvn
