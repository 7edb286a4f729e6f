/*
 * Gives each thread its own engine, so draws need no lock and a reseed affects only the calling
 * thread. Threads that never reseed all produce the same sequence.
 */
#include "models/particles/ThreadRandom.h"

#include <cmath>
#include <random>
#include <utility>

namespace hvn {

namespace {

std::mt19937& Generator()
{
    thread_local std::mt19937 engine;
    return engine;
}

} // namespace

uint32_t ThreadRandom::Draw()
{
    return uint32_t(Generator()());
}

void ThreadRandom::Reseed(uint32_t seed)
{
    Generator().seed(seed);
}

float UniformRandomFloat()
{
    const float value = float(ThreadRandom::Draw()) * 0x1p-32f;
    return value < 1.0f ? value : std::nextafter(1.0f, 0.0f);
}

int32_t UniformRandomInt(int32_t min, int32_t max)
{
    // Reversed bounds would leave no draw inside the range and the loop below would never end.
    if (min > max)
        std::swap(min, max);
    const uint32_t range = uint32_t(int64_t(max) - int64_t(min));
    // Here range + 1 would wrap to 0 and divide by zero; any draw already fits.
    if (range == 0xFFFFFFFFu)
        return int32_t(uint32_t(min) + ThreadRandom::Draw());
    const uint32_t count = range + 1;
    const uint32_t scaling = 0xFFFFFFFFu / count;
    const uint32_t past = count * scaling;
    uint32_t draw = 0;
    // Rejecting the uneven tail keeps results uniform: for 1 to 6, scaling is 715827882 and draws
    // from 4294967292 up are retried.
    do {
        draw = ThreadRandom::Draw();
    } while (draw >= past);
    return int32_t(uint32_t(min) + draw / scaling);
}

} // namespace hvn
