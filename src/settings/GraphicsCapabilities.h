#pragma once

#include <cstdint>

namespace hvn {

// What the graphics settings need to know about the render device. The settings library sits
// below the device layer, so the application copies these figures out of the device's own
// capability record and hands them over as plain values.
struct GraphicsCapabilities {
    // 2 reduced, 3 full; lower before the device has been probed.
    int32_t featureTier = 0;
    // 0..4 by video memory: below 512, 1024, 1536, 2048 MiB, and above.
    int32_t videoMemoryTier = 0;
    // The device layer's vendor numbering; 5 is ARM.
    int32_t gpuVendor = -1;
    int32_t maxColorTextureSamples = 1;
    int32_t maxDepthTextureSamples = 1;
    int32_t maxProgramTexelOffset = 0;
    bool hasAnisotropicFiltering = false;
    bool hasMultisampleTextures = false;
    bool hasTextureBarrier = false;
    bool hasS3tcTextures = false;
    bool hasEtc2Textures = false;
    bool hasSrgbTextures = false;
    bool hasDepthTextures = false;
    bool canRenderToFormat1 = false;
    bool canRenderToFormat3 = false;
    bool canRenderToFormat6 = false;
    bool hasSwapControl = false;
    bool lightingQualitySupported = false;
    bool reflectionsSupported = false;
    bool canopyCutoutSupported = false;
};

inline constexpr int32_t kGpuVendorArm = 5;

}
