#include "gl/TextureTestSupport.h"

#include "SpriteTestSupport.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "ui/MapSprites.h"

#include <gtest/gtest.h>

namespace hvn::test {
namespace {

class MapSpritesTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        atlas.Attach(SpriteAtlas::Loader());
        groups.Add(1, kiln_test::SolidSprite(3, 2, {1, 2, 3}));
        groups.Add(2, kiln_test::SolidSprite(2, 2, {4, 5, 6}));
        groups.Add(3, {0x01, 0x02});
        groups.Add(4, kiln_test::SolidSprite(5, 1, {7, 8, 9}), 1);
    }
    void TearDown() override
    {
        sprites.reset();
        atlas.Reset();
        DirectContextTest::TearDown();
    }

    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 64}};
    std::unique_ptr<MapSprites> sprites = std::make_unique<MapSprites>(groups, atlas);
};

// Load adds the first frame once (border 1) and keeps it; a negative id never reaches the
// archive; a file that does not decode leaves nothing behind.
TEST_F(MapSpritesTest, LoadAddsEachSpriteOnce)
{
    sprites->Load(-1);
    sprites->Load(-7);
    EXPECT_EQ(groups.Fetches(), 0);
    sprites->Load(1);
    sprites->Load(1);
    EXPECT_EQ(groups.Fetches(), 1);
    SharedPtr<SpriteRef> loaded = sprites->ComponentSprites().Find(1);
    ASSERT_TRUE(loaded && loaded->IsPlaced());
    EXPECT_LT(loaded->key, -1);
    EXPECT_EQ(loaded->page->slots[size_t(loaded->slot)].inset, 1);
    sprites->Load(3);
    sprites->Load(3);
    EXPECT_EQ(groups.Fetches(), 3);
    EXPECT_FALSE(sprites->ComponentSprites().Find(3));
}

// An id outside the element's four still loads the four, then answers what the cache has for it.
TEST_F(MapSpritesTest, GetOfElementLoadsTheElementsFourSprites)
{
    EXPECT_FALSE(sprites->GetOfElement({1, 2, -1, 3}, 9));
    EXPECT_TRUE(sprites->ComponentSprites().Find(1));
    EXPECT_TRUE(sprites->ComponentSprites().Find(2));
    SharedPtr<SpriteRef> second = sprites->GetOfElement({1, 2, -1, 3}, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.Get(), sprites->ComponentSprites().Find(2).Get());
    int32_t fetches = groups.Fetches();
    EXPECT_EQ(sprites->GetOfElement({1, 2, -1, 3}, 2).Get(), second.Get());
    EXPECT_EQ(groups.Fetches(), fetches);
}

// An atlas reset (a lost device) unplaces the added images for good: both caches load their
// sprites again once the atlas is attached again, each once.
TEST_F(MapSpritesTest, SpritesTheAtlasLetGoAreLoadedAgain)
{
    SharedPtr<SpriteRef> component = sprites->GetOfElement({1, -1, -1, -1}, 1);
    SharedPtr<SpriteRef> element = sprites->GetMapElementSprite(2, -1, false);
    ASSERT_TRUE(component && component->IsPlaced());
    ASSERT_TRUE(element && element->IsPlaced());
    atlas.Reset();
    atlas.Attach(SpriteAtlas::Loader());
    ASSERT_FALSE(component->IsPlaced());
    EXPECT_TRUE(atlas.Pending().empty());

    const int32_t fetches = groups.Fetches();
    SharedPtr<SpriteRef> componentAgain = sprites->GetOfElement({1, -1, -1, -1}, 1);
    SharedPtr<SpriteRef> elementAgain = sprites->GetMapElementSprite(2, -1, false);
    ASSERT_TRUE(componentAgain && componentAgain->IsPlaced());
    ASSERT_TRUE(elementAgain && elementAgain->IsPlaced());
    EXPECT_NE(componentAgain.Get(), component.Get());
    EXPECT_EQ(groups.Fetches(), fetches + 2);
    EXPECT_EQ(sprites->GetOfElement({1, -1, -1, -1}, 1).Get(), componentAgain.Get());
    EXPECT_EQ(sprites->GetMapElementSprite(2, -1, false).Get(), elementAgain.Get());
    EXPECT_EQ(groups.Fetches(), fetches + 2);
}

TEST_F(MapSpritesTest, MapElementSpritesChooseTheirIdAndLoadOnce)
{
    EXPECT_FALSE(sprites->GetMapElementSprite(-1, -1, true));
    EXPECT_EQ(groups.Fetches(), 0);
    SharedPtr<SpriteRef> normal = sprites->GetMapElementSprite(1, -1, true);
    ASSERT_TRUE(normal && normal->IsPlaced());
    SharedPtr<SpriteRef> alternative = sprites->GetMapElementSprite(1, 2, true);
    ASSERT_TRUE(alternative);
    EXPECT_NE(alternative.Get(), normal.Get());
    EXPECT_EQ(sprites->GetMapElementSprite(1, 2, false).Get(), normal.Get());
    // Pending first, then Ready: loaded and cached exactly once.
    EXPECT_FALSE(sprites->GetMapElementSprite(4, -1, false));
    SharedPtr<SpriteRef> late = sprites->GetMapElementSprite(4, -1, false);
    ASSERT_TRUE(late && late->IsPlaced());
    int32_t fetches = groups.Fetches();
    EXPECT_EQ(sprites->GetMapElementSprite(4, -1, false).Get(), late.Get());
    EXPECT_EQ(groups.Fetches(), fetches);
    EXPECT_FALSE(sprites->ComponentSprites().Find(4));
}

} // namespace
} // namespace hvn::test
