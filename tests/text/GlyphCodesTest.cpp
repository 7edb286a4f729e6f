/*
 * Checks the mapping of single glyph bytes to code points on a table of sampled bytes.
 */
#include "text/GlyphCodes.h"

#include <gtest/gtest.h>

namespace {

using hvn::GlyphCodePoint;

TEST(GlyphCodes, TableEntriesMapToTheirCodePoints)
{
    struct Case {
        uint8_t b;
        uint32_t code;
    };
    // Byte 0 and undefined bytes such as 0x81 fall back to '?', while 0x80 becomes the euro sign.
    const Case cases[] = {
        { 0, '?' },     { 1, 1 },          { 'A', 'A' },     { 127, 127 },    { 0x80, 0x20AC },
        { 0x81, '?' },  { 0x8D, '?' },     { 0x8F, '?' },    { 0x90, '?' },   { 0x9D, '?' },
        { 0x92, 0x2019 }, { 0x9F, 0x0178 }, { 0xA0, 0xA0 },  { 0xE9, 0xE9 },  { 0xFF, 0xFF },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlyphCodePoint(c.b), c.code) << "byte " << int(c.b);
}

} // namespace
