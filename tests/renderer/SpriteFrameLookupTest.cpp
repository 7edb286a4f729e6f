#include "gl/TextureTestSupport.h"
#include "ui/SpriteTestSupport.h"

#include "renderer/Renderer.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "textures/sprites/SpriteRef.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

class SpriteFrameLookupTest : public test::DirectContextTest {
protected:
    void SetUp() override
    {
        test::DirectContextTest::SetUp();
        atlas.Attach(nullptr);
    }
    void TearDown() override
    {
        atlas.Reset();
        test::DirectContextTest::TearDown();
    }

    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 256}};
    SpriteCache cache {groups, atlas};
};

// Frames are found by index inside the sprite's frame count only; a miss leaves `out` as it was.
TEST_F(SpriteFrameLookupTest, IndexMustLieInsideTheFrames)
{
    groups.Add(7, kiln_test::SolidSprite(5, 3, {1, 2, 3}));
    struct Case {
        int32_t id;
        int32_t index;
        bool found;
    };
    const Case cases[] = {
        {7, 0, true},   // count - 1
        {7, 1, false},  // count
        {7, -1, false},
        {-1, 0, false}, // no sprite
        {8, 0, false},  // not in the archive
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.id * 100 + test.index);
        SpriteFrame out;
        out.width = 99;
        EXPECT_EQ(Renderer::GetSpriteFrame(cache, out, test.id, test.index), test.found);
        if (test.found) {
            EXPECT_EQ(out.width, 5);
            EXPECT_EQ(out.height, 3);
            ASSERT_TRUE(out.entry);
            EXPECT_TRUE(out.entry->IsPlaced());
        } else {
            EXPECT_EQ(out.width, 99);
            EXPECT_FALSE(out.entry);
        }
    }
    // The sprite stays in the cache's map: a second lookup shares the same atlas entry.
    SpriteFrame first;
    SpriteFrame second;
    ASSERT_TRUE(Renderer::GetSpriteFrame(cache, first, 7, 0));
    const int32_t fetches = groups.Fetches();
    ASSERT_TRUE(Renderer::GetSpriteFrame(cache, second, 7, 0));
    EXPECT_EQ(first.entry.Get(), second.entry.Get());
    EXPECT_EQ(groups.Fetches(), fetches);
}

} // namespace
} // namespace hvn
