#pragma once

#include <cstdint>

namespace hvn {

// The Mersenne Twister (std::mt19937) that particle emitters draw from. Every thread has its own
// generator, started with the default seed 5489 on the thread's first draw, so emitters stepped on
// pool workers never share state; one emitter's draws keep their order on whichever thread runs it.
class ThreadRandom {
public:
    // The calling thread's next 32-bit draw.
    [[nodiscard]] static uint32_t Draw();
    // Starts the calling thread's sequence again from a seed.
    static void Reseed(uint32_t seed = 5489);
};

// A uniform float in [0, 1) from the calling thread's generator: the draw times 2^-32, where a
// result that rounds to 1 becomes the largest float below 1.
[[nodiscard]] float UniformRandomFloat();

// A uniform int32 in [min, max], both included, from the calling thread's generator. The draw is
// divided down by floor(2^32 - 1 / range) and draws past the last whole multiple are repeated.
// Bounds given the wrong way round are swapped first.
[[nodiscard]] int32_t UniformRandomInt(int32_t min, int32_t max);

} // namespace hvn
