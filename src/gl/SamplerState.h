#pragma once

#include <array>
#include <cfloat>
#include <cstdint>

namespace hvn {

// How a texture is sampled. lodBias, the border colour and the LOD range take part in
// comparisons and copies but are not sent to GL.
struct alignas(16) SamplerState {
    static constexpr uint32_t kClampToEdge = 0x812F;
    static constexpr uint32_t kRepeat = 0x2901;
    static constexpr uint32_t kNever = 0x0200;

    // Index into the filter-mode table (0 to 16).
    uint32_t filter = 7;
    uint32_t wrapS = kClampToEdge;
    uint32_t wrapT = kClampToEdge;
    uint32_t wrapR = kClampToEdge;
    float lodBias = 0.0f;
    float maxAnisotropy = 1.0f;
    // The comparison of shadow sampling.
    uint32_t compareFunc = kNever;
    std::array<float, 4> borderColour {0.0f, 0.0f, 0.0f, 0.0f};
    float minLod = -FLT_MAX;
    float maxLod = FLT_MAX;

    void SetDefaults() { *this = SamplerState(); }
    void SetWrap(uint32_t wrap) { wrapS = wrapT = wrapR = wrap; }

    bool operator==(const SamplerState&) const = default;
};

}
