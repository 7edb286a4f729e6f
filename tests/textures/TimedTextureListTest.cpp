#include "ImageFixtures.h"
#include "TextureGroupFixtures.h"
#include "gl/TextureTestSupport.h"

#include "gl/GpuTexture.h"
#include "textures/TextureManager.h"
#include "textures/TimedTextureList.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hvn::test {
namespace {

constexpr uint32_t kRgba = TextureSourceFlags::kSourceRgba;

// A clock that the test moves by hand.
uint64_t g_now = 0;
uint64_t TestClock()
{
    return g_now;
}

class TimedTextureListTest : public DirectContextTest {
protected:
    void SetUp() override
    {
        DirectContextTest::SetUp();
        g_now = 1000;
    }

    // The sprite fixture `name` as image `id` of the sprite archive.
    void PutSprite(int32_t id, const std::string& name, bool arrived = true)
    {
        groups.Put(TextureArchive::Sprite, id, ReadFixture(name + ".sprite"), arrived);
    }

    std::vector<int32_t> Ids() const
    {
        std::vector<int32_t> ids;
        for (const TimedTextureList::Entry& entry : list.Entries())
            ids.push_back(entry.imageId);
        return ids;
    }

    FakeTextureGroups groups;
    TextureManager manager {groups};
    TimedTextureList list {manager, TextureType::TextureSprite, kRgba, TestClock};
};

// Every decodable sprite of the image fixtures becomes a 2D texture whose level 0 reads back as
// the sprite's first frame, held by the entry alone.
TEST_F(TimedTextureListTest, TextureReadBackEqualsTheImage)
{
    LeakCheckPause pause;
    int32_t id = 0;
    int32_t checked = 0;
    for (const FixtureLine& line : ReadManifest("sprites.txt")) {
        if (!line.ok || line.frames < 1)
            continue;
        std::vector<ExpectedImage> expected = ReadExpected(line.name + ".pam");
        if (expected.empty() || expected[0].width == 0 || expected[0].height == 0)
            continue;
        SCOPED_TRACE(line.name);
        PutSprite(id, line.name);
        GpuTexture* texture = list.Use(id);
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->Name(), 0u);
        EXPECT_EQ(texture->Target(), uint32_t(GL_TEXTURE_2D));
        EXPECT_EQ(texture->Desc().width, uint32_t(expected[0].width));
        EXPECT_EQ(texture->Desc().height, uint32_t(expected[0].height));
        EXPECT_EQ(ReadLevel(texture->Name(), 0, uint32_t(expected[0].width), uint32_t(expected[0].height)),
                  expected[0].pixels);
        ASSERT_EQ(list.Entries().size(), size_t(id) + 1);
        EXPECT_EQ(list.Entries().back().texture.UseCount(), 1);
        EXPECT_EQ(list.Entries().back().lastUse, g_now);
        ++id;
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

// Asking twice for one id makes one texture: the second lookup reads no archive and only
// refreshes the last use. Ids 7, 3, 7 leave the entries 7, 3 with 7 used last.
TEST_F(TimedTextureListTest, LookupsRefreshFoundEntriesAndKeepTheirOrder)
{
    PutSprite(7, "sheet3");
    PutSprite(3, "column2x3");
    GpuTexture* seven = list.Use(7);
    ASSERT_NE(seven, nullptr);
    int32_t fetches = groups.fetches;
    g_now = 1500;
    EXPECT_EQ(list.Use(7), seven);
    EXPECT_EQ(groups.fetches, fetches);
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].lastUse, 1500u);

    g_now = 2000;
    GpuTexture* three = list.Use(3);
    ASSERT_NE(three, nullptr);
    EXPECT_NE(three, seven);
    g_now = 2600;
    EXPECT_EQ(list.Use(7), seven);
    EXPECT_EQ(Ids(), (std::vector<int32_t> {7, 3}));
    EXPECT_EQ(list.Entries()[0].lastUse, 2600u);
    EXPECT_EQ(list.Entries()[1].lastUse, 2000u);
}

// Missing and pending images add nothing and are asked for again on every lookup; negative ids
// are not looked up at all. An image whose bytes do not cover the level chain the flags' format
// needs (a DXT1 chain read as DXT5) is refused as well.
TEST_F(TimedTextureListTest, UnavailableImagesAddNothingAndAreAskedAgain)
{
    PutSprite(4, "sheet3", false);
    int32_t before = groups.requests + groups.fetches;
    EXPECT_EQ(list.Use(9), nullptr);
    EXPECT_EQ(list.Use(4), nullptr);
    int32_t afterFirst = groups.requests + groups.fetches;
    EXPECT_GT(afterFirst, before);
    EXPECT_EQ(list.Use(9), nullptr);
    EXPECT_EQ(list.Use(4), nullptr);
    EXPECT_GT(groups.requests + groups.fetches, afterFirst);
    EXPECT_TRUE(list.Entries().empty());

    int32_t beforeNegative = groups.requests + groups.fetches;
    EXPECT_EQ(list.Use(-1), nullptr);
    EXPECT_EQ(list.Use(INT32_MIN), nullptr);
    EXPECT_EQ(groups.requests + groups.fetches, beforeNegative);

    groups.Arrive(TextureArchive::Sprite, 4);
    EXPECT_NE(list.Use(4), nullptr);
    EXPECT_EQ(Ids(), (std::vector<int32_t> {4}));

    groups.PutFixture(TextureArchive::Dds, 5, "dds_dxt1");
    TimedTextureList dxt5 {manager, TextureType::Texture2D, TextureSourceFlags::kSourceDxt5, TestClock};
    EXPECT_EQ(dxt5.Use(5), nullptr);
    EXPECT_TRUE(dxt5.Entries().empty());
    TimedTextureList dxt1 {manager, TextureType::Texture2D, TextureSourceFlags::kSourceDxt1, TestClock};
    EXPECT_NE(dxt1.Use(5), nullptr);
}

// Capacity doubles from one entry; entries keep their ids and textures across every growth.
TEST_F(TimedTextureListTest, GrowthDoublesAndKeepsEntries)
{
    std::vector<GpuTexture*> made;
    std::vector<size_t> capacities;
    for (int32_t id = 0; id < 9; ++id) {
        PutSprite(id, "two");
        made.push_back(list.Use(id));
        ASSERT_NE(made.back(), nullptr);
        capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t> {1, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (int32_t id = 0; id < 9; ++id) {
        EXPECT_EQ(list.Entries()[size_t(id)].imageId, id);
        EXPECT_EQ(list.Entries()[size_t(id)].texture.Get(), made[size_t(id)]);
        EXPECT_EQ(list.Use(id), made[size_t(id)]);
    }
}

} // namespace
} // namespace hvn::test
