#include "gl/TextureTestSupport.h"

#include "textures/ImageFixtures.h"
#include "archive/DataBlock.h"
#include "gl/GpuTexture.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

namespace hvn::test {
namespace {

// Sprite groups served from memory: a group answers Pending a given number of times, then Ready
// with its bytes; a group never added is NotFound.
class FakeSpriteGroups final : public TextureGroupSource {
public:
    struct Group {
        std::vector<uint8_t> bytes;
        int32_t pendingAnswers = 0;
        int32_t fetches = 0;
    };

    void Add(int32_t group, std::vector<uint8_t> bytes, int32_t pendingAnswers = 0)
    {
        m_groups[group] = Group {std::move(bytes), pendingAnswers, 0};
    }
    [[nodiscard]] int32_t Fetches(int32_t group) { return m_groups[group].fetches; }

    ArchiveStatus RequestGroup(TextureArchive, int32_t group) override
    {
        return m_groups.count(group) ? ArchiveStatus::Pending : ArchiveStatus::NotFound;
    }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) override
    {
        EXPECT_EQ(archive, TextureArchive::Sprite);
        auto found = m_groups.find(group);
        if (found == m_groups.end())
            return ArchiveStatus::NotFound;
        found->second.fetches += 1;
        if (found->second.pendingAnswers > 0) {
            found->second.pendingAnswers -= 1;
            return ArchiveStatus::Pending;
        }
        out = MakeSharedBlock(found->second.bytes);
        return ArchiveStatus::Ready;
    }

private:
    std::map<int32_t, Group> m_groups;
};

TEST(SpriteKeyTest, FieldsOfTheKey)
{
    struct Case {
        int32_t id;
        SpriteKey::Outline outline;
        uint32_t shadow;
        bool flag;
        int64_t key;
    } cases[] = {
        {7,      SpriteKey::Outline::None,           0,        false, 7},
        {0xFFFF, SpriteKey::Outline::Black,          0,        false, 0xFFFF | 1 << 19},
        {3,      SpriteKey::Outline::BlackThenWhite, 0x336699, true,  3 | 1 << 18 | 2 << 19 | int64_t(0x336699) << 21},
        {0x1234, SpriteKey::Outline::BlackAlso,      0xFFFFFF, false, 0x1234 | 3 << 19 | int64_t(0xFFFFFF) << 21},
    };
    for (const Case& c : cases) {
        int64_t key = SpriteKey::Make(c.id, c.outline, c.shadow, c.flag);
        EXPECT_EQ(key, c.key) << c.id;
        EXPECT_EQ(SpriteKey::SpriteId(key), c.id);
        EXPECT_EQ(SpriteKey::OutlineMode(key), int32_t(c.outline));
        EXPECT_EQ(SpriteKey::ShadowRgb(key), c.shadow);
    }
    // The page-group bit of a negative key is not read as a group.
    EXPECT_FALSE(SpriteKey::InSecondPageGroup(-2));
    EXPECT_TRUE(SpriteKey::InSecondPageGroup(0x20005));
}

class SpriteAtlasFindTest : public DirectContextTest {
protected:
    static constexpr int32_t kRing = 7;

    SpriteAtlas atlas {SpriteAtlasLimits {4, 128}};
    FakeSpriteGroups groups;

    void TearDown() override
    {
        atlas.Reset();
        DirectContextTest::TearDown();
    }

    // The entry's page rectangle against the expected picture, texel for texel.
    void ExpectTexels(const SpriteRefPtr& entry, const ExpectedImage& expected, const std::string& what)
    {
        ASSERT_TRUE(entry && entry->IsPlaced()) << what;
        const SpriteAtlasPage& page = *entry->page;
        const SpriteAtlasSlot& slot = page.slots[size_t(entry->slot)];
        ASSERT_EQ(slot.rect.width, expected.width) << what;
        ASSERT_EQ(slot.rect.height, expected.height) << what;
        std::vector<uint8_t> texels = ReadLevel(page.texture->Name(), 0, page.size, page.size);
        for (int32_t y = 0; y < expected.height; ++y)
            EXPECT_EQ(std::memcmp(&texels[(size_t(slot.rect.y + y) * page.size + size_t(slot.rect.x)) * 4],
                                  &expected.pixels[size_t(y) * size_t(expected.width) * 4],
                                  size_t(expected.width) * 4),
                      0)
                << what << " row " << y;
    }
};

// Every variant of the ring sprite reads back from its page exactly as the builder computed it;
// each keeps the sprite's 10 x 8 as its full size and is drawn with the padding border cut off.
TEST_F(SpriteAtlasFindTest, VariantsReadBackAsTheBuilderComputedThem)
{
    groups.Add(kRing, ReadFixture("ring10x8.sprite"));
    atlas.AttachSprites(groups);
    std::ifstream list(FixturePath("variants.txt"));
    std::string name;
    std::string file;
    int32_t outline = 0;
    std::string shadowHex;
    int32_t count = 0;
    while (list >> name >> file >> outline >> shadowHex) {
        uint32_t shadow = uint32_t(std::stoul(shadowHex, nullptr, 16));
        int64_t key = SpriteKey::Make(kRing, SpriteKey::Outline(outline), shadow);
        SpriteRefPtr entry = atlas.Find(key);
        std::vector<ExpectedImage> expected = ReadExpected(name + ".pam");
        ASSERT_EQ(expected.size(), 1u) << name;
        ExpectTexels(entry, expected[0], name);
        const SpriteAtlasSlot& slot = entry->page->slots[size_t(entry->slot)];
        EXPECT_EQ(slot.fullWidth, 10) << name;
        EXPECT_EQ(slot.fullHeight, 8) << name;
        EXPECT_EQ(slot.inset, 1) << name;
        EXPECT_EQ(atlas.Find(key).Get(), entry.Get()) << name;
        ++count;
    }
    EXPECT_EQ(count, 6);
    EXPECT_TRUE(atlas.Pending().empty());
}

// Outline mode 2 with a shadow: 2 for the repeated edge, 2 per outline pass, 2 for the shadow.
TEST_F(SpriteAtlasFindTest, OutlinedAndShadowedSpriteGrowsBySixteenTexelsNotItsNominalSize)
{
    groups.Add(kRing, ReadFixture("ring10x8.sprite"));
    atlas.AttachSprites(groups);
    SpriteRefPtr entry = atlas.Find(SpriteKey::Make(kRing, SpriteKey::Outline::BlackThenWhite, 0x102030));
    ASSERT_TRUE(entry && entry->IsPlaced());
    const SpriteAtlasSlot& slot = entry->page->slots[size_t(entry->slot)];
    EXPECT_EQ(slot.rect.width, 18);
    EXPECT_EQ(slot.rect.height, 16);
    EXPECT_EQ(slot.fullWidth, 10);
    EXPECT_EQ(slot.fullHeight, 8);
}

// While the group is Pending each Find of the key makes another entry; the frame step loads the
// held ones once the group is there, and from then on Find answers the placed entry.
TEST_F(SpriteAtlasFindTest, PendingGroupIsRetriedUntilReady)
{
    groups.Add(kRing, ReadFixture("ring10x8.sprite"), 4);
    atlas.AttachSprites(groups);
    SpriteRefPtr first = atlas.Find(kRing);
    SpriteRefPtr second = atlas.Find(kRing);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_FALSE(first->IsPlaced());
    EXPECT_EQ(atlas.Pending().size(), 2u);
    atlas.StepPending(); // the third and fourth Pending answers
    EXPECT_FALSE(first->IsPlaced());
    EXPECT_FALSE(second->IsPlaced());
    atlas.StepPending();
    EXPECT_TRUE(first->IsPlaced());
    EXPECT_TRUE(second->IsPlaced());
    EXPECT_TRUE(atlas.Pending().empty());
    SpriteRefPtr found = atlas.Find(kRing);
    EXPECT_TRUE(found.Get() == first.Get() || found.Get() == second.Get());
    EXPECT_EQ(atlas.Find(kRing).Get(), found.Get());
}

// A missing group or a file that does not decode leaves the entry pending (no crash, no page);
// the entry is dropped once nobody holds it, unless a preload list pins it.
TEST_F(SpriteAtlasFindTest, MissingOrUndecodableSpritesStayPendingWhileHeldOrPinned)
{
    groups.Add(20, {0x00, 0x01, 0x02});
    atlas.AttachSprites(groups);
    std::vector<int64_t> preload {30, 30};
    atlas.RegisterPreloadList(&preload);
    SpriteRefPtr broken = atlas.Find(20);
    SpriteRefPtr missing = atlas.Find(21);
    SpriteRefPtr pinned = atlas.Find(30);
    ASSERT_TRUE(broken && missing && pinned);
    EXPECT_EQ(pinned->pinCount, 2);
    EXPECT_EQ(missing->pinCount, 0);
    pinned = SpriteRefPtr();
    for (int frame = 0; frame < 3; ++frame)
        atlas.StepPending();
    EXPECT_FALSE(broken->IsPlaced());
    EXPECT_EQ(groups.Fetches(20), 4);
    EXPECT_TRUE(atlas.Pages().empty());
    ASSERT_EQ(atlas.Pending().size(), 3u);
    missing = SpriteRefPtr();
    atlas.StepPending();
    ASSERT_EQ(atlas.Pending().size(), 2u);
    EXPECT_EQ(atlas.Pending()[0].Get(), broken.Get());
    EXPECT_EQ(atlas.Pending()[1]->key, 30);
    atlas.UnregisterPreloadList(&preload);
}

// No loading at all while the context is unusable: the entry waits, and the first frame step
// after the context is back places it.
TEST_F(SpriteAtlasFindTest, NothingLoadsWhileTheContextIsUnusable)
{
    groups.Add(kRing, ReadFixture("ring10x8.sprite"));
    atlas.AttachSprites(groups);
    atlas.SetContextUsable(false);
    SpriteRefPtr entry = atlas.Find(kRing);
    atlas.StepPending();
    EXPECT_EQ(groups.Fetches(kRing), 0);
    EXPECT_FALSE(entry->IsPlaced());
    atlas.SetContextUsable(true);
    atlas.StepPending();
    EXPECT_TRUE(entry->IsPlaced());
}

// Keys that are never loaded answer empty; added images get -2, -3 and are found by their keys.
TEST_F(SpriteAtlasFindTest, AddedImagesAndTheSecondPageGroupAreNeverLoaded)
{
    groups.Add(kRing, ReadFixture("ring10x8.sprite"));
    EXPECT_FALSE(atlas.AddImage(DecodedImage(), 0, nullptr));
    atlas.AttachSprites(groups);
    DecodedImage image;
    ASSERT_TRUE(image.Allocate(3, 2));
    SpriteRefPtr a = atlas.AddImage(image, 0, nullptr);
    SpriteRefPtr b = atlas.AddImage(image, 0, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->key, -2);
    EXPECT_EQ(b->key, -3);
    EXPECT_EQ(atlas.Find(-3).Get(), b.Get());

    struct Case {
        int64_t key;
    } never[] = {{-1}, {-4}, {SpriteKey::kPageGroupBit | kRing}};
    for (const Case& c : never)
        EXPECT_FALSE(atlas.Find(c.key)) << c.key;
    EXPECT_EQ(groups.Fetches(kRing), 0);
    EXPECT_TRUE(atlas.Pending().empty());
}

// Bit 18 only makes the key distinct: two slots with the same texels.
TEST_F(SpriteAtlasFindTest, ComponentFlagMakesASeparateSlotWithTheSameTexels)
{
    groups.Add(kRing, ReadFixture("ring10x8.sprite"));
    atlas.AttachSprites(groups);
    SpriteRefPtr plain = atlas.Find(kRing);
    SpriteRefPtr flagged = atlas.Find(SpriteKey::Make(kRing, SpriteKey::Outline::None, 0, true));
    ASSERT_TRUE(plain && flagged && plain->IsPlaced() && flagged->IsPlaced());
    EXPECT_NE(plain.Get(), flagged.Get());
    std::vector<ExpectedImage> expected = ReadExpected("variant_plain.pam");
    ExpectTexels(flagged, expected[0], "flagged");
}

// With a page preference the key is looked up and placed on that page only.
TEST_F(SpriteAtlasFindTest, PreferredPageIsTheOnlyPageSearchedAndFilled)
{
    groups.Add(kRing, ReadFixture("ring10x8.sprite"));
    atlas.AttachSprites(groups);
    SpriteRefPtr first = atlas.Find(kRing);
    DecodedImage big;
    ASSERT_TRUE(big.Allocate(120, 100));
    SpriteRefPtr filler = atlas.AddImage(big, 0, nullptr);
    ASSERT_TRUE(atlas.AddImage(big, 0, nullptr));
    ASSERT_EQ(atlas.Pages().size(), 2u);
    SpriteAtlasPage* second = atlas.Pages()[1].Get();
    SpriteRefPtr onSecond = atlas.Find(kRing, second);
    ASSERT_TRUE(onSecond && onSecond->IsPlaced());
    EXPECT_NE(onSecond.Get(), first.Get());
    EXPECT_EQ(onSecond->page.Get(), second);
    EXPECT_EQ(atlas.Find(kRing).Get(), first.Get());
    EXPECT_EQ(atlas.Find(kRing, second).Get(), onSecond.Get());
}

} // namespace
} // namespace hvn::test
