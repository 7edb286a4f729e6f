// Metric files of every version decoded into faces: the builder's bitmap fonts (with and without
// edge profiles, scale 1 and 2) and outline font files, then files cut short, of an unknown
// version or with a scale of 0.
#include "FontFixtures.h"

#include "support/CountingReportHook.h"
#include "text/FontFace.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn::test {
namespace {

FontFace::DecodeResult DecodeInto(FontFace& face, const std::vector<uint8_t>& bytes, int32_t id)
{
    return face.Decode(bytes.data(), bytes.size(), id);
}

TEST(FontFace, BuilderBitmapFontsDecodeToItsTables)
{
    for (int32_t id : { 0, 1, 2, 3 }) {
        SCOPED_TRACE("font " + std::to_string(id));
        FontFace face;
        ASSERT_EQ(DecodeInto(face, ReadFontFixture("archive58/" + std::to_string(id) + ".bin"), id),
                  FontFace::DecodeResult::Decoded);
        EXPECT_EQ(face.fontId, id);
        ExpectFaceMatches(face, ExpectedFont(id));
    }
}

TEST(FontFace, ScaleDividesTheMetricsButNotThePlacements)
{
    FontFace full;
    FontFace halved;
    // Font 2 is font 1's glyphs at scale 2 (with profiles; version 0 draws its own sprite id).
    ASSERT_EQ(DecodeInto(full, ReadFontFixture("archive58/1.bin"), 1), FontFace::DecodeResult::Decoded);
    ASSERT_EQ(DecodeInto(halved, ReadFontFixture("archive58/2.bin"), 2), FontFace::DecodeResult::Decoded);
    EXPECT_EQ(halved.imageId, 2);
    EXPECT_EQ(full.imageId, 100);
    for (int32_t b = 0; b < kGlyphCount; ++b) {
        EXPECT_EQ(halved.metrics[b].width, full.metrics[b].width / 2);
        EXPECT_EQ(halved.metrics[b].advance, halved.metrics[b].width);
        EXPECT_EQ(halved.placements[b], full.placements[b]);
        EXPECT_EQ(halved.Kerning()->At(uint8_t(b), 'A'), full.Kerning()->At(uint8_t(b), 'A') / 2);
    }
    EXPECT_EQ(halved.imageWidth, full.imageWidth);
    // The space's row and column hold no kerning.
    for (int32_t b = 0; b < kGlyphCount; ++b) {
        EXPECT_EQ(full.Kerning()->At(32, uint8_t(b)), 0);
        EXPECT_EQ(full.Kerning()->At(uint8_t(b), 32), 0);
    }
}

// Two glyphs whose boxes share no row get minus the smaller width; a shared row takes the gap
// of the facing profiles.
TEST(FontFace, KerningFromProfilesOfASmallFont)
{
    std::vector<uint8_t> file = { 0, 1 };
    std::vector<uint8_t> widths(256, 0), heights(256, 0), offsets(256, 0);
    widths['a'] = 4, heights['a'] = 2, offsets['a'] = 0;
    widths['b'] = 6, heights['b'] = 2, offsets['b'] = 1;
    widths['c'] = 3, heights['c'] = 1, offsets['c'] = 5;
    widths[32] = 3, heights[32] = 7, offsets[32] = 2;
    for (const auto* column : { &widths, &heights, &offsets })
        file.insert(file.end(), column->begin(), column->end());
    file.insert(file.end(), { 0, 40, 0, 20 });
    file.insert(file.end(), 1024, 0);
    // Left profiles (delta coded): a {1, 0}, b {2, 3}, c {0}, space 7 rows of 0.
    std::vector<uint8_t> left;
    for (int32_t c = 0; c < 256; ++c) {
        if (c == 'a')
            left.insert(left.end(), { 1, uint8_t(-1) });
        else if (c == 'b')
            left.insert(left.end(), { 2, 1 });
        else
            left.insert(left.end(), heights[size_t(c)], 0);
    }
    // Right profiles: a {0, 2}, b {1, 1}, c {1}.
    std::vector<uint8_t> right;
    for (int32_t c = 0; c < 256; ++c) {
        if (c == 'a')
            right.insert(right.end(), { 0, 2 });
        else if (c == 'b')
            right.insert(right.end(), { 1, 0 });
        else if (c == 'c')
            right.push_back(1);
        else
            right.insert(right.end(), heights[size_t(c)], 0);
    }
    file.insert(file.end(), left.begin(), left.end());
    file.insert(file.end(), right.begin(), right.end());
    file.insert(file.end(), { 0, 0, 5, 2, 1 });
    FontFace face;
    ASSERT_EQ(DecodeInto(face, file, 9), FontFace::DecodeResult::Decoded);
    const KerningTable& k = *face.Kerning();
    // a then b share row 1: a's right profile there is 2, b's left at its row 0 is 2.
    EXPECT_EQ(k.At('a', 'b'), -4);
    // b then a share row 1: b's right 1 + a's left 0.
    EXPECT_EQ(k.At('b', 'a'), -1);
    // a and c share no row: minus the smaller width.
    EXPECT_EQ(k.At('a', 'c'), -3);
    EXPECT_EQ(k.At('a', 32), 0);
    EXPECT_EQ(face.lineHeight, 9);
    EXPECT_EQ(face.placements['b'], (GlyphPlacement { 0, 0, 6, 2 }));
}

TEST(FontFace, OutlineFileNamesItsFontFileAndSize)
{
    FontFace face;
    ASSERT_EQ(DecodeInto(face, { 2, 0, 0, 1, 4, 20 }, 11), FontFace::DecodeResult::Decoded);
    EXPECT_EQ(face.version, 2);
    EXPECT_EQ(face.imageId, 260);
    EXPECT_EQ(face.pixelSize, 20);
    EXPECT_EQ(face.lineHeight, 0);
    EXPECT_EQ(face.metrics['A'], GlyphMetrics {});
}

// A file cut at any length is never read past its end and keeps what came before the cut;
// the whole file decodes.
TEST(FontFace, FilesCutAtEveryLengthKeepWhatCameBefore)
{
    kiln_test::CountingReportHook reports;
    for (int32_t id : { 1, 3, 10 }) {
        const std::vector<uint8_t> whole = ReadFontFixture("archive58/" + std::to_string(id) + ".bin");
        const size_t widthsEnd = id == 1 || id == 3 ? 6 + 256 : whole.size();
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            // An exact-size copy, so that AddressSanitizer sees any read past the cut.
            std::vector<uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
            FontFace face;
            ASSERT_EQ(DecodeInto(face, part, id), FontFace::DecodeResult::Truncated) << "cut " << cut;
            // Unscaled: the cut comes before the scale byte.
            EXPECT_EQ(face.metrics['W'].width, cut >= widthsEnd ? whole[6 + 'W'] : 0) << "cut " << cut;
            // The kerning table comes only with the whole of both profile blocks.
            if (id == 1) {
                EXPECT_EQ(face.Kerning() != nullptr, cut >= whole.size() - 5) << "cut " << cut;
            }
        }
    }
    EXPECT_GT(reports.reports, 0);
}

TEST(FontFace, UnknownVersionAndZeroScale)
{
    kiln_test::CountingReportHook reports;
    std::vector<uint8_t> file = ReadFontFixture("archive58/0.bin");
    FontFace reference;
    ASSERT_EQ(DecodeInto(reference, file, 0), FontFace::DecodeResult::Decoded);

    file.back() = 0;
    FontFace unscaled;
    EXPECT_EQ(DecodeInto(unscaled, file, 0), FontFace::DecodeResult::ZeroScale);
    EXPECT_EQ(unscaled.metrics, reference.metrics);
    EXPECT_EQ(unscaled.lineHeight, reference.lineHeight);

    file[0] = 7;
    FontFace unknown;
    EXPECT_EQ(DecodeInto(unknown, file, 0), FontFace::DecodeResult::UnknownVersion);
    EXPECT_EQ(unknown.version, 7);
    EXPECT_EQ(unknown.imageId, -1);
    for (const GlyphMetrics& glyph : unknown.metrics)
        EXPECT_EQ(glyph, GlyphMetrics {});
    EXPECT_EQ(reports.reports, 2);
}

TEST(FontFace, SixtyFifthLiveFaceComesFromTheHeap)
{
    const int32_t before = FontFace::PooledCount();
    std::vector<SharedPtr<FontFace>> faces;
    for (int32_t i = before; i < FontFace::kPoolCapacity; ++i)
        faces.push_back(FontFace::MakeShared());
    EXPECT_EQ(FontFace::PooledCount(), FontFace::kPoolCapacity);
    SharedPtr<FontFace> extra = FontFace::MakeShared();
    ASSERT_TRUE(extra);
    EXPECT_EQ(FontFace::PooledCount(), FontFace::kPoolCapacity);
    extra = SharedPtr<FontFace>();
    EXPECT_EQ(FontFace::PooledCount(), FontFace::kPoolCapacity);
    faces.pop_back();
    EXPECT_EQ(FontFace::PooledCount(), FontFace::kPoolCapacity - 1);
}

} // namespace
} // namespace hvn::test
