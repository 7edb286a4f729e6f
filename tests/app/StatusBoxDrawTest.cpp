/*
 * Draws a bordered box from corner, edge and fill sprites into an off-screen target and compares
 * it with a stored picture, channel by channel. The sprites go from fixture files through the
 * cache into the atlas, and the canvas draws them under a state whose target is the test's own
 * frame buffer. Pixels are read back only after EndFrame.
 */
#include "renderer/canvas/CanvasFixture.h"

#include "support/ReferenceImage.h"
#include "textures/ImageFixtures.h"

#include "app/StatusBox.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "ui/SpriteTestSupport.h"

#include <gtest/gtest.h>


namespace hvn {
namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 128;

// The border drawn on llvmpipe into a 256 x 128 target against the picture the fixture builder
// composes from the same three sprite files.
class StatusBoxDrawTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it's checked here
        // before the context is used.
        if (HasFatalFailure())
            return;
        files.Add(1, test::ReadFixture("status_corner.sprite"));
        files.Add(2, test::ReadFixture("status_edge.sprite"));
        files.Add(3, test::ReadFixture("status_fill.sprite"));
        atlas.AttachSprites(files);
        box = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        ASSERT_TRUE(box && box->Create2D(kWidth, kHeight, TextureFormatId::kRgba8, 0, 0, options));
        boxState.MutableTargetState().SetFrameBuffer(*context, box.Get());
    }
    void TearDown() override
    {
        // The cache goes before the atlas it was built on, and the draw state before the frame
        // buffer it targets. The base comes last, as it provides the context these were used with.
        cache.reset();
        atlas.Reset();
        boxState.Release();
        box = SharedPtr<FrameBuffer>();
        test::CanvasFixture::TearDown();
    }

    kiln_test::FakeSpriteGroups files;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 128}};
    // Members are initialised in declaration order, so files and atlas must stay above the cache
    // that takes them.
    std::unique_ptr<SpriteCache> cache = std::make_unique<SpriteCache>(files, atlas);
    SharedPtr<FrameBuffer> box;
    DrawState boxState;
};

TEST_F(StatusBoxDrawTest, BorderMatchesTheBuildersPicture)
{
    SharedPtr<SharedSprite> corner = cache->Load(1, true);
    SharedPtr<SharedSprite> edge = cache->Load(2, true);
    SharedPtr<SharedSprite> fill = cache->Load(3, true);
    ASSERT_TRUE(corner && edge && fill);

    // Clearing to transparent black gives the pixels outside the box a known value for the
    // comparison.
    context->ClearColour(box.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
    // Sets the clipping that DrawFrame must restore, as checked after the call.
    canvas->SetClipRect(-1, -1, 0, 0);
    canvas->SetTargetSize(kWidth, kHeight);
    canvas->PushState(boxState);
    StatusBox::DrawFrame(*canvas, StatusBox::Geometry {20, 16, 58, 41, 6}, *corner, *edge, *fill);
    EXPECT_TRUE(canvas->Clip().IsOff()) << "the fill's clip rectangle is put back";
    canvas->PopState();
    canvas->EndFrame();

    // The read below names no buffer, so the box's target has to be bound first.
    context->BindFrameBuffer(box.Get());
    test::RgbaImage actual = test::ReadFramebufferImage(kWidth, kHeight);
    std::vector<test::ExpectedImage> expected = test::ReadExpected("status_box.pam");
    ASSERT_EQ(expected.size(), 1u);
    test::RgbaImage reference {expected[0].width, expected[0].height, expected[0].pixels};
    ASSERT_EQ(reference.width, kWidth);
    ASSERT_EQ(reference.height, kHeight);
    // Every piece is drawn texel for texel, the fill's tiles cut by the clip rectangle.
    int32_t mismatches = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            for (int32_t channel = 0; channel < 4; ++channel) {
                // Rows follow each other with four bytes a pixel: x 20, y 16, channel 0 is at (16
                // * 256 + 20) * 4 = 16464.
                const size_t at = (size_t(y) * kWidth + size_t(x)) * 4 + size_t(channel);
                // The counter moves only on a difference, and every difference is counted, but
                // just the first five are printed; a wholly wrong picture could otherwise report
                // 131072 failures.
                if (reference.pixels[at] != actual.pixels[at] && mismatches++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << channel << ": "
                                  << int32_t(actual.pixels[at]) << ", expected " << int32_t(reference.pixels[at]);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A border sprite not loaded into the atlas draws nothing at all.
TEST_F(StatusBoxDrawTest, MissingSpriteFrameDrawsNothing)
{
    SharedPtr<SharedSprite> corner = cache->Load(1, true);
    SharedPtr<SharedSprite> fill = cache->Load(3, true);
    ASSERT_TRUE(corner && fill);
    // Never went through the cache, so it has no atlas frame, while the corner and fill beside it
    // are usable.
    SharedSprite empty;
    canvas->SetTargetSize(kWidth, kHeight);
    canvas->PushState(boxState);
    StatusBox::DrawFrame(*canvas, StatusBox::Geometry {20, 16, 58, 41, 6}, *corner, empty, *fill);
    // Counted before PopState and EndFrame, while anything DrawFrame had queued would still be
    // pending.
    EXPECT_EQ(canvas->PendingCount(), 0u);
    canvas->PopState();
    canvas->EndFrame();
}

} // namespace
} // namespace hvn
