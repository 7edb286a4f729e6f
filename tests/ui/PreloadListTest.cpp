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


namespace {

// The saved form of the given keys: 3, 4, the count (big-endian 16 bits), each key little-endian.
std::string Record(const std::vector<uint64_t>& keys, int64_t count = -1)
{
    const uint64_t n = count < 0 ? keys.size() : uint64_t(count);
    std::string bytes = {'\x03', '\x04', char(n >> 8), char(n & 0xFF)};
    for (uint64_t key : keys) {
        for (int b = 0; b < 8; ++b)
            bytes.push_back(char(key >> (8 * b)));
    }
    return bytes;
}

} // namespace

TEST_F(PreloadListTest, ReadStoredTakesOnlyWellFormedRecordsAndNeverReadsPastTheEnd)
{
    const std::vector<uint64_t> two = {0x0807060504030201, 0xF0000000000000AB};
    std::string cut = Record(two);
    cut.pop_back();
    struct Case {
        const char* name;
        std::string value;
        std::vector<int64_t> keys;
    };
    const Case cases[] = {
        {"two keys in order", Record(two), {int64_t(0x0807060504030201), int64_t(0xF0000000000000AB)}},
        {"empty value", "", {}},
        {"header alone", std::string("\x03\x04", 2), {}},
        {"count 0", Record({}), {}},
        {"another first byte", std::string("\x04\x04") + Record(two).substr(2), {}},
        {"another second byte", std::string("\x03\x05") + Record(two).substr(2), {}},
        {"the last key cut short", cut, {int64_t(0x0807060504030201)}},
        {"a count above the keys held", Record(two, 300), {int64_t(0x0807060504030201), int64_t(0xF0000000000000AB)}},
    };
    for (const Case& c : cases) {
        PreloadList fresh(atlas);
        EXPECT_EQ(fresh.ReadStored(c.value), c.keys.size()) << c.name;
        EXPECT_EQ(fresh.Keys(), c.keys) << c.name;
        // Read back, not used: the list has nothing new to save.
        EXPECT_FALSE(fresh.IsDirty()) << c.name;
    }
}

TEST_F(PreloadListTest, ReadStoredAppendsAfterHeldKeysUpToTheCapacity)
{
    std::vector<uint64_t> many;
    for (uint64_t key = 1; key <= 2000; ++key)
        many.push_back(key << 21 | key);
    PreloadList fresh(atlas);
    EXPECT_EQ(fresh.ReadStored(Record(many)), PreloadList::kCapacity);
    ASSERT_EQ(fresh.Keys().size(), PreloadList::kCapacity);
    EXPECT_EQ(fresh.Keys().back(), int64_t(many[PreloadList::kCapacity - 1]));

    list->SetEnabled(true);
    list->Use(7);
    list->Use(9);
    EXPECT_EQ(list->ReadStored(Record(many)), PreloadList::kCapacity - 2);
    ASSERT_EQ(list->Keys().size(), PreloadList::kCapacity);
    EXPECT_EQ(list->Keys()[0], 7);
    EXPECT_EQ(list->Keys()[1], 9);
    EXPECT_EQ(list->Keys()[2], int64_t(many[0]));
    // A full list takes nothing more.
    EXPECT_EQ(list->ReadStored(Record({5})), 0u);
}

} // namespace
} // namespace hvn::test
