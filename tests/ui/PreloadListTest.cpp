#include "gl/TextureTestSupport.h"

#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/PreloadList.h"

#include <gtest/gtest.h>

namespace hvn::test {
namespace {

// Every key loads at once as a 1 x 1 image, so that Find answers one placed entry per key and
// its pin count can be followed.
class PreloadListTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        ASSERT_TRUE(pixel.Allocate(1, 1));
        atlas.Attach([this](SpriteAtlas& target, const SpriteRefPtr& entry) {
            return target.Place(entry, pixel, 0, 1, 1, nullptr);
        });
    }
    void TearDown() override
    {
        list.reset();
        atlas.Reset();
        DirectContextTest::TearDown();
    }

    int32_t PinsOf(int64_t key) { return atlas.Find(key)->pinCount; }

    DecodedImage pixel;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 256}};
    std::unique_ptr<PreloadList> list = std::make_unique<PreloadList>(atlas);
};

TEST_F(PreloadListTest, UseMovesAKeyToTheNewestEndAndDirtiesOnlyOnJoin)
{
    list->SetEnabled(true);
    list->Use(5);
    list->Use(6);
    EXPECT_TRUE(list->IsDirty());
    list->ClearDirty();
    list->Use(5);
    EXPECT_FALSE(list->IsDirty());
    EXPECT_EQ(list->Keys(), (std::vector<int64_t> {6, 5}));
    // Pinned once however often it is used.
    EXPECT_EQ(PinsOf(5), 1);
    EXPECT_EQ(PinsOf(6), 1);
}

TEST_F(PreloadListTest, AFullListDropsItsOldestKeyAndUnpinsItOnce)
{
    list->SetEnabled(true);
    for (int64_t key = 0; key < int64_t(PreloadList::kCapacity); ++key)
        list->Use(key);
    atlas.Find(0)->pinCount = 2;
    list->ClearDirty();
    list->Use(100000);
    EXPECT_TRUE(list->IsDirty());
    EXPECT_EQ(list->Keys().size(), PreloadList::kCapacity);
    EXPECT_EQ(list->Keys().front(), 1);
    EXPECT_EQ(list->Keys().back(), 100000);
    EXPECT_EQ(PinsOf(0), 1);
    EXPECT_EQ(PinsOf(1), 1);
    EXPECT_EQ(PinsOf(100000), 1);
}

TEST_F(PreloadListTest, DisabledListChangesNothing)
{
    SpriteRefPtr entry = atlas.Find(9);
    list->Use(9);
    EXPECT_TRUE(list->Keys().empty());
    EXPECT_FALSE(list->IsDirty());
    EXPECT_EQ(entry->pinCount, 0);
}

// An entry made for a key the list holds starts with its pins: while its image is missing it
// stays pending even when nobody else holds it; an unpinned one is dropped.
TEST_F(PreloadListTest, HeldKeysKeepTheirMissingEntriesPending)
{
    atlas.Attach(SpriteAtlas::Loader());
    list->SetEnabled(true);
    list->Use(42);
    (void)atlas.Find(44);
    ASSERT_EQ(atlas.Pending().size(), 2u);
    EXPECT_EQ(atlas.Pending()[0]->pinCount, 1);
    atlas.StepPending();
    ASSERT_EQ(atlas.Pending().size(), 1u);
    EXPECT_EQ(atlas.Pending()[0]->key, 42);
}

} // namespace
} // namespace hvn::test
