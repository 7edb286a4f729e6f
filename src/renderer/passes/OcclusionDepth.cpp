#include "renderer/passes/OcclusionDepth.h"

#include "gl/DeviceCapabilities.h"

namespace hvn::OcclusionDepth {

namespace {

bool g_readbackSwitch = true;

}

void DecodeRow(const uint8_t* texels, size_t texelCount, bool bgra, float* out)
{
    for (size_t i = 0; i < texelCount; ++i) {
        const uint8_t* texel = texels + 4 * i;
        const uint8_t first = bgra ? texel[2] : texel[0];
        const uint8_t third = bgra ? texel[0] : texel[2];
        out[2 * i] = DecodePair(first, texel[1]);
        out[2 * i + 1] = DecodePair(third, texel[3]);
    }
}

bool DeviceSupportsReadback(const DeviceCapabilities& caps)
{
    return caps.shaderLevel > 2 && caps.depthStencilFormats && caps.pixelBufferObjects
        && (caps.mapBufferRange || caps.intelMapTexture);
}

bool ReadbackSwitch()
{
    return g_readbackSwitch;
}

void SetReadbackSwitch(bool on)
{
    g_readbackSwitch = on;
}

}
