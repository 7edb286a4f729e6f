/*
 * Checks which part of each skin sprite a scrollbar samples when drawn, by comparing the v range
 * of the queued quads with the slots in the sprite atlas. The fixture fills an atlas with three
 * plain sprites and points a bar at them; the test sets the bar's part and press state, draws, and
 * compares. The quads must be inspected before EndFrame, which empties the queue for the next
 * draw.
 */
#include "renderer/canvas/CanvasFixture.h"

#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "ui/Scrollbar.h"
#include "ui/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hvn {
namespace {

// Only the shown flag and the two sizes are set; the sprites are assigned by the caller.
Scrollbar MakeBar(uint8_t thickness, uint8_t arrowLength)
{
    Scrollbar bar;
    bar.flags = Scrollbar::kFlagShown;
    bar.thickness = thickness;
    bar.arrowLength = arrowLength;
    return bar;
}

// Drawing: the track's whole sprite, then the two arrows and the thumb each with its state row
// (a quarter of the sprite); a disabled bar uses row 3 for all three.
class ScrollbarDrawTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The heights 8, 16 and 8 divide evenly by four, giving state rows of 2, 4 and 2 pixels.
        groups.Add(1, kiln_test::SolidSprite(4, 8, {10, 20, 30}));
        groups.Add(2, kiln_test::SolidSprite(6, 16, {40, 50, 60}));
        groups.Add(3, kiln_test::SolidSprite(2, 8, {70, 80, 90}));
        atlas.AttachSprites(groups);
        bar = MakeBar(8, 8);
        bar.track.spriteId = 1;
        bar.arrows.spriteId = 2;
        bar.thumb.spriteId = 3;
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
    }
    void TearDown() override
    {
        // The bar's blocks hold atlas entries after drawing, so they are dropped before the atlas
        // is reset, and both go before the base class tears down the canvas.
        bar = Scrollbar();
        atlas.Reset();
        test::CanvasFixture::TearDown();
    }

    // The v range of a drawn quad, and of row `row` of a block's slot.
    std::pair<float, float> QuadRows(uint32_t quad) const
    {
        // Both start values lie outside the 0 to 1 texture range, so the first corner replaces
        // them.
        float low = 2.0f;
        float high = -1.0f;
        for (uint32_t corner = 0; corner < 4; ++corner) {
            low = std::min(low, canvas->QuadVertices()[quad * 4 + corner].v);
            high = std::max(high, canvas->QuadVertices()[quad * 4 + corner].v);
        }
        return {low, high};
    }
    static std::pair<float, float> SlotRow(const GraphicProperties& block, int32_t row)
    {
        // A negative row means the whole slot. With uvTop 0.5 and uvHeight 0.25, row 2 runs from
        // 0.625 to 0.6875.
        const SpriteAtlasSlot& slot = block.atlasEntry->page->slots[size_t(block.atlasEntry->slot)];
        float rowHeight = slot.uvHeight / 4.0f;
        if (row < 0)
            return {slot.uvTop, slot.uvTop + slot.uvHeight};
        return {slot.uvTop + rowHeight * float(row), slot.uvTop + rowHeight * float(row + 1)};
    }
    // Relies on the draw order track, first arrow, second arrow, thumb. The atlas entries it
    // follows are there only once the bar has been drawn.
    void ExpectRows(int32_t first, int32_t second, int32_t thumbRow)
    {
        ASSERT_EQ(canvas->PendingCount(), 4u);
        std::pair<float, float> expected[4] = {SlotRow(bar.track, -1), SlotRow(bar.arrows, first),
                                               SlotRow(bar.arrows, second), SlotRow(bar.thumb, thumbRow)};
        for (uint32_t quad = 0; quad < 4; ++quad) {
            std::pair<float, float> drawn = QuadRows(quad);
            EXPECT_FLOAT_EQ(drawn.first, expected[quad].first) << quad;
            EXPECT_FLOAT_EQ(drawn.second, expected[quad].second) << quad;
        }
    }

    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 64}};
    Scrollbar bar;
};

TEST_F(ScrollbarDrawTest, StateRowsAndTheDisabledRow)
{
    // Only the part named here takes the press state's row; the other arrow and the thumb stay on
    // row 0.
    bar.part = Scrollbar::kPartFirstArrow;
    bar.pressState = Scrollbar::kStatePressed;
    bar.Draw(*canvas, atlas, 4, 4, 8, 50, 0, 200, true, 255);
    ExpectRows(2, 0, 0);
    canvas->EndFrame();

    bar.part = Scrollbar::kPartThumb;
    bar.pressState = Scrollbar::kStateHovered;
    bar.Draw(*canvas, atlas, 4, 4, 8, 50, 0, 200, true, 255);
    ExpectRows(0, 0, 1);
    canvas->EndFrame();

    // The thumb is still marked as hovered, which shows that being disabled overrides the press
    // state.
    bar.Draw(*canvas, atlas, 4, 4, 8, 50, 0, 200, false, 255);
    ExpectRows(3, 3, 3);
    canvas->EndFrame();

    // Fully transparent, or a thumb image not there: nothing.
    bar.Draw(*canvas, atlas, 4, 4, 8, 50, 0, 200, true, 0);
    EXPECT_EQ(canvas->PendingCount(), 0u);
    bar.thumb.spriteId = 9;
    // Clears the cached lookup so that the new id, which no group supplies, is really looked up.
    // The track and arrows still have images, yet nothing may be drawn.
    bar.thumb.cachedAtlasKey = -1;
    bar.Draw(*canvas, atlas, 4, 4, 8, 50, 0, 200, true, 255);
    EXPECT_EQ(canvas->PendingCount(), 0u);
}

} // namespace
} // namespace hvn
