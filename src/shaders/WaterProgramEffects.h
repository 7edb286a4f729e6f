#pragma once

#include <cstdint>
#include <span>

namespace hvn {

// The effect ids water programs may be built with: the lit list of the surface's colour passes
// (26 ids, SUNLIGHT_SHADOWS among them twice) and the pair of the map pass, VIEW_TRANSFORMS and
// WATER_PARAMETERS. Constant; any thread.
[[nodiscard]] std::span<const uint8_t> WaterEffectIds();
[[nodiscard]] std::span<const uint8_t> WaterMapEffectIds();

} // namespace hvn
