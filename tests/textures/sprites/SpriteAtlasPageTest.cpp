/*
 * Exercises one atlas page on its own, with no graphics context: how it cuts free space, refuses
 * placements, numbers slots and turns rectangles into texture coordinates. TryPlace reports
 * through its slot, id and rectangle arguments, which the tests reuse from call to call, so each
 * check sees the latest placement. The page's public tables are then read directly to confirm the
 * bookkeeping behind those results.
 */
#include "textures/sprites/SpriteAtlasPage.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn::test {
namespace {

struct Placement {
    int32_t width;
    int32_t height;
};

std::vector<AtlasRect> Rects(std::initializer_list<AtlasRect> list)
{
    return std::vector<AtlasRect>(list);
}

// The packer's cuts run along the shorter leftover; equal leftovers take the earlier rectangle;
// an exact fit takes the rectangle whole.
TEST(SpriteAtlasPageTest, GuillotineSplitsAlongTheShorterLeftover)
{
    struct Case {
        const char* name;
        uint32_t size;
        std::vector<Placement> placements;
        AtlasRect lastRect;
        // Order counts here, because ties go to the earlier rectangle. The rectangle used up
        // leaves the list, and its right piece, then its lower piece, go to the end. In the last
        // case 16 x 16 in {32, 0, 32, 64} leaves 16 across and 48 down, so the lower piece keeps
        // the full width of 32.
        std::vector<AtlasRect> freeRects;
    } cases[] = {
        {"wide on 4096", 4096, {{100, 50}}, {0, 0, 100, 50}, Rects({{100, 0, 3996, 50}, {0, 50, 4096, 4046}})},
        {"wide on 256", 256, {{200, 20}}, {0, 0, 200, 20}, Rects({{200, 0, 56, 20}, {0, 20, 256, 236}})},
        {"tall on 256", 256, {{20, 200}}, {0, 0, 20, 200}, Rects({{20, 0, 236, 256}, {0, 200, 20, 56}})},
        {"exact fit", 64, {{64, 64}}, {0, 0, 64, 64}, Rects({})},
        // After 32 x 64 on 64: free {32, 0, 32, 64}; 32 x 32 there leaves {32, 32, 32, 32}.
        {"second fits the leftover", 64, {{32, 64}, {32, 32}}, {32, 0, 32, 32}, Rects({{32, 32, 32, 32}})},
        // 32 x 32 on 64 leaves {32, 0, 32, 64} and {0, 32, 32, 32}; 16 x 16 has the short-side
        // leftover 16 in both and takes the first, cut below.
        {"equal leftovers keep the earlier", 64, {{32, 32}, {16, 16}}, {32, 0, 16, 16},
         Rects({{0, 32, 32, 32}, {48, 0, 16, 16}, {32, 16, 32, 48}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpriteAtlasPage page(0, c.size, false, 15000);
        int32_t slot = -1;
        uint64_t id = 0;
        AtlasRect rect;
        for (const Placement& p : c.placements)
            ASSERT_TRUE(page.TryPlace(-1, p.width, p.height, slot, id, rect));
        EXPECT_EQ(rect, c.lastRect);
        EXPECT_EQ(page.freeRects, c.freeRects);
        // Ids start at 0 on a new page and rise by one with each placement.
        EXPECT_EQ(id, c.placements.size() - 1);
        int64_t used = 0;
        for (const Placement& p : c.placements)
            used += int64_t(p.width) * p.height;
        // In the last case 4096 - 1024 - 256 = 2816, which is also the sum of the three free
        // rectangles: 1024 + 256 + 1536.
        EXPECT_EQ(page.freeArea, int64_t(c.size) * c.size - used);
    }
}

TEST(SpriteAtlasPageTest, RefusesWhatDoesNotFitAndKeysItHolds)
{
    SpriteAtlasPage page(3, 256, false, 15000);
    // Starts at a value other than -1 to show that a refusal overwrites it.
    int32_t slot = 7;
    uint64_t id = 0;
    AtlasRect rect;
    EXPECT_FALSE(page.TryPlace(5, 300, 10, slot, id, rect));
    EXPECT_EQ(slot, -1);
    // The refused attempt above must not have registered key 5, or this would fail.
    ASSERT_TRUE(page.TryPlace(5, 10, 10, slot, id, rect));
    EXPECT_FALSE(page.TryPlace(5, 10, 10, slot, id, rect));
    EXPECT_EQ(slot, -1);
    // Key -1 is no key: never refused for being held.
    EXPECT_TRUE(page.TryPlace(-1, 10, 10, slot, id, rect));
    EXPECT_TRUE(page.TryPlace(-1, 10, 10, slot, id, rect));
}

// Slots come 255 down to 1, then 510 down to 256 with the tables grown by 256; never 0.
TEST(SpriteAtlasPageTest, SlotsCountDownAndTablesGrowBy256)
{
    SpriteAtlasPage page(0, 1024, false, 15000);
    EXPECT_EQ(page.slots.size(), 256u);
    EXPECT_EQ(page.slotStamps[17], SpriteAtlasPage::kNewSlotStamp);
    std::vector<int32_t> handed;
    int32_t slot = -1;
    uint64_t id = 0;
    AtlasRect rect;
    // 255 placements use up the first tables, the 256th forces the growth and the 257th shows the
    // countdown going on.
    for (int i = 0; i < 257; ++i) {
        ASSERT_TRUE(page.TryPlace(-1, 1, 1, slot, id, rect));
        handed.push_back(slot);
    }
    EXPECT_EQ(handed[0], 255);
    EXPECT_EQ(handed[254], 1);
    EXPECT_EQ(handed[255], 510);
    EXPECT_EQ(handed[256], 509);
    EXPECT_EQ(std::count(handed.begin(), handed.end(), 0), 0);
    EXPECT_EQ(page.slots.size(), 511u);
    EXPECT_EQ(page.slotOwners.size(), 511u);
    EXPECT_EQ(page.slotStamps.size(), 511u);
    // Slot 500 lies in the grown part and is not handed out yet, so it still has the new-slot
    // stamp.
    EXPECT_EQ(page.slotStamps[500], SpriteAtlasPage::kNewSlotStamp);
}

// Texture coordinates after the inset: 34 x 18 at (10, 20) with inset 1 on 1024.
TEST(SpriteAtlasPageTest, SetSlotCoordinatesCutTheInset)
{
    SpriteAtlasPage page(0, 1024, false, 15000);
    int32_t margins[4] { 1, 2, 3, 4 };
    // The inset comes off every side: left 10 + 1 = 11, width 34 - 2 = 32.
    page.SetSlot(9, {10, 20, 34, 18}, 5, margins, 1, 32, 16);
    const SpriteAtlasSlot& slot = page.slots[5];
    EXPECT_FLOAT_EQ(slot.uvLeft, 11.0f / 1024);
    EXPECT_FLOAT_EQ(slot.uvTop, 21.0f / 1024);
    EXPECT_FLOAT_EQ(slot.uvWidth, 32.0f / 1024);
    EXPECT_FLOAT_EQ(slot.uvHeight, 16.0f / 1024);
    EXPECT_EQ(slot.margins, (std::array<int32_t, 4> {1, 2, 3, 4}));
    EXPECT_EQ(slot.placementId, 9u);
    EXPECT_EQ(slot.fullWidth, 32);
    // With inset 0 the coordinates cover the whole rectangle.
    page.SetSlot(1, {64, 0, 64, 32}, 6, {}, 0, 64, 32);
    EXPECT_FLOAT_EQ(page.slots[6].uvWidth, 64.0f / 1024);
    EXPECT_FLOAT_EQ(page.slots[6].uvHeight, 32.0f / 1024);
    EXPECT_FLOAT_EQ(page.slots[6].uvLeft, 64.0f / 1024);
}

} // namespace
} // namespace hvn::test
