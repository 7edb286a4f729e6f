/*
 * Follows texture uploads from UploadRegion to the texels. A staged region is copied into a
 * pending node, waits through OnFrame calls and lands on the fourth, while direct uploads and
 * regions that cannot be staged land at once. Textures start out black, so reading pixels back
 * shows whether a write came early, late or not at all, and NodeCount shows what is still waiting.
 */
#include "gl/StagedTexture2D.h"

#include "gl/TextureFormat.h"
#include "TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {
namespace {

using test::DirectContextTest;

// The four colours differ in RGB and share full alpha, so a single pixel tells which upload wrote
// it last.
constexpr std::array<uint8_t, 4> kBlack {0, 0, 0, 255};
constexpr std::array<uint8_t, 4> kStagedRed {255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kStagedGreen {0, 255, 0, 255};
constexpr std::array<uint8_t, 4> kStagedBlue {0, 0, 255, 255};

class StagedTexture2DTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked before going on.
        if (HasFatalFailure())
            return;
        // Without staging, regions would go straight to the texture and the frame counts below
        // would fail for a misleading reason.
        ASSERT_TRUE(StagedTexture2D::StagingAvailable());
    }

    // A texture of one colour.
    void Create(StagedTexture2D& texture, uint32_t width, uint32_t height)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        std::vector<uint8_t> pixels = Solid(width, height, kBlack);
        // level only points at pixels, so the vector has to outlive the CreateStorage2D call.
        TextureLevelData level {pixels.data(), pixels.size(), false};
        ASSERT_TRUE(texture.CreateStorage2D(desc, &level, pixels.size()));
    }

    // One frame call, the GPU's earlier work finished first so that every fence has signalled.
    static void Frame(StagedTexture2D& texture)
    {
        // An unsignalled fence could hold work back, and the tests that count exact calls would
        // then depend on the GPU's speed.
        glFinish();
        texture.OnFrame();
    }

    // The colour of one pixel of level 0.
    std::array<uint8_t, 4> Pixel(const StagedTexture2D& texture, uint32_t x, uint32_t y)
    {
        uint32_t width = texture.Desc().width;
        std::vector<uint8_t> pixels = ReadLevel(texture.Name(), 0, width, texture.Desc().height);
        // Rows are tightly packed with four bytes per pixel: in a texture 8 wide, pixel (1, 3)
        // starts at byte (3 * 8 + 1) * 4 = 100. Widening y first keeps the product out of 32-bit
        // arithmetic.
        size_t at = (size_t(y) * width + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
};

TEST_F(StagedTexture2DTest, AStagedRegionReachesTheTextureOnTheFourthFrameCall)
{
    StagedTexture2D texture;
    Create(texture, 8, 8);
    // Two regions of one frame share a node and are applied in staging order: the later one,
    // overlapping the first, wins where they meet.
    std::vector<uint8_t> red = Solid(4, 4, kStagedRed);
    // Green covers x and y from 2 to 3, the far corner of the red square that spans 0 to 3.
    std::vector<uint8_t> green = Solid(2, 2, kStagedGreen);
    texture.UploadRegion(0, 0, 0, 4, 4, TextureFormatId::kRgba8, red.data());
    texture.UploadRegion(0, 2, 2, 2, 2, TextureFormatId::kRgba8, green.data());
    // The caller's pixels were copied when staged.
    red.assign(red.size(), 0x11);
    green.assign(green.size(), 0x22);
    EXPECT_EQ(texture.NodeCount(), 1u);
    for (int call = 1; call <= 3; ++call) {
        Frame(texture);
        EXPECT_EQ(Pixel(texture, 0, 0), kBlack) << "after frame call " << call;
    }
    Frame(texture);
    EXPECT_EQ(Pixel(texture, 0, 0), kStagedRed);
    // (1, 3) lies in red but left of green, (2, 2) and (3, 3) are the corners of the overlap, and
    // (4, 4) is the first pixel outside both.
    EXPECT_EQ(Pixel(texture, 1, 3), kStagedRed);
    EXPECT_EQ(Pixel(texture, 2, 2), kStagedGreen);
    EXPECT_EQ(Pixel(texture, 3, 3), kStagedGreen);
    EXPECT_EQ(Pixel(texture, 4, 4), kBlack);
    // The applied node is freed in the same call.
    EXPECT_EQ(texture.NodeCount(), 0u);
}

TEST_F(StagedTexture2DTest, OnlyANewerStagedCopyThatSupersedesDropsTheOlderOne)
{
    struct Case {
        StagedUploadMode second;
        std::array<uint8_t, 4> afterFourCalls;
    };
    // The first copy (frame 0) is due on the fourth call, the second (frame 1) on the fifth.
    for (Case c : {Case {StagedUploadMode::Supersede, kBlack}, Case {StagedUploadMode::Append, kStagedRed}}) {
        StagedTexture2D texture;
        Create(texture, 8, 8);
        std::vector<uint8_t> red = Solid(4, 4, kStagedRed);
        std::vector<uint8_t> blue = Solid(4, 4, kStagedBlue);
        // The first copy has nothing older to replace, so its mode has no bearing on the result.
        // Only the second one's mode varies.
        texture.UploadRegion(0, 0, 0, 4, 4, TextureFormatId::kRgba8, red.data(), StagedUploadMode::Supersede);
        // The frame call between the uploads puts them in separate nodes, one call apart in age.
        Frame(texture);
        texture.UploadRegion(0, 0, 0, 4, 4, TextureFormatId::kRgba8, blue.data(), c.second);
        // Superseding drops the older copy but not its node, so two nodes are expected in both
        // modes.
        EXPECT_EQ(texture.NodeCount(), 2u);
        for (int call = 2; call <= 4; ++call)
            Frame(texture);
        // Blue is not due yet. Black shows that red was dropped, and red shows that an appended
        // copy leaves the older one to land on time.
        EXPECT_EQ(Pixel(texture, 1, 1), c.afterFourCalls) << int(c.second);
        Frame(texture);
        EXPECT_EQ(Pixel(texture, 1, 1), kStagedBlue) << int(c.second);
        EXPECT_EQ(texture.NodeCount(), 0u);
    }
}

TEST_F(StagedTexture2DTest, ADirectUploadLandsAtOnceAndWinsOverAPendingStagedCopy)
{
    StagedTexture2D texture;
    Create(texture, 8, 8);
    std::vector<uint8_t> red = Solid(4, 4, kStagedRed);
    std::vector<uint8_t> green = Solid(4, 4, kStagedGreen);
    // No mode is given, and the default one stages, so red is still pending when green is written
    // to the same square.
    texture.UploadRegion(0, 4, 4, 4, 4, TextureFormatId::kRgba8, red.data());
    texture.UploadRegion(0, 4, 4, 4, 4, TextureFormatId::kRgba8, green.data(), StagedUploadMode::Direct);
    // No frame call has been made yet, so green can only have come from the upload itself.
    EXPECT_EQ(Pixel(texture, 5, 5), kStagedGreen);
    // Four calls take the test past the point where the staged red would have been applied.
    for (int call = 1; call <= 4; ++call)
        Frame(texture);
    // The older staged red never overwrites the newer direct green.
    EXPECT_EQ(Pixel(texture, 5, 5), kStagedGreen);
    EXPECT_EQ(Pixel(texture, 0, 0), kBlack);
}

TEST_F(StagedTexture2DTest, RegionsThatCannotStageGoStraightToTheTexture)
{
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t height;
        bool withStaging;
        StagedUploadMode mode;
    };
    const Case cases[] = {
        {"wider than a staged region", 2048, 16, true, StagedUploadMode::Supersede},
        {"no sync objects, appended", 8, 8, false, StagedUploadMode::Append},
        {"no sync objects, superseding", 8, 8, false, StagedUploadMode::Supersede},
    };
    for (const Case& c : cases) {
        // The flag is combined with the probed value, so the test never claims sync objects that
        // the device lacks. It is set before the texture is created.
        ChangeCaps([&](DeviceCapabilities& caps) { caps.syncObjects = c.withStaging && probed.syncObjects; });
        StagedTexture2D texture;
        Create(texture, c.width, c.height);
        std::vector<uint8_t> blue = Solid(c.width, c.height, kStagedBlue);
        texture.UploadRegion(0, 0, 0, c.width, c.height, TextureFormatId::kRgba8, blue.data(), c.mode);
        EXPECT_EQ(texture.NodeCount(), 0u) << c.name;
        // The whole level is compared without a frame call, so every pixel must already be blue.
        EXPECT_EQ(ReadLevel(texture.Name(), 0, c.width, c.height), blue) << c.name;
        // The probed capabilities are restored so that a switched-off flag does not carry over
        // into later work.
        device->SetCaps(probed);
    }
}

TEST_F(StagedTexture2DTest, ReleaseDropsPendingNodesAndTheTexture)
{
    StagedTexture2D texture;
    Create(texture, 8, 8);
    std::vector<uint8_t> red = Solid(4, 4, kStagedRed);
    texture.UploadRegion(0, 0, 0, 4, 4, TextureFormatId::kRgba8, red.data());
    Frame(texture);
    // Uploading after a frame call starts a second node, so Release has to drop nodes of different
    // ages.
    texture.UploadRegion(0, 4, 4, 4, 4, TextureFormatId::kRgba8, red.data());
    EXPECT_EQ(texture.NodeCount(), 2u);
    texture.Release();
    EXPECT_EQ(texture.NodeCount(), 0u);
    EXPECT_EQ(texture.Name(), 0u);
    // A later frame call has nothing to do.
    Frame(texture);
    EXPECT_EQ(texture.NodeCount(), 0u);
}

}
}
