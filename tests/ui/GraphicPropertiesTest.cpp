/*
 * Tests how a graphic block turns its fields into a sprite: the fields and the owner are packed
 * into one 64-bit key, the key is looked up in the atlas, and the block keeps both the key and the
 * entry. The key, inset and cache tests need no atlas. The resolving test feeds one from fake
 * sprite groups and has to step it between first asking for a sprite and getting it ready.
 */
#include "gl/TextureTestSupport.h"

#include "SpriteTestSupport.h"
#include "core/LruCache.h"
#include "core/PacketBuffer.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteKey.h"
#include "ui/Component.h"
#include "ui/GraphicProperties.h"

#include <gtest/gtest.h>

namespace hvn::test {
namespace {

// A component whose sprite-key query answers a fixed value.
class KeyedComponent final : public Component {
public:
    explicit KeyedComponent(int32_t key)
        : Component(nullptr, 5, 0)
        , m_key(key)
    {
    }
    void Decode(PacketBuffer&, int32_t) override {}
    int32_t SpriteKey() const override { return m_key; }

private:
    int32_t m_key;
};

// The sprite id takes the low bits, the owner sets bit 17, the key flag bit 18, the outline starts
// at bit 19 and the shadow colour at bit 21, which is why the shadow is widened to 64 bits before
// the shift. The owner adds just that one bit, not its 1234, and an owner answering -1 counts as
// none. Tiling is not part of the key.
TEST(GraphicPropertiesKeyTest, KeyFieldsAndTheOwnersPageGroup)
{
    KeyedComponent plainOwner(-1);
    KeyedComponent keyedOwner(1234);
    struct Case {
        int32_t spriteId;
        uint8_t flags;
        uint8_t outline;
        uint32_t shadow;
        const Component* owner;
        int64_t key;
    } cases[] = {
        {7,  0,                                 0, 0,        nullptr,     7},
        {7,  GraphicProperties::kFlagKeyBit,    0, 0,        nullptr,     7 | 1 << 18},
        {7,  GraphicProperties::kFlagTiling,    2, 0x336699, &plainOwner, 7 | 2 << 19 | int64_t(0x336699) << 21},
        {7,  0,                                 1, 0,        &keyedOwner, 7 | 1 << 17 | 1 << 19},
        // -1 swallows every other field: such a block never resolves.
        {-1, GraphicProperties::kFlagKeyBit,    3, 0xFFFFFF, &keyedOwner, -1},
    };
    for (const Case& c : cases) {
        GraphicProperties block;
        block.spriteId = c.spriteId;
        block.flags = c.flags;
        block.outlineMode = c.outline;
        block.shadowColour = c.shadow;
        EXPECT_EQ(block.ComputeAtlasKey(c.owner), c.key) << c.spriteId << " " << int(c.outline);
    }
}

// An axis shrinks only if its two insets together are smaller than its size. In the first row 5 +
// 5 is not below 10, so x and width stay, while 8 + 8 fits into 40 and leaves y 8 and height 24.
// In the last row 4 + 4 in 9 still leaves a width of 1.
TEST(GraphicPropertiesKeyTest, ShrinkByInsetsDecidesEachAxisOnItsOwn)
{
    struct Case {
        uint8_t left, top, right, bottom;
        int32_t width, height;
        int32_t x, y, newWidth, newHeight;
    } cases[] = {
        {5, 8, 5, 8, 10, 40, 0, 8, 10, 24},
        {2, 1, 3, 1, 10, 40, 2, 1, 5, 38},
        {0, 0, 0, 0, 10, 40, 0, 0, 10, 40},
        {4, 20, 4, 20, 9, 40, 4, 0, 1, 40},
    };
    for (const Case& c : cases) {
        GraphicProperties block;
        block.edgeLeft = c.left;
        block.edgeTop = c.top;
        block.edgeRight = c.right;
        block.edgeBottom = c.bottom;
        int32_t x = 0, y = 0, width = c.width, height = c.height;
        block.ShrinkByInsets(x, y, width, height);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(width, c.newWidth);
        EXPECT_EQ(height, c.newHeight);
    }
}

// An entry-budget cache of 2: find refreshes, a new key evicts the least recent, and replacing a
// key evicts nothing.
TEST(GraphicPropertiesKeyTest, SpriteCacheEvictsTheLeastRecentlyUsed)
{
    LruCache<SpriteRef, 8> cache(2);
    auto entry = [](int64_t key) { return SpriteRef::MakeShared(key, SharedPtr<SpriteAtlasPage>(), -1); };
    cache.Put(entry(1), 1);
    cache.Put(entry(2), 2);
    // This lookup makes 1 the newer entry, so the next Put drops 2.
    EXPECT_TRUE(cache.Find(1));
    cache.Put(entry(3), 3);
    EXPECT_TRUE(cache.Find(1));
    EXPECT_FALSE(cache.Find(2));
    EXPECT_TRUE(cache.Find(3));
    SpriteRefPtr replacement = entry(30);
    // The cache goes by the key given to Put, not by the 30 inside the entry.
    cache.Put(replacement, 3);
    EXPECT_EQ(cache.Find(3).Get(), replacement.Get());
    EXPECT_TRUE(cache.Find(1));
}

class GraphicPropertiesTest : public DirectContextTest {
protected:
    static constexpr int32_t kSprite = 12;
    void TearDown() override
    {
        // The atlas member is destroyed only after TearDown, so it is emptied here, before the
        // base fixture is taken down.
        atlas.Reset();
        DirectContextTest::TearDown();
    }

    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 128}};
};

// Pending until the atlas has placed the image; the lookup is done once per key change, and a
// different outline resolves to a different entry.
TEST_F(GraphicPropertiesTest, GetSpriteResolvesOncePerKey)
{
    groups.Add(kSprite, kiln_test::SolidSprite(4, 3, {200, 10, 10}), 1);
    atlas.AttachSprites(groups);
    GraphicProperties block;
    block.spriteId = kSprite;
    EXPECT_EQ(block.GetSprite(atlas, nullptr), ArchiveStatus::Pending);
    EXPECT_EQ(block.cachedAtlasKey, kSprite);
    SpriteRefPtr pending = block.atlasEntry;
    atlas.StepPending();
    EXPECT_EQ(block.GetSprite(atlas, nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(block.atlasEntry.Get(), pending.Get());
    int32_t fetches = groups.Fetches();
    EXPECT_EQ(block.GetSprite(atlas, nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(groups.Fetches(), fetches);

    GraphicProperties outlined = block;
    outlined.outlineMode = 1;
    // The copy carries the old key and entry along; with the key at -1 the next call has to look
    // up.
    outlined.cachedAtlasKey = -1;
    EXPECT_EQ(outlined.GetSprite(atlas, nullptr), ArchiveStatus::Ready);
    EXPECT_NE(outlined.atlasEntry.Get(), block.atlasEntry.Get());
    EXPECT_EQ(outlined.atlasEntry->key, SpriteKey::Make(kSprite, SpriteKey::Outline::Black));

    block.ReleaseSprites();
    EXPECT_FALSE(block.atlasEntry);
    // The atlas must give back the entry it placed earlier, not a second one for the same key.
    EXPECT_EQ(block.GetSprite(atlas, nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(block.atlasEntry.Get(), pending.Get());

    // An owner with a sprite key of its own looks in the second page group, which never loads.
    KeyedComponent owner(5);
    GraphicProperties owned;
    owned.spriteId = kSprite;
    EXPECT_EQ(owned.GetSprite(atlas, &owner), ArchiveStatus::Pending);
    EXPECT_FALSE(owned.atlasEntry);

    GraphicProperties none;
    EXPECT_EQ(none.GetSprite(atlas, nullptr), ArchiveStatus::Pending);
    EXPECT_EQ(none.cachedAtlasKey, -1);
}

} // namespace
} // namespace hvn::test
