/*
 * Serves random draws to all threads from one engine, with a mutex held around each draw or
 * reseed, so how threads interleave decides which of them gets which value.
 */
#include "models/particles/SharedRandom.h"

#include <cmath>
#include <mutex>
#include <random>

namespace hvn {

namespace {

struct Generator {
    std::mutex mutex;
    std::mt19937 engine;
};

Generator& Shared()
{
    static Generator generator;
    return generator;
}

} // namespace

uint32_t SharedRandom::Draw()
{
    Generator& generator = Shared();
    std::lock_guard lock(generator.mutex);
    return uint32_t(generator.engine());
}

void SharedRandom::Reseed(uint32_t seed)
{
    Generator& generator = Shared();
    std::lock_guard lock(generator.mutex);
    generator.engine.seed(seed);
}

float RandomUnitFloat()
{
    // A draw of 0xFFFFFFFF rounds up to 2^32 as a float, giving exactly 1.
    const float value = float(SharedRandom::Draw()) * 0x1p-32f;
    return value < 1.0f ? value : std::nextafter(1.0f, 0.0f);
}

} // namespace hvn
