#include "gl/TextureTestSupport.h"

#include "gl/GpuTexture.h"
#include "textures/TextureManager.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

namespace hvn::test {
namespace {

DecodedImage Picture(int32_t width, int32_t height, uint8_t seed)
{
    DecodedImage image;
    EXPECT_TRUE(image.Allocate(width, height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pixel = image.Row(y) + size_t(x) * 4;
            pixel[0] = uint8_t(seed + x);
            pixel[1] = uint8_t(seed * 3 + y);
            pixel[2] = seed;
            pixel[3] = 255;
        }
    return image;
}

class NoGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

TEST(SpriteAtlasLimitsTest, PageSizeByKeyVideoMemoryAndMaximumTextureSize)
{
    struct Case {
        int32_t level;
        int32_t maxSize;
        int64_t key;
        uint32_t size;
    } cases[] = {
        {4, 16384, -5, 4096},          {4, 16384, 7, 4096},          {4, 16384, 0x20007, 1536},
        {0, 16384, 7, 2048},           {0, 16384, 0x20007, 1536},    {0, 16384, -5, 2048},
        {4, 1024, 7, 1024},            {4, 1024, 0x20007, 1024},     {-1, 8192, 1, 2048},
    };
    for (const Case& c : cases) {
        SpriteAtlas atlas({c.level, c.maxSize});
        EXPECT_EQ(atlas.PageSizeFor(c.key), c.size) << c.level << " " << c.maxSize << " " << c.key;
    }
}

class SpriteAtlasTest : public DirectContextTest {
protected:
    // Pages of 64 keep the test's textures small.
    SpriteAtlas atlas { SpriteAtlasLimits {4, 64} };

    std::vector<uint8_t> PagePixels(const SpriteAtlasPage& page)
    {
        return ReadLevel(page.texture->Name(), 0, page.size, page.size);
    }

    // Whether the page holds the picture in the entry's rectangle.
    void ExpectPlaced(const SpriteRefPtr& entry, const DecodedImage& image)
    {
        ASSERT_TRUE(entry && entry->IsPlaced());
        const SpriteAtlasPage& page = *entry->page;
        const AtlasRect& rect = page.slots[size_t(entry->slot)].rect;
        ASSERT_EQ(rect.width, image.Width());
        ASSERT_EQ(rect.height, image.Height());
        std::vector<uint8_t> pixels = PagePixels(page);
        for (int32_t y = 0; y < rect.height; ++y)
            EXPECT_EQ(std::memcmp(&pixels[(size_t(rect.y + y) * page.size + size_t(rect.x)) * 4], image.Row(y),
                                  size_t(rect.width) * 4),
                      0)
                << "row " << y;
    }
};

// Pictures placed through AddImage sit in their rectangles of the page texture; a reset drops
// the pages and queues the loadable entries; reattached, the frame step places them again.
TEST_F(SpriteAtlasTest, PlacedPicturesReadBackAndAgainAfterResetAndReattaching)
{
    atlas.Attach(nullptr);
    std::map<int64_t, DecodedImage> pictures;
    std::vector<SpriteRefPtr> entries;
    for (int32_t i = 0; i < 6; ++i) {
        DecodedImage image = Picture(10 + i * 3, 8 + i, uint8_t(20 * i));
        SpriteRefPtr entry = SpriteRef::MakeShared(100 + i, SharedPtr<SpriteAtlasPage>(), -1);
        ASSERT_TRUE(atlas.Place(entry, image, 0, image.Width(), image.Height(), nullptr));
        pictures[entry->key] = std::move(image);
        entries.push_back(entry);
    }
    DecodedImage direct = Picture(5, 5, 99);
    SpriteRefPtr directEntry = atlas.AddImage(direct, 0, nullptr);
    ASSERT_TRUE(directEntry);
    EXPECT_LT(directEntry->key, -1);
    for (const SpriteRefPtr& entry : entries)
        ExpectPlaced(entry, pictures[entry->key]);
    ExpectPlaced(directEntry, direct);

    atlas.Reset();
    EXPECT_TRUE(atlas.Pages().empty());
    EXPECT_EQ(atlas.NextPageId(), 0);
    EXPECT_FALSE(atlas.IsAttached());
    EXPECT_FALSE(atlas.AddImage(direct, 0, nullptr));
    ASSERT_EQ(atlas.Pending().size(), entries.size());
    for (const SpriteRefPtr& entry : entries) {
        EXPECT_EQ(entry->slot, -1);
        EXPECT_EQ(entry->pageId, -1);
        EXPECT_FALSE(entry->page);
        EXPECT_EQ(entry->changed, 1);
    }
    EXPECT_EQ(directEntry->slot, -1);

    NoGroups groups;
    TextureManager manager(groups, &atlas);
    manager.UpdateFrame();
    EXPECT_EQ(atlas.Pending().size(), entries.size());
    atlas.Attach([&](SpriteAtlas& target, const SpriteRefPtr& entry) {
        const DecodedImage& image = pictures[entry->key];
        return target.Place(entry, image, 0, image.Width(), image.Height(), nullptr);
    });
    manager.UpdateFrame();
    EXPECT_TRUE(atlas.Pending().empty());
    for (const SpriteRefPtr& entry : entries)
        ExpectPlaced(entry, pictures[entry->key]);
    atlas.Reset();
}

// Canvas areas 400, 100, 400 are queued 400, 400, 100, each area's entries in the order the walk
// meets them (slots upward: slots are handed out downward, so the later placement comes first);
// a negative key and a small-page key are unplaced but not queued.
TEST_F(SpriteAtlasTest, ResetQueuesLargestCanvasFirst)
{
    atlas.Attach(nullptr);
    struct Entry {
        int64_t key;
        int32_t width;
        int32_t height;
        int32_t margin;
    } made[] = {{1, 20, 20, 0}, {2, 8, 8, 1}, {3, 10, 10, 5}, {-7, 30, 30, 0}, {0x20001, 30, 30, 0}};
    std::vector<SpriteRefPtr> entries;
    for (const Entry& e : made) {
        DecodedImage image = Picture(e.width, e.height, 1);
        image.SetMargins(e.margin, e.margin, e.margin, e.margin);
        SpriteRefPtr entry = SpriteRef::MakeShared(e.key, SharedPtr<SpriteAtlasPage>(), -1);
        ASSERT_TRUE(atlas.Place(entry, image, 0, e.width, e.height, nullptr));
        entries.push_back(entry);
    }
    atlas.Reset();
    ASSERT_EQ(atlas.Pending().size(), 3u);
    EXPECT_EQ(atlas.Pending()[0].Get(), entries[2].Get());
    EXPECT_EQ(atlas.Pending()[1].Get(), entries[0].Get());
    EXPECT_EQ(atlas.Pending()[2].Get(), entries[1].Get());
    for (const SpriteRefPtr& entry : entries)
        EXPECT_FALSE(entry->IsPlaced());
}

// An image larger than any page makes no page, stays unplaced and writes nothing; as a pending
// entry it is dropped instead of making a page every frame.
TEST_F(SpriteAtlasTest, OversizedImageMakesNoPage)
{
    atlas.Attach(nullptr);
    DecodedImage small = Picture(4, 4, 1);
    SpriteRefPtr keep = SpriteRef::MakeShared(1, SharedPtr<SpriteAtlasPage>(), -1);
    ASSERT_TRUE(atlas.Place(keep, small, 0, 4, 4, nullptr));
    ASSERT_EQ(atlas.Pages().size(), 1u);
    DecodedImage big = Picture(65, 10, 2);
    SpriteRefPtr entry = SpriteRef::MakeShared(2, SharedPtr<SpriteAtlasPage>(), -1);
    EXPECT_FALSE(atlas.Place(entry, big, 0, 65, 10, nullptr));
    EXPECT_EQ(entry->slot, -1);
    EXPECT_FALSE(entry->page);
    EXPECT_EQ(atlas.Pages().size(), 1u);
    SpriteAtlas::Allocation allocation = atlas.Allocate(3, 10, 300, nullptr);
    EXPECT_EQ(allocation.slot, -1);
    EXPECT_FALSE(allocation.page);

    int32_t loads = 0;
    atlas.Attach([&](SpriteAtlas& target, const SpriteRefPtr& pending) {
        ++loads;
        return target.Place(pending, big, 0, 65, 10, nullptr);
    });
    entry->changed = 1;
    atlas.QueuePending(entry);
    NoGroups groups;
    TextureManager manager(groups, &atlas);
    for (int frame = 0; frame < 100; ++frame)
        manager.UpdateFrame();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(atlas.Pending().empty());
    EXPECT_EQ(atlas.Pages().size(), 1u);
    atlas.Reset();
}

// The frame step drops an unchanged entry nobody else holds without loading it.
TEST_F(SpriteAtlasTest, PendingEntryHeldOnlyByTheListIsDropped)
{
    int32_t loads = 0;
    atlas.Attach([&](SpriteAtlas&, const SpriteRefPtr&) {
        ++loads;
        return true;
    });
    atlas.QueuePending(SpriteRef::MakeShared(5, SharedPtr<SpriteAtlasPage>(), -1));
    SpriteRefPtr held = SpriteRef::MakeShared(6, SharedPtr<SpriteAtlasPage>(), -1);
    atlas.QueuePending(held);
    atlas.StepPending();
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(atlas.Pending().size(), 1u);
    EXPECT_EQ(atlas.Pending()[0].Get(), held.Get());
}

// With pages of 4 pixels each picture fills a page: the 65th page of the process comes from the
// heap, the pool's count staying at its 64, and every page goes back when the atlas lets go.
TEST_F(SpriteAtlasTest, The65thPageComesFromTheHeap)
{
    SpriteAtlas tiny({4, 4});
    tiny.Attach(nullptr);
    int32_t before = SpriteAtlasPage::PooledCount();
    ASSERT_EQ(before, 0);
    DecodedImage image = Picture(4, 4, 3);
    std::vector<SpriteRefPtr> entries;
    for (int32_t i = 0; i < 65; ++i) {
        SpriteRefPtr entry = SpriteRef::MakeShared(-2 - i, SharedPtr<SpriteAtlasPage>(), -1);
        ASSERT_TRUE(tiny.Place(entry, image, 0, 4, 4, nullptr));
        entries.push_back(entry);
    }
    EXPECT_EQ(tiny.Pages().size(), 65u);
    EXPECT_EQ(SpriteAtlasPage::PooledCount(), SpriteAtlasPage::kPoolCapacity);
    EXPECT_EQ(tiny.Pages()[64]->pageId, 64);
    tiny.Reset();
    EXPECT_EQ(SpriteAtlasPage::PooledCount(), 0);
}

// The 4,097th live entry comes from the heap and goes back there; a new entry with a page is
// changed and carries the page's id.
TEST_F(SpriteAtlasTest, EntryPoolFallsBackToTheHeap)
{
    int32_t before = SpriteRef::PooledCount();
    std::vector<SpriteRefPtr> entries;
    while (SpriteRef::PooledCount() < SpriteRef::kPoolCapacity)
        entries.push_back(SpriteRef::MakeShared(1, SharedPtr<SpriteAtlasPage>(), -1));
    SpriteRefPtr extra = SpriteRef::MakeShared(2, SharedPtr<SpriteAtlasPage>(), 4);
    ASSERT_TRUE(extra);
    EXPECT_EQ(SpriteRef::PooledCount(), SpriteRef::kPoolCapacity);
    EXPECT_EQ(extra->pageId, -1);
    EXPECT_EQ(extra->changed, 0);
    EXPECT_EQ(extra->slot, 4);
    extra = SpriteRefPtr();
    EXPECT_EQ(SpriteRef::PooledCount(), SpriteRef::kPoolCapacity);
    entries.clear();
    EXPECT_EQ(SpriteRef::PooledCount(), before);

    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(12, 64, false, 15000);
    SpriteRefPtr onPage = SpriteRef::MakeShared(3, page, 7);
    EXPECT_EQ(onPage->pageId, 12);
    EXPECT_EQ(onPage->changed, 1);
    EXPECT_EQ(page.UseCount(), 2);
}

// Whoever keeps a slot record or page texture between frames trusts it while the placement
// generation stands still: every step that can move or free one moves the generation on, and
// the steps of a steady frame, which place nothing, leave it where it is.
TEST_F(SpriteAtlasTest, PlacementGenerationMovesWithEveryPlacementChangeAndOnlyThen)
{
    atlas.Attach(nullptr);
    const DecodedImage image = Picture(4, 4, 9);
    SpriteRefPtr held = SpriteRef::MakeShared(-2, SharedPtr<SpriteAtlasPage>(), -1);
    ASSERT_TRUE(atlas.Place(held, image, 0, 4, 4, nullptr));
    SpriteAtlasPage& page = *held->page;
    SpriteRefPtr loose;
    const int64_t later = 2 * int64_t(SpriteAtlas::kRetentionMs) * 1000000;
    struct Step {
        const char* name;
        std::function<void()> act;
        bool moves;
    };
    // In order: each step starts where the one before left the atlas.
    const Step steps[] = {
        {"a lookup of a placed key",            [&] { EXPECT_EQ(atlas.Find(-2).Get(), held.Get()); },   false},
        {"a frame step with nothing pending",   [&] { atlas.StepPending(); },                             false},
        {"an expiry step over held placements", [&] { atlas.ExpireUnused(later); },                       false},
        {"a new placement",
         [&] {
             loose = SpriteRef::MakeShared(-3, SharedPtr<SpriteAtlasPage>(), -1);
             EXPECT_TRUE(atlas.Place(loose, image, 0, 4, 4, nullptr));
         },
         true},
        {"an expiry step that only stamps",
         [&] {
             loose = SpriteRefPtr();
             atlas.ExpireUnused(0);
         },
         false},
        {"an unused placement given back",      [&] { atlas.ExpireUnused(later); },                       true},
        {"a slot record rewritten",
         [&] { page.SetSlot(7, {0, 0, 2, 2}, held->slot, {}, 0, 2, 2); },
         true},
        {"the slot tables grown",
         [&] { page.ResizeSlots(int32_t(page.slots.size()) + SpriteAtlasPage::kSlotStep); },
         true},
        {"an entry made on a page",
         [&] { loose = SpriteRef::MakeShared(-4, atlas.Pages()[0], 3); },
         true},
        {"a reset",                             [&] { atlas.Reset(); },                                   true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const uint64_t before = SpriteAtlasPage::PlacementGeneration();
        step.act();
        EXPECT_EQ(SpriteAtlasPage::PlacementGeneration() != before, step.moves);
    }
    EXPECT_FALSE(held->IsPlaced());
}

} // namespace
} // namespace hvn::test
