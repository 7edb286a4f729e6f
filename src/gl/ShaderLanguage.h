#pragma once

#include "gl/GpuVendor.h"

#include <cstdint>

namespace hvn {

struct DeviceCapabilities;

// The device facts the shader text generators depend on, read from the device's capability
// table so that generators and tests need no live device. A plain value; any thread.
struct ShaderLanguage {
    int32_t major = 1;                   // GLSL version major
    int32_t minor = 10;                  // two-digit minor as the driver reports it (1.20 -> 20)
    bool textureGather = false;
    bool shaderTextureLod = false;
    // LOD support again, cleared for GLSL 1.20 and older where the grad functions do not exist.
    bool textureGrad = false;
    // No probe sets it: drivers give no dependable way to ask for it.
    bool textureMipLimit = false;
    bool multisampleTextures = false;
    int32_t maxTexelOffset = 0;
    bool uniformBuffers = false;
    bool depthTextures = false;
    bool shadowSamplers = false;
    bool srgbTextures = false;
    bool standardDerivatives = true;
    GpuVendor vendor = GpuVendor::Unknown;

    [[nodiscard]] static ShaderLanguage From(const DeviceCapabilities& capabilities);

    // The conditions the header and the generators test.
    [[nodiscard]] bool Modern() const { return major > 1 || (major == 1 && minor > 20); }
    [[nodiscard]] bool ShadowAsTexture() const { return major > 1 || (major == 1 && minor >= 20); }
    [[nodiscard]] bool TextureAliases() const { return major > 1 || (major == 1 && minor >= 30); }
    [[nodiscard]] bool VaryingInOut() const { return major == 1 && minor <= 20; }
    [[nodiscard]] bool UniformBlocks() const
    {
        return uniformBuffers && (major > 1 || (major == 1 && minor >= 40));
    }
    // Depth compare in the sampler: both depth textures and shadow samplers.
    [[nodiscard]] bool Pcf() const { return depthTextures && shadowSamplers; }
};

}
