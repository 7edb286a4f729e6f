#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

struct AtlasConfig;
struct DeviceCapabilities;

// A texture-atlas layout the renderer's texture manager builds its atlas with: the first two
// values multiply to the full edge in texels, the ninth is how many times that edge is halved;
// the six others are passed to the atlas unchanged.
struct TextureAtlasConfig {
    std::array<int32_t, 9> values {};

    // (first × second) >> halvings.
    [[nodiscard]] int32_t Edge() const { return (values[0] * values[1]) >> values[8]; }
    // The layout as the material atlases take it: cell size, cells per side, the two borders,
    // the four level limits and the halvings, in that order.
    [[nodiscard]] AtlasConfig ForMaterialAtlases() const;

    static constexpr size_t kCandidateCount = 4;
    // Edges of 1,024, 2,048, 4,096 and 8,192 texels, smallest first.
    [[nodiscard]] static const std::array<TextureAtlasConfig, kCandidateCount>& Candidates();
    // The candidate for a device: with graphics memory, the largest the texture size limit
    // allows (capped at 4,096 on Intel); without, 2,048 when compressed textures exist and the
    // limit allows it, else 1,024.
    [[nodiscard]] static size_t ChooseCandidate(const DeviceCapabilities& caps);
};

} // namespace hvn
