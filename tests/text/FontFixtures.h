/*
 * Fixture paths are resolved against the directory compiled in as KILN_FONT_FIXTURES, and a
 * decoded face is held against a JSON description of the same font. A test reads a metric file,
 * decodes it into a face, then passes that face and the JSON of the same id to the comparison. The
 * helpers record failures through gtest themselves, and a file that does not open leaves the
 * caller with an empty value rather than ending the test.
 */
#pragma once
// The font builder's output (tools/font_fixtures.py): metric files, font files, sprites and the
// tables a correct loader must produce, with helpers comparing a face against them.

#include "archive/DataBlock.h"
#include "text/FontFace.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn::test {

inline std::string FontFixturePath(const std::string& relative)
{
    return std::string(KILN_FONT_FIXTURES) + "/" + relative;
}

inline std::vector<uint8_t> ReadFontFixture(const std::string& relative)
{
    std::ifstream in(FontFixturePath(relative), std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline Json::Value ExpectedFont(int32_t fontId)
{
    std::ifstream in(FontFixturePath("expected/" + std::to_string(fontId) + ".json"));
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // A failed parse does not stop the caller: members missing from the returned value read as 0,
    // so the comparisons that follow fail on numbers as well.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

// The font files of archive 59 by group id, as the loader keeps them.
inline std::vector<DataBlockRef> FixtureFontFiles()
{
    std::vector<DataBlockRef> files;
    // Pushed in ascending order so that the index in the vector equals the group id.
    for (int32_t g = 0; g < 2; ++g)
        files.push_back(MakeSharedBlock(ReadFontFixture("archive59/" + std::to_string(g) + ".bin")));
    return files;
}

// Every table of the face equals the builder's; kerning only when `withKerning`.
inline void ExpectFaceMatches(const FontFace& face, const Json::Value& expected, bool withKerning = true)
{
    EXPECT_EQ(face.version, expected["version"].asInt());
    EXPECT_EQ(face.imageId, expected["imageId"].asInt());
    EXPECT_EQ(face.pixelSize, expected["pixelSize"].asInt());
    EXPECT_EQ(face.imageWidth, expected["imageWidth"].asInt());
    EXPECT_EQ(face.imageHeight, expected["imageHeight"].asInt());
    EXPECT_EQ(face.lineHeight, expected["lineHeight"].asInt());
    EXPECT_EQ(face.topExtent, expected["topExtent"].asInt());
    EXPECT_EQ(face.bottomExtent, expected["bottomExtent"].asInt());
    EXPECT_EQ(face.auxMetric1, expected["auxMetric1"].asInt());
    EXPECT_EQ(face.auxMetric2, expected["auxMetric2"].asInt());
    // Counted per table, so a wholly wrong table reports its first five glyphs by number and then
    // the full count of faults.
    int32_t metricFaults = 0;
    int32_t placementFaults = 0;
    for (Json::ArrayIndex b = 0; b < 256; ++b) {
        const Json::Value& m = expected["metrics"][b];
        // The JSON numbers are ints, and brace initialisation rejects narrowing, hence the
        // explicit casts to the field types.
        const GlyphMetrics want { uint8_t(m[0].asInt()), uint8_t(m[1].asInt()), uint8_t(m[2].asInt()),
                                  int8_t(m[3].asInt()), int8_t(m[4].asInt()) };
        if (!(face.metrics[b] == want) && metricFaults++ < 5)
            ADD_FAILURE() << "metrics of glyph " << b;
        const Json::Value& p = expected["placements"][b];
        const GlyphPlacement place { uint16_t(p[0].asInt()), uint16_t(p[1].asInt()), uint16_t(p[2].asInt()),
                                     uint16_t(p[3].asInt()) };
        if (!(face.placements[b] == place) && placementFaults++ < 5)
            ADD_FAILURE() << "placement of glyph " << b;
    }
    EXPECT_EQ(metricFaults, 0);
    EXPECT_EQ(placementFaults, 0);
    if (!withKerning)
        return;
    const Json::Value& kerning = expected["kerning"];
    // Both must have kerning or both lack it. The assertion leaves this function on a mismatch,
    // which keeps the loop below from using a null table, but the calling test goes on.
    ASSERT_EQ(face.Kerning() != nullptr, !kerning.isNull());
    if (kerning.isNull())
        return;
    int32_t kerningFaults = 0;
    // The index packs a pair with the first glyph in the high byte: 16706 is 65 * 256 + 66, the
    // pair 'A', 'B'.
    for (Json::ArrayIndex i = 0; i < 65536; ++i)
        if (face.Kerning()->At(uint8_t(i >> 8), uint8_t(i)) != kerning[i].asInt() && kerningFaults++ < 5)
            ADD_FAILURE() << "kerning of pair " << (i >> 8) << ", " << (i & 255);
    EXPECT_EQ(kerningFaults, 0);
}

} // namespace hvn::test
