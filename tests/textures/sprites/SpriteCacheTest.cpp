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

// Each device notice but a resize lets every sprite's atlas entries go, mapped, unmapped and
// handle-held alike, swaps in an icon table of the icon sprite's frame count and clears the
// icons' built flag. The next ask places the frames again in the same object; a released sprite
// nobody holds any more is forgotten.
TEST_F(SpriteCacheTest, DeviceNoticesReleaseTheFramesAndTheNextAskPlacesThemAgain)
{
    enum class Notice { Release, LostPhase, RestoredPhase, Resize };
    struct Case {
        Notice notice;
        bool releases;
    };
    const Case cases[] = {
        {Notice::Release,       true },
        {Notice::LostPhase,     true },
        {Notice::RestoredPhase, true },
        {Notice::Resize,        false},
    };
    groups.Put(TextureArchive::Sprite, 4, ReadFixture("two.sprite"));
    groups.Put(TextureArchive::Sprite, 5, ReadFixture("sheet3.sprite"));
    groups.Put(TextureArchive::Sprite, 6, ReadFixture("black.sprite"));
    std::vector<size_t> iconTables;
    cache.SetIconTableReset([&](size_t count) { iconTables.push_back(count); });
    cache.SetIconSprite(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.notice));
        const SharedPtr<SharedSprite> mapped = cache.Load(4, true);
        const SharedPtr<SharedSprite> icons = cache.Load(5, true);
        SharedPtr<SharedSprite> unmapped = cache.Load(4, false);
        SpriteHandle handle;
        handle.id = 6;
        ASSERT_TRUE(mapped && icons && unmapped && cache.GetShared(handle));
        const SpriteRefPtr before = mapped->frames[0].entry;
        ASSERT_TRUE(before && before->IsPlaced());
        cache.SetIconsBuilt(true);
        iconTables.clear();

        switch (c.notice) {
        case Notice::Release: cache.ReleaseGLObjects(); break;
        case Notice::LostPhase: cache.OnDeviceReset(0); break;
        case Notice::RestoredPhase: cache.OnDeviceReset(1); break;
        case Notice::Resize: cache.OnWindowResize(640, 480); break;
        }
        if (!c.releases) {
            EXPECT_EQ(mapped->frames[0].entry.Get(), before.Get());
            EXPECT_TRUE(iconTables.empty());
            EXPECT_TRUE(cache.IconsBuilt());
            continue;
        }
        for (const SharedSprite* sprite : {mapped.Get(), icons.Get(), unmapped.Get(), handle.sprite.Get()}) {
            EXPECT_TRUE(sprite->released);
            for (const SpriteFrame& frame : sprite->frames)
                EXPECT_FALSE(frame.entry);
        }
        EXPECT_EQ(iconTables, std::vector<size_t>({icons->frames.size()}));
        EXPECT_FALSE(cache.IconsBuilt());

        // Asked again: the same objects, placed anew.
        EXPECT_EQ(cache.Load(4, true).Get(), mapped.Get());
        EXPECT_FALSE(mapped->released);
        ASSERT_TRUE(mapped->frames[0].entry && mapped->frames[0].entry->IsPlaced());
        EXPECT_NE(mapped->frames[0].entry.Get(), before.Get());
        EXPECT_EQ(cache.GetShared(handle).Get(), handle.sprite.Get());
        ASSERT_TRUE(handle.sprite->frames[0].entry && handle.sprite->frames[0].entry->IsPlaced());
        // The icon sprite, not asked for again, stays released.
        EXPECT_TRUE(icons->released);
        unmapped.Reset();
        handle.sprite.Reset();
    }
}

// Without an icon sprite, or with one not loaded, the icon table is left alone and only the
// sprites are released.
TEST_F(SpriteCacheTest, DeviceReleaseLeavesTheIconTableWithoutALoadedIconSprite)
{
    groups.Put(TextureArchive::Sprite, 4, ReadFixture("two.sprite"));
    int32_t swaps = 0;
    cache.SetIconTableReset([&](size_t) { ++swaps; });
    const SharedPtr<SharedSprite> sprite = cache.Load(4, true);
    ASSERT_TRUE(sprite);
    cache.ReleaseDeviceResources();
    cache.SetIconSprite(7);
    cache.ReleaseDeviceResources();
    EXPECT_EQ(swaps, 0);
    EXPECT_TRUE(sprite->released);
}

} // namespace
} // namespace hvn::test
