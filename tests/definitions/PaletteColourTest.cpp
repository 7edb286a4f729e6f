// The palette colour conversion: the worked colours, a grid of colours against the independent
// single-precision reference of tools/definition_fixtures.py, and the table lookup.

#include "definitions/PaletteColour.h"
#include "definitions/SurfaceDefinition.h"

#include "GoldenRecords.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// A stand-in table: entry i is i * 3 + 1, so every index reads back a distinct colour.
const uint32_t* CountingTable()
{
    // The table is built once, on the first call, and is never resized afterwards, so the returned
    // pointer stays valid for the whole run. It has 65,536 entries so that high indexes such as
    // magenta's 55204 can be read.
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65536);
        // The largest entry is 65535 * 3 + 1 = 196606, which fits in 24 bits, so the mask alters
        // nothing and the entries stay distinct and non-zero.
        for (uint32_t i = 0; i < t.size(); ++i)
            t[i] = (i * 3 + 1) & 0xFFFFFF;
        return t;
    }();
    return table.data();
}

// A source that is installed but has no table to give, which is a different case from having no
// source installed.
const uint32_t* NoTable()
{
    return nullptr;
}

// Scoped installation of the process-wide table source. The destructor also runs when an ASSERT
// leaves a test early, so no table leaks into the next test. It resets to null and not to the
// previous source, so guards must not be nested.
struct TableSource {
    explicit TableSource(HslTableSource source) { SetHslTableSource(source); }
    ~TableSource() { SetHslTableSource(nullptr); }
};

TEST(PaletteColour, WorkedColours)
{
    struct Case {
        uint32_t rgb;
        uint32_t index;
    } const cases[] = {
        { 0x000000, 0 },      // black: code 0
        { 0xFFFFFF, 74 },     // white: lightness 255 -> hue 127, 127 * 74 / 127
        { 0xFF0000, 932 },    // red: code 959 -> 896 + 63 * 74 / 127
        { 0xFF00FF, 55204 },  // magenta: a negative hue wraps modulo 65,536
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaletteIndexForRgb(c.rgb), c.index) << std::hex << c.rgb;
}

TEST(PaletteColour, GridMatchesTheIndependentReference)
{
    // If the file cannot be opened the loop below never runs, and the count check fails instead of
    // the test passing on no data.
    std::ifstream in(std::string(KILN_GOLDEN_RECORDS) + "/palette.txt");
    uint32_t rgb = 0;
    uint32_t index = 0;
    size_t count = 0;
    size_t mismatches = 0;
    while (in >> rgb >> index) {
        ++count;
        // The increment runs only for a wrong colour. Every mismatch is counted, but only the
        // first five are printed.
        if (PaletteIndexForRgb(rgb) != index && ++mismatches <= 5)
            ADD_FAILURE() << "rgb " << std::hex << rgb << ": " << std::dec << PaletteIndexForRgb(rgb) << " vs " << index;
    }
    EXPECT_EQ(count, 12u * 12u * 12u);
    EXPECT_EQ(mismatches, 0u);
}

TEST(PaletteColour, TableColourWithOpaqueAlpha)
{
    {
        // The inner block removes this source before NoTable is installed below.
        TableSource source(&CountingTable);
        // Red has index 932, so the entry is 932 * 3 + 1 = 2797, moved up a byte with alpha 0xFF
        // beneath it.
        EXPECT_EQ(QuantiseRgbToPalette(0xFF0000), ((932u * 3 + 1) << 8) | 0xFF);
        EXPECT_EQ(QuantiseRgbToPalette(0x000000), (1u << 8) | 0xFF);
    }
    TableSource none(&NoTable);
    // Without a table the colour part is zero but the alpha stays opaque.
    EXPECT_EQ(QuantiseRgbToPalette(0xFF0000), 0xFFu);
}

TEST(SurfaceDefinition, FullRecord)
{
    TableSource source(&CountingTable);
    SurfaceDefinition surface(nullptr, 1);
    ASSERT_EQ(DecodeBytes(surface, GoldenRecord("surface-full")), ArchiveStatus::Ready);
    EXPECT_EQ(surface.colour, ((932u * 3 + 1) << 8) | 0xFF);
    EXPECT_EQ(surface.textureId, 255);
    EXPECT_EQ(surface.secondaryColour, 0u);  // FF00FF: none, the palette is not consulted
    EXPECT_FLOAT_EQ(surface.textureScale, 2.0f);
    EXPECT_FALSE(surface.flagCleared10);
    EXPECT_EQ(surface.byteSetting11, 3);
    EXPECT_TRUE(surface.flagSet12);
    EXPECT_EQ(surface.rawColour13, 0x123456);
    EXPECT_EQ(surface.scaledByte14, 20);
    EXPECT_EQ(surface.byteSetting16, 7);
    EXPECT_EQ(surface.value20, 999);
    EXPECT_TRUE(surface.flag21);
    EXPECT_EQ(surface.value22, 0xFFFF);
    EXPECT_TRUE(surface.flagConstant);
}

TEST(SurfaceDefinition, DefaultsAndOpcodesWithoutOperands)
{
    TableSource source(&CountingTable);
    SurfaceDefinition surface(nullptr, 1);
    // These are read before any decoding, so they are the constructor's values.
    EXPECT_EQ(surface.byteSetting11, 8);
    EXPECT_EQ(surface.scaledByte14, 64);
    EXPECT_EQ(surface.byteSetting16, 255);
    EXPECT_EQ(surface.value20, 63);
    EXPECT_EQ(surface.value22, 64);
    ASSERT_EQ(DecodeBytes(surface, GoldenRecord("surface-texture16")), ArchiveStatus::Ready);
    EXPECT_EQ(surface.secondaryColour, (1u << 8) | 0xFF);  // black is a palette colour
    EXPECT_EQ(surface.textureId, -1);
    EXPECT_TRUE(surface.flagSet12);  // opcode 8 read nothing
    // A converted colour carries 0xFF in its low byte, so 0 shows that no palette colour was put
    // here.
    EXPECT_EQ(surface.colour, 0u);
}

} // namespace
