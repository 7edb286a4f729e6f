/*
 * Copies the device probe's figures into the record the graphics settings read, and takes the main
 * window out of full screen while keeping its mark in step with SDL's answer.
 */
#include "app/SettingsDevice.h"

#include "gl/DeviceCapabilities.h"

#include <SDL.h>

namespace hvn {

GraphicsCapabilities MakeGraphicsCapabilities(const DeviceCapabilities& device)
{
    GraphicsCapabilities caps;
    caps.featureTier = device.shaderLevel;
    caps.videoMemoryTier = device.graphicsMemoryTier;
    // Passed on as the enum's plain number, so renumbering the vendor enum would change what the
    // settings see.
    caps.gpuVendor = static_cast<int32_t>(device.vendor);
    caps.maxColorTextureSamples = device.maxColorTextureSamples;
    caps.maxDepthTextureSamples = device.maxDepthTextureSamples;
    caps.maxProgramTexelOffset = device.maxProgramTexelOffset;
    caps.hasAnisotropicFiltering = device.anisotropicFiltering;
    caps.hasMultisampleTextures = device.multisampleTextures;
    caps.hasTextureBarrier = device.textureBarrier;
    caps.hasS3tcTextures = device.s3tc;
    caps.hasEtc2Textures = device.etc2;
    caps.hasSrgbTextures = device.srgbTextures;
    caps.hasDepthTextures = device.depthTextures;
    // The device's texture formats 1, 3 and 6.
    caps.canRenderToFormat1 = device.renderableRGBA32F;
    caps.canRenderToFormat3 = device.renderableRGBA16F;
    caps.canRenderToFormat6 = device.renderableR11FG11FB10F;
    caps.hasSwapControl = device.swapControl;
    // FIXME: the device probe does not decide these feature flags yet; until it does, a full
    // feature tier stands for them.
    bool fullTier = device.shaderLevel >= 3;
    caps.lightingQualitySupported = fullTier;
    caps.reflectionsSupported = fullTier;
    caps.canopyCutoutSupported = fullTier;
    return caps;
}

void SdlOptionWindow::LeaveFullScreen()
{
    // Without a window there is nothing to switch, and the mark keeps its value.
    if (m_window == nullptr)
        return;
    // Flags of 0 ask SDL for a plain window. It returns 0 on success, and only then is the mark
    // cleared.
    if (SDL_SetWindowFullscreen(m_window, 0) == 0)
        m_fullScreen = false;
}

}
