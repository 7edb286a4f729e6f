/*
 * Decodes PNG fixtures and compares size, margins and pixels with stored expected pictures. One
 * test walks the manifest, including files that must fail, one compares interlaced files with
 * their plain twins, and one starts decoding at a non-zero buffer position. The first two go
 * through a helper that hands over a copy of just the file's bytes, while the last calls the
 * decoder directly because it has to move the position first.
 */
#include "textures/images/PngImage.h"

#include "textures/ImageFixtures.h"
#include "archive/PngDecode.h"
#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

bool Decode(DecodedImage& image, const std::vector<uint8_t>& bytes)
{
    // The copy's storage is sized to the file, without spare capacity a caller's vector might
    // carry, so an address sanitizer can notice a read past the end.
    std::vector<uint8_t> exact(bytes);
    PacketBuffer data = PacketBuffer::View(exact.data(), exact.size());
    return DecodePng(image, data);
}

std::vector<int32_t> PngMargins(const DecodedImage& image)
{
    return std::vector<int32_t>(image.Margins().begin(), image.Margins().end());
}

TEST(DecodePng, EveryFixtureDecodesToItsPictureOrFailsEmpty)
{
    std::vector<test::FixtureLine> fixtures = test::ReadManifest("pngs.txt");
    ASSERT_GE(fixtures.size(), 30u);
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        DecodedImage image;
        // A previous picture with margins must not survive a failure.
        ASSERT_TRUE(image.Allocate(3, 3));
        image.SetMargins(1, 2, 3, 4);
        std::vector<uint8_t> bytes = test::ReadFixture(fixture.name + ".png");
        // The capture has to be collected before the ASSERT below: a failing ASSERT returns from
        // the test, and googletest allows only one active stderr capture.
        testing::internal::CaptureStderr();
        bool decoded = Decode(image, bytes);
        std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_EQ(decoded, fixture.ok);
        // Zeros are expected after success as well as failure, so the margins 1, 2, 3, 4 must be
        // gone either way.
        EXPECT_EQ(PngMargins(image), (std::vector<int32_t> {0, 0, 0, 0}));
        if (!fixture.ok) {
            EXPECT_EQ(image.Width(), 0);
            EXPECT_EQ(image.Height(), 0);
            EXPECT_EQ(image.PixelBytes(), 0u);
            // libpng's default error handler prints this prefix.
            EXPECT_NE(errors.find("libpng error: "), std::string::npos) << errors;
            continue;
        }
        EXPECT_EQ(errors, "");
        test::ExpectedImage expected = test::ReadExpected(fixture.name + ".pam").at(0);
        ASSERT_EQ(image.Width(), expected.width);
        ASSERT_EQ(image.Height(), expected.height);
        // Must come before std::equal, which reads this many bytes from Pixels() without knowing
        // where they end.
        ASSERT_EQ(image.PixelBytes(), expected.pixels.size());
        EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), image.Pixels()));

        // The archive's texture sets and the window icon use the same decoder.
        RgbaImage rgba;
        ASSERT_TRUE(DecodePngRgba(bytes, rgba));
        EXPECT_EQ(rgba.pixels, expected.pixels);
    }
}

TEST(DecodePng, InterlacedFilesEqualTheirTwins)
{
    int32_t pairs = 0;
    for (const auto& fixture : test::ReadManifest("pngs.txt")) {
        const std::string suffix = "_interlaced";
        // The size test runs first because the unsigned subtraction would wrap for shorter names;
        // "<=" also skips a bare suffix, which would leave no twin name.
        if (fixture.name.size() <= suffix.size() || fixture.name.compare(fixture.name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        SCOPED_TRACE(fixture.name);
        DecodedImage interlaced;
        DecodedImage plain;
        ASSERT_TRUE(Decode(interlaced, test::ReadFixture(fixture.name + ".png")));
        ASSERT_TRUE(Decode(plain, test::ReadFixture(fixture.name.substr(0, fixture.name.size() - suffix.size()) + ".png")));
        ASSERT_EQ(interlaced.PixelBytes(), plain.PixelBytes());
        EXPECT_TRUE(std::equal(plain.Pixels(), plain.Pixels() + plain.PixelBytes(), interlaced.Pixels()));
        ++pairs;
    }
    // Keeps the test from passing when the manifest yields few or no pairs.
    EXPECT_GE(pairs, 12);
}

TEST(DecodePng, ReadsFromTheBuffersPosition)
{
    std::vector<uint8_t> bytes = {0xDE, 0xAD, 0xBE};
    std::vector<uint8_t> png = test::ReadFixture("rgba8.png");
    bytes.insert(bytes.end(), png.begin(), png.end());
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    // Offset 3 is the first PNG byte; starting at 0 would meet 0xDE instead of the signature.
    data.SetPosition(3);
    DecodedImage image;
    ASSERT_TRUE(DecodePng(image, data));
    test::ExpectedImage expected = test::ReadExpected("rgba8.pam").at(0);
    ASSERT_EQ(image.PixelBytes(), expected.pixels.size());
    EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), image.Pixels()));
}

} // namespace
} // namespace hvn
