#pragma once

#include "gl/GlEnums.h"

#include <cstdint>

namespace hvn {

// Stencil operations and function of one face.
struct StencilFace {
    uint32_t stencilFail = GlEnum::Keep;
    uint32_t depthFail = GlEnum::Keep;
    uint32_t pass = GlEnum::Keep;
    uint32_t function = GlEnum::Always;

    bool operator==(const StencilFace&) const = default;
};

// Depth and stencil state as one block; the defaults are GL's own start state.
struct DepthStencilState {
    bool depthTest = true;
    // Set while depth clamping is off.
    bool depthClip = true;
    bool depthWrite = true;
    bool depthBoundsTest = false;
    float depthBoundsMin = 0.0f;
    float depthBoundsMax = 1.0f;
    uint32_t depthFunction = GlEnum::Less;
    bool stencilTest = false;
    uint8_t stencilReadMask = 0xFF;
    uint8_t stencilWriteMask = 0xFF;
    StencilFace front;
    StencilFace back;

    bool operator==(const DepthStencilState&) const = default;
};

}
