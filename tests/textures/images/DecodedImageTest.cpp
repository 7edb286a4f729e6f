/*
 * Checks DecodedImage, a buffer of four-byte pixels with four margins: its allocation, its copies
 * and moves, and the two functions that build a larger image from a source. Those tests allocate a
 * source, write pixels with Put, run CopyWithOutline or PadBorder into a second image, and read
 * the result with At. Allocation has to come first, since Put writes straight into the rows. Every
 * test makes its own images, so the order of the tests does not matter.
 */
#include "textures/images/DecodedImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using Pixel = std::vector<uint8_t>;

// Copies the pixel into a vector, which gtest can compare and print as a whole. Nothing checks the
// range here, so x and y must lie inside the image.
Pixel At(const DecodedImage& image, int32_t x, int32_t y)
{
    const uint8_t* p = image.Row(y) + size_t(x) * 4;
    return Pixel(p, p + 4);
}

// The value must hold at least four bytes, because memcpy reads four whatever its length.
void Put(DecodedImage& image, int32_t x, int32_t y, Pixel value)
{
    std::memcpy(image.Row(y) + size_t(x) * 4, value.data(), 4);
}

// A copy as a plain vector, so that the empty margins of a new image and the four of an allocated
// one compare in the same way.
std::vector<int32_t> Margins(const DecodedImage& image)
{
    return std::vector<int32_t>(image.Margins().begin(), image.Margins().end());
}

TEST(DecodedImage, AllocateSizesZeroesAndResetsMargins)
{
    DecodedImage image;
    EXPECT_TRUE(Margins(image).empty());

    // A side of 0 is a valid size: the other side is kept and there are no pixel bytes.
    ASSERT_TRUE(image.Allocate(0, 5));
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 5);
    EXPECT_EQ(image.PixelBytes(), 0u);
    EXPECT_EQ(Margins(image), (std::vector<int32_t> {0, 0, 0, 0}));

    ASSERT_TRUE(image.Allocate(3, 2));
    image.SetMargins(1, 2, -3, 4);
    // Dirties all 24 bytes of the 3 x 2 image. The 2 x 2 image that follows needs only 16, so
    // reusing the old buffer without clearing it would show up as 0xAB.
    std::memset(image.Pixels(), 0xAB, image.PixelBytes());
    ASSERT_TRUE(image.Allocate(2, 2));
    EXPECT_EQ(image.PixelBytes(), 16u);
    EXPECT_EQ(Margins(image), (std::vector<int32_t> {0, 0, 0, 0}));
    for (size_t i = 0; i < image.PixelBytes(); ++i)
        ASSERT_EQ(image.Pixels()[i], 0);
}

// The limit of 16384 applies to each side by itself and is inclusive; negative sides are refused
// as well.
TEST(DecodedImage, AllocateRefusesSidesOutOfRange)
{
    const struct {
        int32_t width;
        int32_t height;
        bool ok;
    } cases[] = {
        {16384, 1,     true},
        {1,     16384, true},
        {16385, 1,     false},
        {1,     16385, false},
        {65535, 65535, false}, // a sprite frame's largest sizes: 17 GB in 32-bit arithmetic's reach
        {-1,    4,     false},
        {4,     -1,    false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << " x " << test.height);
        DecodedImage image;
        // Starts from an image with content, so the refused cases prove that a failed Allocate
        // empties the image and zeroes its margins instead of keeping the old picture.
        ASSERT_TRUE(image.Allocate(2, 2));
        image.SetMargins(5, 5, 5, 5);
        EXPECT_EQ(image.Allocate(test.width, test.height), test.ok);
        if (test.ok) {
            EXPECT_EQ(image.PixelBytes(), size_t(test.width) * size_t(test.height) * 4);
        } else {
            EXPECT_EQ(image.Width(), 0);
            EXPECT_EQ(image.Height(), 0);
            EXPECT_EQ(image.PixelBytes(), 0u);
            EXPECT_EQ(Margins(image), (std::vector<int32_t> {0, 0, 0, 0}));
        }
    }
}

TEST(DecodedImage, CopiesDuplicateAndMovesTransfer)
{
    DecodedImage source;
    ASSERT_TRUE(source.Allocate(2, 1));
    source.SetMargins(1, 2, 3, 4);
    Put(source, 1, 0, {9, 8, 7, 6});

    DecodedImage copy = source;
    EXPECT_NE(copy.Pixels(), source.Pixels());
    EXPECT_EQ(At(copy, 1, 0), (Pixel {9, 8, 7, 6}));
    EXPECT_EQ(Margins(copy), (std::vector<int32_t> {1, 2, 3, 4}));

    // Taken before the move, because the source has no pixels afterwards. Finding the same address
    // in the target proves that the buffer was handed over and not copied.
    const uint8_t* buffer = source.Pixels();
    DecodedImage moved = std::move(source);
    EXPECT_EQ(moved.Pixels(), buffer);
    EXPECT_EQ(Margins(moved), (std::vector<int32_t> {1, 2, 3, 4}));
    EXPECT_EQ(source.Width(), 0);           // NOLINT: the moved-from state is specified
    EXPECT_EQ(source.PixelBytes(), 0u);     // NOLINT
}

TEST(DecodedImage, OutlineAroundOnePixelColoursItsFourNeighbours)
{
    DecodedImage dot;
    ASSERT_TRUE(dot.Allocate(1, 1));
    dot.SetMargins(7, 0, -1, 2);
    Put(dot, 0, 0, {200, 100, 50, 255});
    DecodedImage out;
    // The colour is packed with red in the top byte and alpha in the lowest, so 0x11223344 becomes
    // the bytes 11, 22, 33, 44.
    DecodedImage::CopyWithOutline(out, dot, 0x11223344);
    ASSERT_EQ(out.Width(), 3);
    ASSERT_EQ(out.Height(), 3);
    // The margins are carried over unchanged, although the image has grown by one pixel on each
    // side.
    EXPECT_EQ(Margins(out), (std::vector<int32_t> {7, 0, -1, 2}));
    const Pixel colour {0x11, 0x22, 0x33, 0x44};
    const Pixel clear {0, 0, 0, 0};
    const Pixel expected[3][3] = {
        {clear,  colour,               clear},
        {colour, {200, 100, 50, 255},  colour},
        {clear,  colour,               clear},
    };
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(At(out, x, y), expected[y][x]) << x << "," << y;
    }

    // A second outline adds a ring outside the first, still one pixel wide.
    DecodedImage twice;
    // Every pixel of the first result moves by (1, 1) here. The first outline has alpha 0x44, so a
    // partly transparent pixel counts as filled and gets an outline of its own.
    DecodedImage::CopyWithOutline(twice, out, 0xFFFFFFFF);
    ASSERT_EQ(twice.Width(), 5);
    EXPECT_EQ(At(twice, 0, 2), (Pixel {255, 255, 255, 255}));
    // This was the clear corner (0, 0) of the first result. It touches outline pixels to its right
    // and below, so it is filled now.
    EXPECT_EQ(At(twice, 1, 1), (Pixel {255, 255, 255, 255}));
    // Its right neighbour (1, 1) is white only because of this pass and was clear in the source.
    // The outline must therefore follow the source's pixels; following freshly written ones would
    // make it spread.
    EXPECT_EQ(At(twice, 0, 1), clear);
    EXPECT_EQ(At(twice, 2, 1), colour);
}

TEST(DecodedImage, OutlineAroundATransparentImageOnlyGrowsIt)
{
    DecodedImage clearImage;
    ASSERT_TRUE(clearImage.Allocate(4, 2));
    Put(clearImage, 2, 1, {90, 90, 90, 0}); // colour without alpha is still transparent
    DecodedImage out;
    DecodedImage::CopyWithOutline(out, clearImage, 0xFF0000FF);
    ASSERT_EQ(out.Width(), 6);
    ASSERT_EQ(out.Height(), 4);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            // The source pixel (2, 1) lands at (3, 2) with its colour bytes intact, and its alpha
            // of 0 draws no outline around it.
            Pixel expected = x == 3 && y == 2 ? Pixel {90, 90, 90, 0} : Pixel {0, 0, 0, 0};
            EXPECT_EQ(At(out, x, y), expected) << x << "," << y;
        }
    }
}

TEST(DecodedImage, PaddingIsTransparentOrRepeatsTheEdges)
{
    DecodedImage source;
    ASSERT_TRUE(source.Allocate(2, 2));
    source.SetMargins(1, 1, 1, 1);
    // Four different pixels show which one each border cell repeats, and the alpha of 128 shows
    // that alpha is repeated along with the colour.
    const Pixel a {1, 1, 1, 255}, b {2, 2, 2, 255}, c {3, 3, 3, 255}, d {4, 4, 4, 128};
    Put(source, 0, 0, a);
    Put(source, 1, 0, b);
    Put(source, 0, 1, c);
    Put(source, 1, 1, d);

    DecodedImage repeated;
    // Each cell equals the source pixel nearest to it: (3, 1) lies over source (2, 0), which is
    // held to (1, 0) and gives b. The corners repeat the corner pixels.
    DecodedImage::PadBorder(repeated, source, DecodedImage::Border::RepeatEdge);
    const Pixel expected[4][4] = {
        {a, a, b, b},
        {a, a, b, b},
        {c, c, d, d},
        {c, c, d, d},
    };
    ASSERT_EQ(repeated.Width(), 4);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(At(repeated, x, y), expected[y][x]) << x << "," << y;
    }
    EXPECT_EQ(Margins(repeated), (std::vector<int32_t> {1, 1, 1, 1}));

    DecodedImage transparent;
    DecodedImage::PadBorder(transparent, source, DecodedImage::Border::Transparent);
    EXPECT_EQ(At(transparent, 0, 0), (Pixel {0, 0, 0, 0}));
    EXPECT_EQ(At(transparent, 3, 1), (Pixel {0, 0, 0, 0}));
    // Source pixel (1, 1) moved by the one-pixel border.
    EXPECT_EQ(At(transparent, 2, 2), d);

    // A single pixel repeated all round is a 3 x 3 image of that one colour.
    DecodedImage one;
    ASSERT_TRUE(one.Allocate(1, 1));
    Put(one, 0, 0, d);
    DecodedImage three;
    DecodedImage::PadBorder(three, one, DecodedImage::Border::RepeatEdge);
    ASSERT_EQ(three.Width(), 3);
    ASSERT_EQ(three.Height(), 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(At(three, x, y), d) << x << "," << y;
    }

    // An image at the side limit cannot grow: the result is empty.
    DecodedImage wide;
    ASSERT_TRUE(wide.Allocate(DecodedImage::kMaxSide, 1));
    // The padded width would be 16384 + 2, above the limit. The target still holds the 4 x 4
    // result from before, so this also shows that a failed call clears it.
    DecodedImage::PadBorder(transparent, wide, DecodedImage::Border::Transparent);
    EXPECT_EQ(transparent.Width(), 0);
    EXPECT_EQ(transparent.PixelBytes(), 0u);
}

} // namespace
} // namespace hvn
