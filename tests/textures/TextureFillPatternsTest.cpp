/*
 * Checks the bytes TextureFillPattern gives for each layout and kind. One test walks the whole
 * table and compares hex text, so a mismatch can be read directly. The other asks for combinations
 * that must yield an empty span.
 */
#include "textures/TextureFillPatterns.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

std::string Hex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // High nibble first and always two characters, so 0x0f becomes "0f".
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(TextureFillPatternsTest, TableOfPatternsByLayoutAndKind)
{
    const char* const expected[kFillLayoutCount][kFillKindCount] = {
        { "0000ffff55555555", "0000ffff55555555", "", "", "" },
        { "ffff000000000000ffffffffaaaaaaaa", "0000000000000000ffffffffaaaaaaaa", "80810000000000000004e003aaaaaaaa",
          "0000000000000000e007e007aaaaaaaa", "00000000000000000000000000000000" },
        { "ff00000000000000f8f8f80200000000", "0000000000000000f8f8f80200000000", "001000000000000088880000ffffffff",
          "ff1092492492492400000002ffff0000", "000000000000000000000002ffffffff" },
        { "ff", "ff", "00", "", "" },
        { "ffffff", "ffffff", "", "", "" },
        { "ffffffff", "ffffff00", "0080ff80", "00ff0000", "00000000" },
    };
    // kind is a uint8_t, which a stream would print as a character, so the failure message casts
    // it to int.
    for (size_t layout = 0; layout < kFillLayoutCount; ++layout)
        for (uint8_t kind = 0; kind < kFillKindCount; ++kind)
            EXPECT_EQ(Hex(TextureFillPattern(FillLayout(layout), kind)), expected[layout][kind])
                << "layout " << layout << " kind " << int(kind);
}

TEST(TextureFillPatternsTest, OutOfRangeAsksGetNoBytes)
{
    // Kind 2 is below kFillKindCount, so this limit belongs to the layout and not to the table.
    EXPECT_TRUE(TextureFillPattern(FillLayout::Block8, 2).empty());
    EXPECT_TRUE(TextureFillPattern(FillLayout::Bytes4, kFillKindCount).empty());
    EXPECT_TRUE(TextureFillPattern(FillLayout(6), 0).empty());
}

} // namespace
} // namespace hvn
