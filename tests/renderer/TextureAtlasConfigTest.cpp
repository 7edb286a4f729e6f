// The atlas layout chosen for a device's memory tier, maker, size limit and compressed formats.

#include "renderer/TextureAtlasConfig.h"

#include "gl/DeviceCapabilities.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(TextureAtlasConfigTest, CandidateEdgesDoubleFromOneThousandTwentyFour)
{
    const auto& candidates = TextureAtlasConfig::Candidates();
    EXPECT_EQ(candidates[0].Edge(), 1024);
    EXPECT_EQ(candidates[1].Edge(), 2048);
    EXPECT_EQ(candidates[2].Edge(), 4096);
    EXPECT_EQ(candidates[3].Edge(), 8192);
}

TEST(TextureAtlasConfigTest, TheDeviceDecidesTheCandidate)
{
    struct Case {
        int32_t tier;
        GpuVendor vendor;
        int32_t maxTextureSize;
        bool s3tc;
        bool etc2;
        size_t expected;
    };
    const Case cases[] = {
        {2, GpuVendor::NVIDIA, 16384, false, false, 3},
        {2, GpuVendor::Intel, 16384, false, false, 2},
        {2, GpuVendor::NVIDIA, 4096, false, false, 2},
        {2, GpuVendor::NVIDIA, 2048, false, false, 1},
        {2, GpuVendor::NVIDIA, 1024, false, false, 0},
        // Below every edge the smallest is still taken.
        {1, GpuVendor::Intel, 512, false, false, 0},
        {0, GpuVendor::NVIDIA, 2048, true, false, 1},
        {0, GpuVendor::NVIDIA, 16384, false, true, 1},
        {0, GpuVendor::NVIDIA, 1024, true, false, 0},
        {0, GpuVendor::NVIDIA, 16384, false, false, 0},
        {-1, GpuVendor::NVIDIA, 16384, true, true, 1},
    };
    for (const Case& c : cases) {
        DeviceCapabilities caps;
        caps.graphicsMemoryTier = c.tier;
        caps.vendor = c.vendor;
        caps.maxTextureSize = c.maxTextureSize;
        caps.s3tc = c.s3tc;
        caps.etc2 = c.etc2;
        EXPECT_EQ(TextureAtlasConfig::ChooseCandidate(caps), c.expected)
            << "tier " << c.tier << " vendor " << int(c.vendor) << " limit " << c.maxTextureSize;
    }
}

} // namespace
} // namespace hvn
