#pragma once

#include "gl/GlEnums.h"

#include <cstdint>

namespace hvn {

// Blending of one render target.
struct BlendTarget {
    bool blendEnable = false;
    uint32_t sourceRgb = GlEnum::One;
    uint32_t destinationRgb = GlEnum::Zero;
    uint32_t equationRgb = GlEnum::FuncAdd;
    uint32_t sourceAlpha = GlEnum::One;
    uint32_t destinationAlpha = GlEnum::Zero;
    uint32_t equationAlpha = GlEnum::FuncAdd;
    // Bit 0 red, bit 1 green, bit 2 blue, bit 3 alpha.
    uint8_t writeMask = 0x0F;

    bool operator==(const BlendTarget&) const = default;
};

struct BlendState {
    bool alphaToCoverage = false;
    bool flag1 = false;
    BlendTarget target;

    bool operator==(const BlendState&) const = default;
};

}
