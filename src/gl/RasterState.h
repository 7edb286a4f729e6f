#pragma once

#include "gl/GlEnums.h"

#include <cstdint>

namespace hvn {

// Rasterizer state as one block.
struct RasterState {
    uint32_t polygonMode = GlEnum::Fill;
    // The face culled; 0 turns culling off.
    uint32_t cullFace = GlEnum::Front;
    float polygonOffsetFactor = 0.0f;
    float polygonOffsetUnits = 0.0f;
    float lineWidth = 1.0f;
    // Flags kept with the block that no applier passes to GL.
    bool flag0 = true;
    bool flag1 = false;
    bool multisample = true;
    bool flag3 = false;
    bool rasterizerDiscard = false;

    bool operator==(const RasterState&) const = default;
};

}
