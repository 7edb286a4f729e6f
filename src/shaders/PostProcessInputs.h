#pragma once

#include <cstdint>

namespace hvn {

// The inputs an effect asks the post-processing chain to prepare (PostProcessEffect::
// Requirements), one bit each.
inline constexpr uint32_t kPostProcessNeedsColourLevels = 0x01;
inline constexpr uint32_t kPostProcessNeedsDepth = 0x02;
inline constexpr uint32_t kPostProcessNeedsDepthMinLevels = 0x04;
inline constexpr uint32_t kPostProcessNeedsDepthMaxLevels = 0x08;
inline constexpr uint32_t kPostProcessNeedsLuminance = 0x10;

// The inputs the chain prepares for a union of requirements: the luminance is measured on the
// colour levels, and the depth levels are made from the copied depth.
[[nodiscard]] constexpr uint32_t PostProcessPreparedInputs(uint32_t requirements)
{
    if ((requirements & kPostProcessNeedsLuminance) != 0)
        requirements |= kPostProcessNeedsColourLevels;
    if ((requirements & (kPostProcessNeedsDepthMinLevels | kPostProcessNeedsDepthMaxLevels)) != 0)
        requirements |= kPostProcessNeedsDepth;
    return requirements;
}

}
