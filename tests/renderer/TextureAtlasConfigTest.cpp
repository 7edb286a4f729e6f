// The atlas layout chosen for a device's memory tier, maker, size limit and compressed formats.

#include "renderer/TextureAtlasConfig.h"

#include "gl/DeviceCapabilities.h"
#include "textures/TextureAtlas.h"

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

// The material atlases get each candidate field for field: the candidate's index is the preset of
// the same layout, whose grid, borders, level limits and halvings are spelled out here.
TEST(TextureAtlasConfigTest, EachCandidateIsTheMaterialAtlasPresetOfItsIndex)
{
    const auto& candidates = TextureAtlasConfig::Candidates();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const AtlasConfig config = candidates[i].ForMaterialAtlases();
        EXPECT_EQ(config, AtlasConfig::Preset(int32_t(i))) << i;
        EXPECT_EQ(config.cellSize, 16u) << i;
        EXPECT_EQ(config.gridWidth, i == 3 ? 512u : 256u) << i;
        EXPECT_EQ(config.borderCells, 2u) << i;
        EXPECT_EQ(config.borderCellsAlt, 2u) << i;
        EXPECT_EQ(config.mipLevelLimits, (std::array<uint32_t, 4> {5, 5, 4, 4})) << i;
        EXPECT_EQ(config.mipBias, i < 2 ? 2u - uint32_t(i) : 0u) << i;
    }
    // A preset the renderer never names is the full-detail 4,096-texel one.
    EXPECT_EQ(AtlasConfig::Preset(7), AtlasConfig::Preset(2));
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
