#include "renderer/TextureAtlasConfig.h"

#include "gl/DeviceCapabilities.h"

namespace hvn {

const std::array<TextureAtlasConfig, TextureAtlasConfig::kCandidateCount>& TextureAtlasConfig::Candidates()
{
    static const std::array<TextureAtlasConfig, kCandidateCount> candidates {{
        {{16, 256, 2, 2, 5, 5, 4, 4, 2}},
        {{16, 256, 2, 2, 5, 5, 4, 4, 1}},
        {{16, 256, 2, 2, 5, 5, 4, 4, 0}},
        {{16, 512, 2, 2, 5, 5, 4, 4, 0}},
    }};
    return candidates;
}

size_t TextureAtlasConfig::ChooseCandidate(const DeviceCapabilities& caps)
{
    const auto& candidates = Candidates();
    const int32_t limit = caps.maxTextureSize;
    if (caps.graphicsMemoryTier > 0) {
        size_t chosen = caps.vendor == GpuVendor::Intel ? 2 : 3;
        while (chosen > 0 && limit < candidates[chosen].Edge())
            --chosen;
        return chosen;
    }
    if (!caps.s3tc && !caps.etc2)
        return 0;
    return limit < 2048 ? 0 : 1;
}

} // namespace hvn
