// The HSL colour table against entries of the independent model in tools/hsl_reference.py, for
// powers across the range the table's random power is drawn from.

#include "core/HslToRgbTable.h"
#include "textures/HslToRgb.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

struct Entry {
    uint32_t index;
    uint32_t rgb;
};

// Each line of the file holds a power, a table index and a hexadecimal colour. The float power can
// serve as the map key because equal text parses to the same float, so the lines of one power
// gather in one list.
std::map<float, std::vector<Entry>> ReferenceEntries()
{
    std::map<float, std::vector<Entry>> entries;
    std::ifstream in(std::string(KILN_HSL_REFERENCE) + "/hsl.txt");
    float power = 0.0f;
    Entry e {};
    std::string rgb;
    while (in >> power >> e.index >> rgb) {
        e.rgb = uint32_t(std::stoul(rgb, nullptr, 16));
        entries[power].push_back(e);
    }
    return entries;
}

TEST(HslToRgbTest, TableEntriesMatchTheModelForEachPower)
{
    const auto entries = ReferenceEntries();
    // A file that cannot be opened yields an empty map, which would let the loop below pass
    // without comparing anything.
    ASSERT_EQ(entries.size(), 3u);
    auto table = std::make_unique<uint32_t[]>(kHslColourCount);
    for (const auto& [power, list] : entries) {
        ASSERT_GT(list.size(), 600u);
        FillHslToRgbTable(table.get(), power);
        for (const Entry& e : list)
            EXPECT_EQ(table[e.index], e.rgb) << "power " << power << " index " << e.index;
    }
}

// Properties that hold for every power the table may be built with.
void ExpectColourProperties(const uint32_t* table)
{
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[0x007F], 0xFEFEFEu);
    // The top component needs no mask: 250 here also means that the byte above it is zero. Index
    // 0x03C0 must come out mostly red and 0x57C0 mostly green.
    EXPECT_EQ(table[0x03C0] >> 16, 250u);
    EXPECT_LT(table[0x03C0] >> 8 & 0xFF, 50u);
    EXPECT_LT(table[0x03C0] & 0xFF, 50u);
    EXPECT_EQ(table[0x57C0] >> 8 & 0xFF, 250u);
    EXPECT_LT(table[0x57C0] >> 16, 35u);
    EXPECT_LT(table[0x57C0] & 0xFF, 35u);
    for (uint32_t i = 0; i < kHslColourCount; ++i)
        ASSERT_EQ(table[i] >> 24, 0u) << i;
}

TEST(HslToRgbTest, EdgePowersAndTheRandomPowerKeepTheColourProperties)
{
    auto table = std::make_unique<uint32_t[]>(kHslColourCount);
    for (float power : { 0.685f, 0.7149999f }) {
        FillHslToRgbTable(table.get(), power);
        ExpectColourProperties(table.get());
    }
    FreeHslToRgbTable();
    for (unsigned seed : { 1u, 77u, 20261213u }) {
        std::srand(seed);
        // A build keeps a table that is already published, so without this the second and third
        // seeds would check the first seed's table again.
        FreeHslToRgbTable();
        const uint32_t* built = BuildHslToRgbTable();
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(HslToRgbTable(), built);
        ExpectColourProperties(built);
    }
    FreeHslToRgbTable();
}

TEST(HslToRgbTest, ConversionBuildsTheTableOnFirstUse)
{
    // A table left by an earlier test in the same process would hide the build on first use.
    FreeHslToRgbTable();
    EXPECT_EQ(HslToRgbTable(), nullptr);
    EXPECT_EQ(HslToRgb(0x007F), 0xFEFEFEu);
    ASSERT_NE(HslToRgbTable(), nullptr);
    const uint32_t* table = BuildHslToRgbTable(0.7f);
    EXPECT_EQ(HslToRgb(0x1234), table[0x1234]);
    // A second random build keeps the published table.
    EXPECT_EQ(BuildHslToRgbTable(), table);
    FreeHslToRgbTable();
}

} // namespace
} // namespace hvn
