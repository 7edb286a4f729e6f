/*
 * Checks that a value is written as its low eight bits only: 0x12345678 leaves 0x78 and -1 leaves
 * 0xFF.
 */
#include "vars/ByteValueWriter.h"

#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

using namespace hvn;

TEST(ByteValueWriterTest, WritesTheLowByteAndMovesOnByOne)
{
    // Room for exactly the marker byte and two values, so a fourth write must fail.
    PacketBuffer out(3);
    out.WriteU8(0xAA);
    ByteValueWriter(0x12345678).Write(out);
    ByteValueWriter(-1).Write(out);
    EXPECT_FALSE(out.HasError());
    EXPECT_EQ(out.Position(), 3u);
    EXPECT_EQ(out.Data()[0], 0xAA);
    EXPECT_EQ(out.Data()[1], 0x78);
    EXPECT_EQ(out.Data()[2], 0xFF);
    // A full buffer takes nothing and says so.
    ByteValueWriter(1).Write(out);
    EXPECT_TRUE(out.HasError());
    EXPECT_EQ(out.Position(), 3u);
}
