/*
 * Fills in a device description by hand and checks what MakeGraphicsCapabilities derives from it,
 * creating no GL context of its own.
 */
#include "app/SettingsDevice.h"

#include "gl/DeviceCapabilities.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(SettingsDeviceTest, DeviceFiguresReachTheSettingsUnderTheirOwnNames)
{
    // Fields not set here keep their defaults, and the false expectations for formats 1 and 6,
    // S3TC and anisotropic filtering depend on that. The five numbers all differ, so a figure
    // copied into the wrong field shows.
    DeviceCapabilities device;
    device.shaderLevel = 3;
    device.graphicsMemoryTier = 2;
    device.vendor = GpuVendor::ARM;
    device.maxColorTextureSamples = 8;
    device.maxDepthTextureSamples = 4;
    device.maxProgramTexelOffset = 7;
    device.renderableRGBA16F = true;
    device.etc2 = true;
    device.swapControl = true;

    GraphicsCapabilities caps = MakeGraphicsCapabilities(device);
    EXPECT_EQ(caps.featureTier, 3);
    EXPECT_EQ(caps.videoMemoryTier, 2);
    EXPECT_EQ(caps.gpuVendor, kGpuVendorArm);
    EXPECT_EQ(caps.maxColorTextureSamples, 8);
    EXPECT_EQ(caps.maxDepthTextureSamples, 4);
    EXPECT_EQ(caps.maxProgramTexelOffset, 7);
    EXPECT_FALSE(caps.canRenderToFormat1);
    EXPECT_TRUE(caps.canRenderToFormat3);
    EXPECT_FALSE(caps.canRenderToFormat6);
    EXPECT_TRUE(caps.hasEtc2Textures);
    EXPECT_FALSE(caps.hasS3tcTextures);
    EXPECT_TRUE(caps.hasSwapControl);
    EXPECT_FALSE(caps.hasAnisotropicFiltering);
    EXPECT_TRUE(caps.lightingQualitySupported);

    // Only the level drops, from 3 to 2, so the result follows from that alone.
    device.shaderLevel = 2;
    EXPECT_FALSE(MakeGraphicsCapabilities(device).reflectionsSupported);
}

}
}
