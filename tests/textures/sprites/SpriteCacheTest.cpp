#include "../ImageFixtures.h"
#include "../TextureGroupFixtures.h"
#include "gl/TextureTestSupport.h"

#include "gl/GpuTexture.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>

namespace hvn::test {
namespace {

class SpriteCacheTest : public DirectContextTest {
protected:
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

    FakeTextureGroups groups;
    SpriteAtlas atlas { SpriteAtlasLimits {4, 256} };
    SpriteCache cache { groups, atlas };
};

// The decoder fixtures' sprite files load through the cache: empty while pending, then every
// frame of the file placed in the atlas with its pixels in its rectangle.
TEST_F(SpriteCacheTest, SpriteFilesLoadIntoTheAtlas)
{
    int32_t id = 1;
    for (const char* name : {"sheet3", "five", "truecolour2"}) {
        SCOPED_TRACE(name);
        groups.Put(TextureArchive::Sprite, id, ReadFixture(std::string(name) + ".sprite"), false);
        EXPECT_FALSE(cache.Load(id, true));
        groups.Arrive(TextureArchive::Sprite, id);
        SharedPtr<SharedSprite> sprite = cache.Load(id, true);
        ASSERT_TRUE(sprite);
        std::vector<ExpectedImage> expected = ReadExpected(std::string(name) + ".pam");
        ASSERT_EQ(sprite->frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const SpriteFrame& frame = sprite->frames[i];
            EXPECT_EQ(frame.width, expected[i].width);
            ASSERT_TRUE(frame.entry && frame.entry->IsPlaced());
            const SpriteAtlasPage& page = *frame.entry->page;
            const SpriteAtlasSlot& slot = page.slots[size_t(frame.entry->slot)];
            EXPECT_EQ(std::vector<int32_t>(slot.margins.begin(), slot.margins.end()), expected[i].margins);
            std::vector<uint8_t> pixels = ReadLevel(page.texture->Name(), 0, page.size, page.size);
            for (int32_t y = 0; y < slot.rect.height; ++y)
                EXPECT_EQ(std::memcmp(&pixels[(size_t(slot.rect.y + y) * page.size + size_t(slot.rect.x)) * 4],
                                      &expected[i].pixels[size_t(y) * size_t(frame.width) * 4],
                                      size_t(frame.width) * 4),
                          0);
        }
        ++id;
    }
}

// With the map two loads give one object; without it every load places the frames again.
TEST_F(SpriteCacheTest, MapServesOneObjectPerId)
{
    groups.Put(TextureArchive::Sprite, 4, ReadFixture("two.sprite"));
    SharedPtr<SharedSprite> first = cache.Load(4, true);
    ASSERT_TRUE(first);
    int32_t fetches = groups.fetches;
    EXPECT_EQ(cache.Load(4, true).Get(), first.Get());
    EXPECT_EQ(groups.fetches, fetches);
    SharedPtr<SharedSprite> unmapped = cache.Load(4, false);
    ASSERT_TRUE(unmapped);
    EXPECT_NE(unmapped.Get(), first.Get());
    EXPECT_NE(unmapped->frames[0].entry.Get(), first->frames[0].entry.Get());
    EXPECT_EQ(cache.MapSize(), 1u);
}

// Id -1 never reaches the archive; a missing or undecodable file is empty and not remembered; a
// zero-width frame keeps its size and gets no atlas entry.
TEST_F(SpriteCacheTest, FailuresAreEmptyAndZeroFramesHaveNoEntry)
{
    EXPECT_FALSE(cache.Load(-1, true));
    EXPECT_EQ(groups.fetches, 0);
    EXPECT_FALSE(cache.Load(8, true));
    groups.Put(TextureArchive::Sprite, 9, ReadFixture("one_byte.sprite"));
    EXPECT_FALSE(cache.Load(9, true));
    EXPECT_EQ(cache.MapSize(), 0u);

    groups.Put(TextureArchive::Sprite, 10, ReadFixture("zero_width.sprite"));
    SharedPtr<SharedSprite> sprite = cache.Load(10, false);
    ASSERT_TRUE(sprite);
    ASSERT_EQ(sprite->frames.size(), 2u);
    EXPECT_EQ(sprite->frames[0].width, 0);
    EXPECT_FALSE(sprite->frames[0].entry);
    EXPECT_TRUE(sprite->frames[1].entry);
}

// A disabled cache answers empty and leaves the handle empty; enabled, the handle resolves once
// and is then served without the archive.
TEST_F(SpriteCacheTest, HandleResolvesOnceEnabled)
{
    groups.Put(TextureArchive::Sprite, 3, ReadFixture("black.sprite"));
    SpriteHandle handle;
    handle.id = 3;
    cache.SetEnabled(false);
    EXPECT_FALSE(cache.GetShared(handle));
    EXPECT_FALSE(handle.sprite);
    cache.SetEnabled(true);
    SharedPtr<SharedSprite> sprite = cache.GetShared(handle);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(handle.sprite.Get(), sprite.Get());
    int32_t fetches = groups.fetches;
    EXPECT_EQ(cache.GetShared(handle).Get(), sprite.Get());
    EXPECT_EQ(groups.fetches, fetches);
    EXPECT_EQ(cache.MapSize(), 0u);
}

} // namespace
} // namespace hvn::test
