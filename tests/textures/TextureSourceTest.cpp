/*
 * Checks how texture group bytes become TextureData, and how TextureManager's flag and key
 * arithmetic comes out. The fixture test sends each listed group through Parse, which picks a
 * parser from the fixture's kind, then compares the result with a stored file of level bytes. The
 * raw and KTX tests build small groups by hand to reach exact sizes, and the sprite test uses the
 * image fixtures. Each parse gets a new TextureData, so no result carries over to the next case.
 */
#include "TextureGroupFixtures.h"
#include "ImageFixtures.h"

#include "textures/TextureManager.h"
#include "textures/TextureSource.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hvn::test {
namespace {

// A kind other than "dds" or "ktx" counts as raw, so a misspelt kind is parsed as raw instead of
// being reported.
TextureArchive ArchiveOf(const std::string& kind)
{
    return kind == "dds" ? TextureArchive::Dds : kind == "ktx" ? TextureArchive::Ktx : TextureArchive::Raw;
}

// Only the raw parser is told the texture type: a raw cube needs six times the bytes of a 2D
// texture. For the other two kinds the fixture's cube flag has no effect on the call.
bool Parse(TextureData& out, const GroupFixture& fixture, const std::vector<uint8_t>& bytes)
{
    TextureType type = fixture.cube ? TextureType::TextureCube : TextureType::Texture2D;
    switch (ArchiveOf(fixture.kind)) {
    case TextureArchive::Dds: return TextureGroupFile::ParseDds(out, bytes.data(), bytes.size());
    case TextureArchive::Ktx: return TextureGroupFile::ParseKtx(out, bytes.data(), bytes.size());
    default: return TextureGroupFile::ParseRaw(out, bytes.data(), bytes.size(), type);
    }
}

// Every fixture group: the good ones give the builder's sizes and level bytes, the ones whose
// lengths or counts run past their data are refused and leave the output as it was.
TEST(TextureGroupFileTest, FixtureGroupsParseToTheirLevelsOrAreRefused)
{
    std::vector<GroupFixture> fixtures = ReadGroupFixtures();
    // A lower bound on the list, so that a missing or shortened one fails here instead of letting
    // the loop pass with little or nothing checked.
    ASSERT_GE(fixtures.size(), 19u);
    for (const GroupFixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        std::vector<uint8_t> bytes = ReadGroupFixture(fixture.name + ".group");
        ASSERT_FALSE(bytes.empty());
        TextureData out;
        // A marker value: a refused parse must leave 77 in place, which shows that the output is
        // not touched before the checks have passed.
        out.width = 77;
        bool parsed = Parse(out, fixture, bytes);
        ASSERT_EQ(parsed, fixture.ok);
        if (!fixture.ok) {
            EXPECT_EQ(out.width, 77u);
            EXPECT_EQ(out.pixels.Data(), nullptr);
            continue;
        }
        std::vector<uint8_t> levels = ReadGroupFixture(fixture.name + ".levels");
        EXPECT_EQ(out.width, fixture.width);
        EXPECT_EQ(out.height, fixture.height);
        EXPECT_EQ(out.mipCount, fixture.mips);
        // Fatal on a mismatch, because the memcmp below reads levels.size() bytes from both
        // buffers.
        ASSERT_EQ(out.byteSize, levels.size());
        // With no level bytes the pointers may be null, and memcmp must not be given null even for
        // a length of 0.
        if (!levels.empty()) {
            EXPECT_EQ(std::memcmp(out.pixels.Data(), levels.data(), levels.size()), 0);
        }
    }
}

// A raw header's sizes: 9 levels of 256 are 349,524 bytes, six times that for a cube; an edge of
// 65536 needs 2^34 bytes for one level, which 32-bit arithmetic would wrap to 0.
TEST(TextureGroupFileTest, RawLevelSumsAreCheckedIn64Bits)
{
    // The third row is one byte short of the cube's 2,097,144 and must be refused. The 16 body
    // bytes of the 65536 row would be enough if the sum wrapped to 0, so only a wide sum refuses
    // it. No levels at all is valid and needs no body.
    struct Case {
        uint8_t levels;
        uint32_t edge;
        TextureType type;
        size_t bodyBytes;
        bool ok;
        uint32_t byteSize;
    } cases[] = {
        {9, 256, TextureType::Texture2D, 349524, true, 349524},
        {9, 256, TextureType::TextureCube, 2097144, true, 2097144},
        {9, 256, TextureType::TextureCube, 2097143, false, 0},
        {1, 65536, TextureType::Texture2D, 16, false, 0},
        {0, 4, TextureType::Texture2D, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.levels) << " x " << c.edge);
        // Nine header bytes: the level count, then two 32-bit values with the high byte first. An
        // edge of 256 becomes 0, 0, 1, 0, and the second value is 1.
        std::vector<uint8_t> group { c.levels, uint8_t(c.edge >> 24), uint8_t(c.edge >> 16), uint8_t(c.edge >> 8),
                                     uint8_t(c.edge), 0, 0, 0, 1 };
        group.resize(group.size() + c.bodyBytes, 0x11);
        TextureData out;
        ASSERT_EQ(TextureGroupFile::ParseRaw(out, group.data(), group.size(), c.type), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.byteSize, c.byteSize);
            // The height is the header's second value, while the byte count follows from the edge
            // alone: 256 x 256 x 4 for the first level, although the height is 1.
            EXPECT_EQ(out.height, 1u);
        }
    }
}

// The sprite file goes to the parser as it is, with no group header in front. Later frames are
// ignored, so the result is one level with the size and pixels of frame 0.
TEST(TextureGroupFileTest, SpriteGroupGivesItsFirstFrame)
{
    for (const FixtureLine& line : ReadManifest("sprites.txt")) {
        if (!line.ok || line.frames < 1)
            continue;
        SCOPED_TRACE(line.name);
        std::vector<uint8_t> file = ReadFixture(line.name + ".sprite");
        std::vector<ExpectedImage> expected = ReadExpected(line.name + ".pam");
        ASSERT_FALSE(expected.empty());
        TextureData out;
        ASSERT_TRUE(TextureGroupFile::ParseSprite(out, file.data(), file.size()));
        EXPECT_EQ(out.mipCount, 1u);
        EXPECT_EQ(out.width, uint32_t(expected[0].width));
        EXPECT_EQ(out.height, uint32_t(expected[0].height));
        ASSERT_EQ(out.byteSize, expected[0].pixels.size());
        if (out.byteSize) {
            EXPECT_EQ(std::memcmp(out.pixels.Data(), expected[0].pixels.data(), out.byteSize), 0);
        }
    }
}

// 0x05 gives Ktx although 0x01 alone gives Dds, so bit 2 outranks bit 0. With the low three bits
// clear, as in 0x20 and 0xB8, the type decides between Sprite and Raw; with bit 1 set, even a
// sprite comes from Dds.
TEST(TextureSourceFlagsTest, LowBitsChooseTheArchive)
{
    struct Case {
        TextureType type;
        uint32_t flags;
        TextureArchive archive;
    } cases[] = {
        {TextureType::Texture2D, 0x01, TextureArchive::Dds},
        {TextureType::Texture2D, 0x02, TextureArchive::Dds},
        {TextureType::Texture2D, 0x05, TextureArchive::Ktx},
        {TextureType::TextureCube, 0x04, TextureArchive::Ktx},
        {TextureType::Texture2D, 0x20, TextureArchive::Raw},
        {TextureType::Texture2D, 0xB8, TextureArchive::Raw},
        {TextureType::TextureSprite, 0x20, TextureArchive::Sprite},
        {TextureType::TextureSprite, 0x02, TextureArchive::Dds},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectTextureArchive(c.type, c.flags), c.archive) << c.flags;
}

// A device key holds the id in bits 0 to 31, the bool in bit 32, the type from bit 33 and the
// flags from bit 40. Bit 33 stands for Texture2D in a device key but for TextureCube in a data
// key, so the two kinds of key are not interchangeable.
TEST(TextureSourceFlagsTest, CacheKeysKeepTypeVolumeAndFlagsApart)
{
    uint64_t base = TextureManager::DeviceTextureKey(TextureType::Texture2D, 7, 0x20, false);
    EXPECT_EQ(base, 7u | (1ull << 33) | (0x20ull << 40));
    EXPECT_EQ(TextureManager::DeviceTextureKey(TextureType::TextureSprite, 7, 0x20, true),
              7u | (1ull << 35) | (1ull << 32) | (0x20ull << 40));
    // A negative id must be cut to 32 bits before it is widened. Sign extension would set all the
    // upper bits and wipe out the type and flags.
    EXPECT_EQ(TextureManager::DataKey(TextureType::TextureCube, -1, 0x81), 0xFFFFFFFFull | (1ull << 33) | (0x81ull << 40));
    EXPECT_NE(base, TextureManager::DeviceTextureKey(TextureType::TextureCube, 7, 0x20, false));
    EXPECT_NE(base, TextureManager::DeviceTextureKey(TextureType::Texture2D, 7, 0xA0, false));
}

// Option 2 gives 32 on every device listed. Otherwise s3tc gives 2, even when etc2 is there too,
// etc2 alone gives 4, and neither gives 32. The second value is the first with 0x80 added, as in
// 32 + 128 = 160.
TEST(TextureSourceFlagsTest, BindFlagsFollowDeviceAndTextureOption)
{
    struct Case {
        bool s3tc;
        bool etc2;
        int32_t option;
        uint32_t colour;
        uint32_t second;
    } cases[] = {
        {true, false, 2, 32, 160},  {true, false, 1, 2, 130},  {true, true, 0, 2, 130},
        {false, true, 2, 32, 160},  {false, true, 0, 4, 132},  {false, false, 0, 32, 160},
        {false, false, 2, 32, 160},
    };
    for (const Case& c : cases) {
        // Starts at zero, which no case expects, so an element that BindFlags leaves unwritten
        // fails.
        uint32_t flags[2] {};
        TextureManager::BindFlags(flags, c.s3tc, c.etc2, c.option);
        EXPECT_EQ(flags[0], c.colour) << c.s3tc << c.etc2 << c.option;
        EXPECT_EQ(flags[1], c.second) << c.s3tc << c.etc2 << c.option;
    }
}

} // namespace
} // namespace hvn::test

namespace hvn::test {
namespace {

// A KTX image whose one level holds no bytes: nothing to keep, and no copy into a buffer that
// was never allocated.
TEST(TextureGroupFileTest, KtxLevelOfNoBytesKeepsNothing)
{
    // A 64-byte KTX header followed by the 4-byte size of the single level, which stays 0.
    std::vector<uint8_t> image(68, 0);
    image[56] = 1; // numberOfMipmapLevels, little-endian
    image[36] = 4; // pixelWidth
    // The image length is the last four bytes of this header, high byte first. Writing only the
    // low byte works because 68 is below 256.
    std::vector<uint8_t> group { 1, 0, 0, 0, uint8_t(image.size()) };
    group.insert(group.end(), image.begin(), image.end());
    TextureData out;
    ASSERT_TRUE(TextureGroupFile::ParseKtx(out, group.data(), group.size()));
    EXPECT_EQ(out.byteSize, 0u);
    EXPECT_EQ(out.mipCount, 1u);
    EXPECT_EQ(out.width, 4u);
}

} // namespace
} // namespace hvn::test
