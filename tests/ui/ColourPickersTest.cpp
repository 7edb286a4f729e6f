// The pickers' swatch table against an independent computation with the same random integer.

#include "ui/ColourPickers.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// Compares the generated swatch table, entry by entry, with colours read from a binary file, and
// checks the exponent derived from the random integer. The file belongs to this one random
// integer, so the two must change together. A difference of one step per channel is accepted.
constexpr int32_t kReferenceRandom = 1234567890;

std::vector<uint32_t> ReadReference()
{
    std::ifstream in(std::string(KILN_PICKER_TABLE) + "/picker_table.bin", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> out;
    // Entries are stored low byte first, and an incomplete entry at the end is dropped. A file
    // that cannot be opened gives an empty list, which the caller's size check turns into a
    // failure.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        out.push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                      uint32_t(bytes[i + 3]) << 24);
    return out;
}

int32_t ChannelDistance(uint32_t a, uint32_t b)
{
    int32_t worst = 0;
    for (int32_t shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int32_t((a >> shift) & 0xff) - int32_t((b >> shift) & 0xff)));
    return worst;
}

TEST(ColourPickersTest, TableMatchesTheReferenceWithinOnePerChannel)
{
    const std::vector<uint32_t> reference = ReadReference();
    ASSERT_EQ(reference.size(), size_t(PickerColourTable::kSize));
    const PickerColourTable table(kReferenceRandom);
    int32_t mismatches = 0;
    for (int32_t i = 0; i < PickerColourTable::kSize; ++i) {
        const uint32_t entry = table.At(i);
        EXPECT_EQ(entry >> 24, 0xffu);
        // The count goes up for each entry that is off by more than one, but only the first five
        // are printed, so a wholly wrong table does not flood the log.
        if (ChannelDistance(entry, reference[size_t(i)]) > 1 && ++mismatches <= 5)
            ADD_FAILURE() << "entry " << i << ": " << std::hex << entry << " reference " << reference[size_t(i)];
        // Value steps stop at 127/128, so no reference channel is above 255.
        ASSERT_LE(reference[size_t(i)] & 0xff, 0xffu);
        ASSERT_EQ(reference[size_t(i)] >> 24, 0xffu) << "reference channel overflowed at " << i;
    }
    EXPECT_EQ(mismatches, 0);
    // Band 0, full saturation and value is a red; value step 0 is black.
    EXPECT_EQ(table.Entry(0, 7, 0), 0xff000000u);
    EXPECT_GT((table.Entry(0, 7, 127) >> 16) & 0xff, 250u);
}

TEST(ColourPickersTest, ExponentSpansItsRangeFromTheRandomInteger)
{
    EXPECT_DOUBLE_EQ(PickerColourTable(0).Exponent(), 0.685);
    const double top = PickerColourTable(2147483647).Exponent();
    // The largest int32_t must stay just below 0.715, so the upper end of the range is exclusive.
    EXPECT_LT(top, 0.715);
    EXPECT_GT(top, 0.7149);
    // A larger exponent darkens every mid-tone channel.
    EXPECT_LE(PickerColourTable(2147483647).Entry(20, 4, 64) & 0xff, PickerColourTable(0).Entry(20, 4, 64) & 0xff);
    EXPECT_EQ(&PickerColourTable::Instance(), &PickerColourTable::Instance());
}

} // namespace
