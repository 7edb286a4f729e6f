// The standard experience thresholds against an independent summation and the known values.

#include "definitions/LevelThresholds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace hvn;

namespace {

// Checks the generated table of 120 thresholds by recomputing it with a separate formula, by
// comparing chosen entries with fixed constants, and by rebuilding over a vector that already
// holds data.
TEST(LevelThresholds, MatchAnIndependentSummation)
{
    Vector<uint32_t> table;
    BuildLevelThresholdTable(table);
    ASSERT_EQ(table.Size(), 120u);
    // Summed in 64 bits from level 1, each term with pow(2, i / 7.0).
    uint64_t sum = 0;
    for (uint32_t level = 1; level <= 120; ++level) {
        // The running sum is divided, not each term. Level 1 adds floor(332.2) = 332, giving 83;
        // level 2 adds 367, and 699 / 4 gives 174.
        sum += uint64_t(std::floor(double(level) + 300.0 * std::pow(2.0, double(level) / 7.0)));
        EXPECT_EQ(table.Data()[level - 1], uint32_t(sum / 4)) << "level " << level;
    }
    // The undivided sum fits in 32 bits even at level 120.
    EXPECT_LT(sum, uint64_t(1) << 32);
}

TEST(LevelThresholds, KnownEntries)
{
    struct Case {
        uint32_t index;
        uint32_t value;
    };
    const Case cases[] = {
        { 0, 83 },    { 1, 174 },   { 2, 276 },   { 3, 388 },
        { 4, 512 },   { 5, 650 },   { 6, 801 },   { 7, 969 },
        { 118, 104273167 },         { 119, 115126838 },
    };
    const Vector<uint32_t>& table = DefaultLevelThresholds();
    ASSERT_EQ(table.Size(), 120u);
    for (const Case& c : cases)
        EXPECT_EQ(table.Data()[c.index], c.value) << "entry " << c.index;
}

TEST(LevelThresholds, RebuildReplacesEarlierContents)
{
    // Starts longer than the result, so both appending and overwriting in place would leave a
    // wrong size.
    Vector<uint32_t> table;
    for (uint32_t i = 0; i < 300; ++i)
        table.PushBack(7);
    BuildLevelThresholdTable(table);
    ASSERT_EQ(table.Size(), 120u);
    EXPECT_EQ(table.Data()[0], 83u);
    for (uint32_t i = 1; i < 120; ++i)
        EXPECT_GT(table.Data()[i], table.Data()[i - 1]);
}

} // namespace
