/*
 * Holds the four atlas layouts, picks one for a device and repacks a layout into the form the
 * material atlases take. ChooseCandidate answers an index into Candidates and relies on their
 * edges growing with the index.
 */
#include "renderer/TextureAtlasConfig.h"

#include "gl/DeviceCapabilities.h"
#include "textures/TextureAtlas.h"

namespace hvn {

const std::array<TextureAtlasConfig, TextureAtlasConfig::kCandidateCount>& TextureAtlasConfig::Candidates()
{
    // The edges follow from the values: 16 x 256 = 4096, halved twice is 1024, and 16 x 512
    // unhalved is 8192.
    static const std::array<TextureAtlasConfig, kCandidateCount> candidates {{
        {{16, 256, 2, 2, 5, 5, 4, 4, 2}},
        {{16, 256, 2, 2, 5, 5, 4, 4, 1}},
        {{16, 256, 2, 2, 5, 5, 4, 4, 0}},
        {{16, 512, 2, 2, 5, 5, 4, 4, 0}},
    }};
    return candidates;
}

AtlasConfig TextureAtlasConfig::ForMaterialAtlases() const
{
    // The target fields are unsigned, so a negative value becomes 0 rather than a huge number.
    const auto at = [this](size_t i) { return uint32_t(values[i] > 0 ? values[i] : 0); };
    AtlasConfig config;
    config.cellSize = at(0);
    config.gridWidth = at(1);
    config.borderCells = at(2);
    config.borderCellsAlt = at(3);
    config.mipLevelLimits = {at(4), at(5), at(6), at(7)};
    config.mipBias = at(8);
    return config;
}

size_t TextureAtlasConfig::ChooseCandidate(const DeviceCapabilities& caps)
{
    const auto& candidates = Candidates();
    const int32_t limit = caps.maxTextureSize;
    if (caps.graphicsMemoryTier > 0) {
        size_t chosen = caps.vendor == GpuVendor::Intel ? 2 : 3;
        // With a limit of 4096, index 3 (8192) steps down to 2. Index 0 is the floor and is taken
        // whatever the limit.
        while (chosen > 0 && limit < candidates[chosen].Edge())
            --chosen;
        return chosen;
    }
    if (!caps.s3tc && !caps.etc2)
        return 0;
    return limit < 2048 ? 0 : 1;
}

} // namespace hvn
