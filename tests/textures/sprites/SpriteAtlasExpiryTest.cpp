// The atlas's frame step over placed entries: an entry only the atlas holds is stamped, kept
// while someone holds or uses it again, and given back (rectangle, slot, entry, empty page) once
// its page's retention time has passed.

#include "gl/TextureTestSupport.h"

#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace hvn::test {
namespace {

constexpr int64_t kMs = 1000000;
// Normal pages keep an unused placement this long.
constexpr int64_t kRetentionNs = int64_t(SpriteAtlas::kRetentionMs) * kMs;

DecodedImage Plain(int32_t width, int32_t height)
{
    DecodedImage image;
    EXPECT_TRUE(image.Allocate(width, height));
    return image;
}

class SpriteAtlasExpiryTest : public DirectContextTest {
protected:
    // Pages of 64 keep the textures small.
    SpriteAtlas atlas { SpriteAtlasLimits {4, 64} };

    void SetUp() override
    {
        DirectContextTest::SetUp();
        atlas.Attach(nullptr);
    }
    void TearDown() override
    {
        atlas.Reset();
        DirectContextTest::TearDown();
    }

    SpriteRefPtr PlaceNew(int64_t key, int32_t width, int32_t height)
    {
        SpriteRefPtr entry = SpriteRef::MakeShared(key, SharedPtr<SpriteAtlasPage>(), -1);
        EXPECT_TRUE(atlas.Place(entry, Plain(width, height), 0, width, height, nullptr));
        return entry;
    }
};

// What the test does to the subject entry before a frame step at `now`.
enum class Act { None, Hold, Drop, Use, Unuse };

struct Step {
    Act act;
    int64_t now;
    bool placed; // whether the subject's slot still holds it after the step
    bool idle;   // whether its stamp is idle after the step (meaningful while placed)
};

struct ExpiryCase {
    const char* name;
    uint8_t expireAtOnce;
    std::vector<Step> steps;
};

// Each case starts with the subject placed, held by the test, beside a neighbour the test keeps,
// so that the page stays; the first step drops the test's reference.
TEST_F(SpriteAtlasExpiryTest, StampRescueAndExpiryTable)
{
    const ExpiryCase cases[] = {
        {"expires only once now is later than the stamp", 0,
         {{Act::Drop, 0, true, false}, {Act::None, kRetentionNs, true, false},
          {Act::None, kRetentionNs + 1, false, true}}},
        {"expire-at-once goes on the frame after the stamp", 1,
         {{Act::Drop, 500, true, false}, {Act::None, 500, true, false}, {Act::None, 501, false, true}}},
        {"referenced again before the delay: kept, stamp idle, restarted when let go", 0,
         {{Act::Drop, 0, true, false}, {Act::Hold, kRetentionNs / 2, true, true},
          {Act::None, 3 * kRetentionNs, true, true}, {Act::Drop, 3 * kRetentionNs, true, false},
          {Act::None, 4 * kRetentionNs, true, false}, {Act::None, 4 * kRetentionNs + 1, false, true}}},
        {"a user count keeps it like a reference", 1,
         {{Act::Drop, 0, true, false}, {Act::Use, 10, true, true}, {Act::None, 99, true, true},
          {Act::Unuse, 100, true, false}, {Act::None, 101, false, true}}},
        {"a user count before the first stamp keeps it idle", 1,
         {{Act::Use, 0, true, true}, {Act::Drop, 5, true, true}, {Act::None, 50, true, true},
          {Act::Unuse, 60, true, false}, {Act::None, 61, false, true}}},
    };
    for (const ExpiryCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpriteRefPtr neighbour = PlaceNew(1, 16, 16);
        SpriteRefPtr subject = PlaceNew(2, 12, 10);
        ASSERT_TRUE(subject->IsPlaced());
        subject->expireAtOnce = c.expireAtOnce;
        SpriteRef* const raw = subject.Get();
        SpriteAtlasPage& page = *subject->page;
        const int32_t slot = subject->slot;
        const AtlasRect rect = page.slots[size_t(slot)].rect;
        const int64_t freeBefore = page.freeArea;
        const size_t placementsBefore = page.placements.size();
        const int32_t pooledBefore = SpriteRef::PooledCount();

        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            switch (step.act) {
            case Act::None: break;
            case Act::Hold: subject = page.slotOwners[size_t(slot)]; break;
            case Act::Drop: subject = SpriteRefPtr(); break;
            case Act::Use: raw->userCount += 1; break;
            case Act::Unuse: raw->userCount -= 1; break;
            }
            atlas.ExpireUnused(step.now);
            const bool placed = page.slotOwners[size_t(slot)].Get() == raw;
            ASSERT_EQ(placed, step.placed);
            if (placed) {
                EXPECT_EQ(page.slotStamps[size_t(slot)] == SpriteAtlasPage::kNewSlotStamp, step.idle);
            }
        }
        // Expired: the rectangle heads the free list, the area and the slot are back, the key is
        // no longer placed and the entry itself is gone (the atlas held the last reference).
        EXPECT_EQ(page.slotStamps[size_t(slot)], SpriteAtlasPage::kNewSlotStamp);
        ASSERT_FALSE(page.freeRects.empty());
        EXPECT_EQ(page.freeRects.front(), rect);
        EXPECT_EQ(page.freeArea, freeBefore + int64_t(rect.width) * rect.height);
        EXPECT_EQ(page.placements.size(), placementsBefore - 1);
        EXPECT_EQ(int32_t(page.freeSlotStack[size_t(page.freeSlotTop)]), slot);
        EXPECT_TRUE(std::none_of(page.keys.begin(), page.keys.end(),
                                 [](const SpriteAtlasPage::KeySlot& held) { return held.key == 2; }));
        EXPECT_EQ(SpriteRef::PooledCount(), pooledBefore - 1);
        SpriteRefPtr again = atlas.Find(2);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->IsPlaced());
        // The freed rectangle and slot serve the next placement of that size.
        SpriteRefPtr next = PlaceNew(3, 12, 10);
        EXPECT_EQ(next->page.Get(), &page);
        EXPECT_EQ(next->slot, slot);
        EXPECT_EQ(page.slots[size_t(slot)].rect, rect);
        EXPECT_EQ(atlas.Pages().size(), 1u);
        atlas.Reset();
        atlas.Attach(nullptr);
    }
}

// A page whose last placement expires leaves the page list in the same call; the page that moves
// into its place is examined too, and a page with a held entry stays.
TEST_F(SpriteAtlasExpiryTest, EmptiedPagesLeaveTheListInTheSameCall)
{
    std::vector<SpriteRefPtr> entries;
    for (int64_t key = 1; key <= 3; ++key) {
        entries.push_back(PlaceNew(key, 64, 64));
        entries.back()->expireAtOnce = 1;
    }
    ASSERT_EQ(atlas.Pages().size(), 3u);
    SharedPtr<SpriteAtlasPage> first = atlas.Pages()[0];
    const SpriteAtlasPage* last = atlas.Pages()[2].Get();
    entries[0] = SpriteRefPtr();
    entries[1] = SpriteRefPtr();
    atlas.ExpireUnused(0);
    EXPECT_EQ(atlas.Pages().size(), 3u);
    atlas.ExpireUnused(1);
    ASSERT_EQ(atlas.Pages().size(), 1u);
    EXPECT_EQ(atlas.Pages()[0].Get(), last);
    EXPECT_TRUE(entries[2]->IsPlaced());
    // The dropped page got everything back.
    EXPECT_TRUE(first->keys.empty());
    EXPECT_EQ(first->freeArea, 64 * 64);
    EXPECT_FALSE(first->slotOwners[size_t(first->freeSlotStack[size_t(first->freeSlotTop)])]);
}

// More slots are freed at once than the stack's first 256 places: it grows, and refilling the
// page hands every freed slot out once without making new slots.
TEST_F(SpriteAtlasExpiryTest, FreeingMoreSlotsThanTheStackHoldsGrowsItAndReusesEachOnce)
{
    std::vector<SpriteRefPtr> entries;
    for (int64_t key = 0; key < 300; ++key) {
        entries.push_back(PlaceNew(1000 + key, 2, 2));
        entries.back()->expireAtOnce = 1;
    }
    ASSERT_EQ(atlas.Pages().size(), 1u);
    SpriteAtlasPage& page = *atlas.Pages()[0];
    const size_t slotCount = page.slots.size();
    std::set<int32_t> freed;
    for (size_t i = 1; i < entries.size(); ++i) {
        freed.insert(entries[i]->slot);
        entries[i] = SpriteRefPtr();
    }
    atlas.ExpireUnused(0);
    atlas.ExpireUnused(1);
    EXPECT_EQ(page.keys.size(), 1u);
    EXPECT_EQ(page.freeArea, 64 * 64 - 4);
    EXPECT_GE(page.freeSlotTop, 299);

    std::set<int32_t> reused;
    for (int64_t key = 0; key < 299; ++key) {
        SpriteRefPtr entry = PlaceNew(5000 + key, 2, 2);
        ASSERT_TRUE(entry->IsPlaced());
        EXPECT_NE(entry->slot, entries[0]->slot);
        reused.insert(entry->slot);
        entries.push_back(entry);
    }
    EXPECT_EQ(reused, freed);
    EXPECT_EQ(page.slots.size(), slotCount);
}

// A placement whose rectangle the page no longer knows still gives its slot back; only the
// rectangle bookkeeping is skipped.
TEST_F(SpriteAtlasExpiryTest, MissingRectangleStillFreesTheSlot)
{
    SpriteRefPtr neighbour = PlaceNew(1, 8, 8);
    SpriteRefPtr subject = PlaceNew(2, 8, 8);
    subject->expireAtOnce = 1;
    SpriteAtlasPage& page = *subject->page;
    const int32_t slot = subject->slot;
    page.placements.erase(page.slots[size_t(slot)].placementId);
    const int64_t freeBefore = page.freeArea;
    const std::vector<AtlasRect> freeRectsBefore = page.freeRects;
    subject = SpriteRefPtr();
    atlas.ExpireUnused(0);
    atlas.ExpireUnused(1);
    EXPECT_FALSE(page.slotOwners[size_t(slot)]);
    EXPECT_EQ(int32_t(page.freeSlotStack[size_t(page.freeSlotTop)]), slot);
    EXPECT_EQ(page.keys.size(), 1u);
    EXPECT_EQ(page.freeArea, freeBefore);
    EXPECT_EQ(page.freeRects, freeRectsBefore);
}

} // namespace
} // namespace hvn::test
