#include "shaders/WaterProgramEffects.h"

namespace hvn {

namespace {

constexpr uint8_t kWaterEffects[] {0,  1,  2,  6,  7,  71, 87, 91, 23, 28, 29, 31, 32,
                                   33, 34, 37, 93, 46, 94, 95, 49, 29, 53, 80, 64, 65};
// The two ids as their bytes read.
constexpr char kMapEffects[] = "GW";

} // namespace

std::span<const uint8_t> WaterEffectIds()
{
    return kWaterEffects;
}

std::span<const uint8_t> WaterMapEffectIds()
{
    return {reinterpret_cast<const uint8_t*>(kMapEffects), sizeof kMapEffects - 1};
}

} // namespace hvn
