// The map-scene sprite cache: hits, least-recently-used evictions, the unlimited capacity,
// groups still loading, and the transparent border the decoded image gets before the atlas.
#include "renderer/map/MapSceneSpriteCache.h"

#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlasPage.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace hvn {
namespace {

// A packed sprite file of one 2 x 1 paletted frame in one colour, written out field by field:
// the frame (layout byte, two palette indices), the palette, then the tables and the frame count.
std::vector<uint8_t> SpriteCacheFile(uint8_t red, uint8_t green, uint8_t blue)
{
    return {
        0x00, 0x01, 0x01,   // row order, no alpha plane; both pixels palette entry 1
        red, green, blue,   // palette entry 1
        0x00, 0x02,         // canvas width 2
        0x00, 0x01,         // canvas height 1
        0x01,               // palette size 1
        0x00, 0x00,         // x offset
        0x00, 0x00,         // y offset
        0x00, 0x02,         // frame width 2
        0x00, 0x01,         // frame height 1
        0x00, 0x01,         // one frame, paletted
    };
}

class SpriteCacheSource final : public MapSpriteSource {
public:
    Status FetchGroup(int32_t spriteId, PacketBuffer& out) override
    {
        ++fetches[spriteId];
        if (pending.contains(spriteId))
            return Status::Pending;
        auto found = files.find(spriteId);
        if (found == files.end())
            return Status::NotFound;
        out = PacketBuffer::View(found->second.data(), found->second.size());
        return Status::Ready;
    }
    SpriteRefPtr AddToAtlas(const DecodedImage& image) override
    {
        added.push_back(image);
        return SpriteRef::MakeShared(int64_t(added.size()), page, 0);
    }

    std::map<int32_t, std::vector<uint8_t>> files;
    std::map<int32_t, int> fetches;
    std::map<int32_t, bool> pending;
    std::vector<DecodedImage> added;
    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(1, 256, false, 1000);
};

class MapSceneSpriteCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int32_t id : {10, 11, 12, 13, 14})
            source.files[id] = SpriteCacheFile(uint8_t(id), 0x40, 0x80);
    }
    SpriteCacheSource source;
};

TEST_F(MapSceneSpriteCacheTest, TheLeastRecentlyUsedGoesWhenAThirdArrivesUnlessItWasUsedAgain)
{
    struct Case {
        const char* what;
        std::vector<int32_t> requests;
        std::vector<int32_t> kept;  // most recent first
    };
    const Case cases[] = {
        {"A, B, C: A goes",               {10, 11, 12},         {12, 11}},
        {"A, B, A, C: B goes",            {10, 11, 10, 12},     {12, 10}},
        {"a hit does not evict",          {10, 11, 11, 10, 11}, {11, 10}},
        {"A comes back after going",      {10, 11, 12, 10},     {10, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapSceneSpriteCache cache(source, 2);
        for (int32_t id : c.requests)
            EXPECT_TRUE(cache.GetSprite(id)) << id;
        EXPECT_EQ(std::vector<int32_t>(cache.RecencyOrder().begin(), cache.RecencyOrder().end()), c.kept);
        EXPECT_EQ(cache.Size(), c.kept.size());
    }
}

TEST_F(MapSceneSpriteCacheTest, HitsAreNotFetchedAgain)
{
    MapSceneSpriteCache cache(source, 2);
    const SpriteRefPtr first = cache.GetSprite(10);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.GetSprite(10).Get(), first.Get());
    EXPECT_EQ(source.fetches[10], 1);
    EXPECT_EQ(source.added.size(), 1u);
}

TEST_F(MapSceneSpriteCacheTest, CapacityZeroKeepsEverySpriteInsteadOfEvictingFromAnEmptyCache)
{
    MapSceneSpriteCache cache(source, 0);
    for (int32_t id : {10, 11, 12, 13, 14})
        ASSERT_TRUE(cache.GetSprite(id)) << id;
    EXPECT_EQ(cache.Size(), 5u);
    for (int32_t id : {10, 11, 12, 13, 14}) {
        EXPECT_TRUE(cache.GetSprite(id));
        EXPECT_EQ(source.fetches[id], 1) << id;
    }
}

TEST_F(MapSceneSpriteCacheTest, NoSpriteLoadingAndUndecodableGroupsAnswerEmpty)
{
    source.pending[11] = true;
    source.files[15] = {0x00, 0x01};  // one frame whose tables do not fit
    MapSceneSpriteCache cache(source, 2);
    EXPECT_FALSE(cache.GetSprite(-1));
    EXPECT_TRUE(source.fetches.empty()) << "-1 names no sprite";
    EXPECT_FALSE(cache.GetSprite(11));
    EXPECT_FALSE(cache.Contains(11));
    EXPECT_FALSE(cache.GetSprite(15));
    EXPECT_FALSE(cache.GetSprite(99));
    EXPECT_EQ(cache.Size(), 0u);
    source.pending.erase(11);
    EXPECT_TRUE(cache.GetSprite(11)) << "ready on a later frame";
    EXPECT_EQ(source.fetches[11], 2);
}

// A group the archive does not have and a file that does not decode are refused once: neither
// is fetched or decoded again, while a pending one is asked for at every call.
TEST_F(MapSceneSpriteCacheTest, MissingAndUndecodableSpritesAreRefusedOnce)
{
    source.pending[11] = true;
    source.files[15] = {0x00, 0x01};
    MapSceneSpriteCache cache(source, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(cache.GetSprite(11));
        EXPECT_FALSE(cache.GetSprite(15));
        EXPECT_FALSE(cache.GetSprite(99));
    }
    EXPECT_EQ(source.fetches[11], 3);
    EXPECT_EQ(source.fetches[15], 1);
    EXPECT_EQ(source.fetches[99], 1);
    EXPECT_FALSE(cache.IsRefused(11)) << "still on its way";
    EXPECT_TRUE(cache.IsRefused(15));
    EXPECT_TRUE(cache.IsRefused(99));
    EXPECT_FALSE(cache.IsRefused(-1));
}

TEST_F(MapSceneSpriteCacheTest, TheAtlasGetsTheFirstFrameWithATransparentBorder)
{
    MapSceneSpriteCache cache(source, 2);
    ASSERT_TRUE(cache.GetSprite(12));
    ASSERT_EQ(source.added.size(), 1u);
    const DecodedImage& image = source.added[0];
    ASSERT_EQ(image.Width(), 4);
    ASSERT_EQ(image.Height(), 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            const uint8_t* pixel = image.Row(y) + x * 4;
            const bool inside = y == 1 && (x == 1 || x == 2);
            const uint32_t rgba = uint32_t(pixel[0]) << 24 | uint32_t(pixel[1]) << 16 | uint32_t(pixel[2]) << 8 | pixel[3];
            EXPECT_EQ(rgba, inside ? 0x0c4080ffu : 0u) << x << ", " << y;
        }
    }
}

}
}
