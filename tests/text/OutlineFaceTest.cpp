// Outline fonts through FreeType: DejaVuSans at 13 and 20 pixels (with kerning) and
// DejaVuSansMono (without) against the builder's tables and composed image, the shelf layout, and
// font files that are missing or not fonts.
#include "FontFixtures.h"

#include "support/CountingReportHook.h"
#include "text/FontFace.h"
#include "text/FreeTypeLibrary.h"
#include "text/OutlineFace.h"
#include "textures/images/DecodedImage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hvn::test {
namespace {

SharedPtr<FontFace> OpenFixtureFont(int32_t id, const std::vector<DataBlockRef>& files)
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    const std::vector<uint8_t> file = ReadFontFixture("archive58/" + std::to_string(id) + ".bin");
    EXPECT_EQ(face->Decode(file.data(), file.size(), id), FontFace::DecodeResult::Decoded);
    EXPECT_TRUE(OpenOutlineFace(*face, files));
    return face;
}

TEST(OutlineFace, DejaVuFacesMatchTheBuilder)
{
    const std::vector<DataBlockRef> files = FixtureFontFiles();
    for (int32_t id : { 10, 11, 12 }) {
        SCOPED_TRACE("font " + std::to_string(id));
        SharedPtr<FontFace> face = OpenFixtureFont(id, files);
        const Json::Value expected = ExpectedFont(id);
        ExpectFaceMatches(*face, expected);
        ASSERT_TRUE(face->outline);
        EXPECT_EQ(face->outline->fontFileId, face->imageId);
        EXPECT_EQ(face->outline->layoutPixelSize, face->pixelSize);
    }
    // The sans face kerns (its legacy table), the mono face has no table at all.
    EXPECT_TRUE(OpenFixtureFont(10, files)->Kerning() != nullptr);
    EXPECT_EQ(OpenFixtureFont(12, files)->Kerning(), nullptr);
}

TEST(OutlineFace, UndefinedBytesTakeTheQuestionMark)
{
    SharedPtr<FontFace> face = OpenFixtureFont(11, FixtureFontFiles());
    for (uint8_t b : { 0x00, 0x81, 0x8D, 0x8F, 0x90, 0x9D })
        EXPECT_EQ(face->metrics[b], face->metrics['?']) << int(b);
    // Boxes above the baseline have negative offsets.
    EXPECT_LT(face->metrics['A'].yOffset, 0);
}

TEST(OutlineFace, RenderedImageEqualsTheBuilderComposite)
{
    const std::vector<DataBlockRef> files = FixtureFontFiles();
    for (int32_t id : { 10, 11, 12 }) {
        SharedPtr<FontFace> face = OpenFixtureFont(id, files);
        DecodedImage image;
        ASSERT_TRUE(RenderOutlineImage(*face, image));
        const std::vector<uint8_t> expected = ReadFontFixture("expected/" + std::to_string(id) + ".rgba");
        ASSERT_EQ(image.PixelBytes(), expected.size()) << "font " << id;
        EXPECT_EQ(std::memcmp(image.Pixels(), expected.data(), expected.size()), 0) << "font " << id;
    }
}

// Glyphs 7 pixels wide: 44 fit the first row (x reaches 398), the 45th starts the second.
TEST(OutlineFace, ShelfLayoutWrapsAtFourHundredPixels)
{
    std::array<std::array<uint16_t, 2>, kGlyphCount> sizes {};
    for (auto& size : sizes)
        size = { 7, 9 };
    sizes[100] = { 0, 0 };
    std::array<GlyphPlacement, kGlyphCount> placements {};
    uint16_t width = 0;
    uint16_t height = 0;
    LayoutGlyphShelves(sizes, placements, width, height);
    EXPECT_EQ(placements[0], (GlyphPlacement { 2, 2, 7, 9 }));
    EXPECT_EQ(placements[43], (GlyphPlacement { 389, 2, 7, 9 }));
    EXPECT_EQ(placements[44], (GlyphPlacement { 2, 13, 7, 9 }));
    // An empty glyph still takes its place and moves x on by the gap.
    EXPECT_EQ(placements[100], (GlyphPlacement { 2 + 12 * 9, 24, 0, 0 }));
    EXPECT_EQ(placements[101].x, 2 + 12 * 9 + 2);
    // The row holding the empty glyph has room for a 45th 7-pixel glyph: x reaches exactly 400.
    EXPECT_EQ(placements[132], (GlyphPlacement { 391, 24, 7, 9 }));
    EXPECT_EQ(placements[133].y, 35);
    EXPECT_EQ(width, 400);
    // Rows of 11 from y = 2; 256 glyphs, one of them empty, need six rows.
    EXPECT_EQ(placements[255].y, 2 + 5 * 11);
    EXPECT_EQ(height, 2 + 5 * 11 + 11 + 2);
}

TEST(OutlineFace, MissingOrBrokenFontFilesGiveNoGlyphs)
{
    kiln_test::CountingReportHook reports;
    std::vector<DataBlockRef> files = FixtureFontFiles();
    files.push_back(MakeSharedBlock(ReadFontFixture("archive58/1.bin")));  // not a font
    files.push_back(DataBlockRef());
    for (uint8_t fileId : { 2, 3, 9 }) {
        FontFace face;
        const uint8_t metric[] = { 2, 0, 0, 0, fileId, 13 };
        ASSERT_EQ(face.Decode(metric, sizeof metric, 20), FontFace::DecodeResult::Decoded);
        EXPECT_FALSE(OpenOutlineFace(face, files));
        EXPECT_FALSE(face.outline);
        EXPECT_EQ(face.metrics['A'], GlyphMetrics {});
        DecodedImage image;
        EXPECT_TRUE(RenderOutlineImage(face, image));
        EXPECT_EQ(image.PixelBytes(), 0u);
    }
    EXPECT_EQ(reports.reports, 3);
}

// A replacement whose FreeType initialisation fails answers empty but stays installed without a
// handle: faces are not opened on it (nor on a library initialised behind its back) until a
// replacement succeeds.
TEST(OutlineFace, AFailedLibraryReplacementKeepsItsHolderAndOpensNoFace)
{
    kiln_test::CountingReportHook reports;
    const std::vector<DataBlockRef> files = FixtureFontFiles();
    const std::vector<uint8_t> metric = ReadFontFixture("archive58/10.bin");
    auto open = [&] {
        FontFace face;
        EXPECT_EQ(face.Decode(metric.data(), metric.size(), 10), FontFace::DecodeResult::Decoded);
        const bool opened = OpenOutlineFace(face, files);
        EXPECT_EQ(opened, bool(face.outline));
        return opened;
    };

    const FreeTypeLibrary::InitFunction refuse = [](FT_LibraryRec_** library) {
        *library = nullptr;
        return 1;
    };
    EXPECT_FALSE(FreeTypeLibrary::Replace(refuse));
    EXPECT_EQ(reports.reports, 1);
    const SharedPtr<FreeTypeLibrary> held = FreeTypeLibrary::Shared();
    ASSERT_TRUE(held) << "the holder stays installed";
    EXPECT_EQ(held->Handle(), nullptr);
    EXPECT_FALSE(open());

    const SharedPtr<FreeTypeLibrary> replaced = FreeTypeLibrary::Replace();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->Handle(), nullptr);
    EXPECT_EQ(FreeTypeLibrary::Shared().Get(), replaced.Get());
    EXPECT_TRUE(open());
    EXPECT_EQ(reports.reports, 1);
}

} // namespace
} // namespace hvn::test
