#include "textures/images/SpriteFile.h"

#include "textures/ImageFixtures.h"
#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

using test::ExpectedImage;

void ExpectImage(const DecodedImage& image, const ExpectedImage& expected)
{
    EXPECT_EQ(image.Width(), expected.width);
    EXPECT_EQ(image.Height(), expected.height);
    EXPECT_EQ(std::vector<int32_t>(image.Margins().begin(), image.Margins().end()), expected.margins);
    ASSERT_EQ(image.PixelBytes(), expected.pixels.size());
    EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), image.Pixels()));
}

// Decodes from a buffer of exactly the file's size, so a read past the end is an overflow that
// the address sanitizer reports.
bool Decode(DecodedImageList& out, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> exact(bytes);
    PacketBuffer file = PacketBuffer::View(exact.data(), exact.size());
    return SpriteFile::Decode(out, file);
}

// A list holding three images of different sizes, to see whether a decode touched it.
void Prefill(DecodedImageList& list)
{
    list.Resize(3);
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(list[size_t(i)].Allocate(i + 1, 1));
}

TEST(SpriteFile, EveryFixtureDecodesToItsPicturesOrFails)
{
    std::vector<test::FixtureLine> fixtures = test::ReadManifest("sprites.txt");
    ASSERT_GE(fixtures.size(), 20u);
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        DecodedImageList list;
        Prefill(list);
        bool decoded = Decode(list, test::ReadFixture(fixture.name + ".sprite"));
        EXPECT_EQ(decoded, fixture.ok);
        if (!fixture.ok)
            continue;
        if (fixture.frames < 0) {
            // Decoded to nothing: the list is as it was.
            ASSERT_EQ(list.Size(), 3u);
            for (int32_t i = 0; i < 3; ++i)
                EXPECT_EQ(list[size_t(i)].Width(), i + 1);
            continue;
        }
        std::vector<ExpectedImage> expected = test::ReadExpected(fixture.name + ".pam");
        ASSERT_EQ(list.Size(), size_t(fixture.frames));
        ASSERT_EQ(expected.size(), size_t(fixture.frames));
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectImage(list[i], expected[i]);
        }
    }
}

TEST(SpriteFile, FilesThatCannotHoldTheirTablesLeaveTheListAlone)
{
    for (const char* name : {"one_byte", "tables_before_start", "count_32767", "palette_outside",
                             "huge_truecolour", "truecolour_cut"}) {
        SCOPED_TRACE(name);
        DecodedImageList list;
        Prefill(list);
        EXPECT_FALSE(Decode(list, test::ReadFixture(std::string(name) + ".sprite")));
        ASSERT_EQ(list.Size(), 3u);
        EXPECT_EQ(list[2].Width(), 3);
    }
}

TEST(SpriteFile, ARedecodedListShrinksToTheNewFrameCount)
{
    DecodedImageList list;
    ASSERT_TRUE(Decode(list, test::ReadFixture("five.sprite")));
    ASSERT_EQ(list.Size(), 5u);
    ASSERT_TRUE(Decode(list, test::ReadFixture("two.sprite")));
    std::vector<ExpectedImage> expected = test::ReadExpected("two.pam");
    ASSERT_EQ(list.Size(), 2u);
    ExpectImage(list[0], expected[0]);
    ExpectImage(list[1], expected[1]);
}

TEST(SpriteFile, FirstFrameOnlyWithItsMargins)
{
    DecodedImage image;
    std::vector<uint8_t> bytes = test::ReadFixture("sheet3.sprite");
    PacketBuffer file = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_TRUE(SpriteFile::DecodeFirstFrame(image, file));
    ExpectImage(image, test::ReadExpected("sheet3.pam")[0]);

    // Files without frames leave the image as it was, whatever their flag.
    for (const char* name : {"version1", "one_byte", "empty7"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> other = test::ReadFixture(std::string(name) + ".sprite");
        PacketBuffer otherFile = PacketBuffer::View(other.data(), other.size());
        (void)SpriteFile::DecodeFirstFrame(image, otherFile);
        ExpectImage(image, test::ReadExpected("sheet3.pam")[0]);
    }
}

TEST(SpriteFile, EveryCutOfAGoodFileIsReadWithinItsBytes)
{
    // Cutting the file moves the trailer into the tables or the pixels: whatever the cut file
    // says, the decoder must stay inside it (the address sanitizer watches the exact buffers).
    for (const char* name : {"sheet3", "truecolour_alpha", "zero_width"}) {
        std::vector<uint8_t> bytes = test::ReadFixture(std::string(name) + ".sprite");
        for (size_t length = 0; length < bytes.size(); ++length) {
            DecodedImageList list;
            bool decoded = Decode(list, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length)));
            if (length < 2) {
                EXPECT_FALSE(decoded) << name << " cut to " << length;
            }
        }
    }
}

} // namespace
} // namespace hvn
