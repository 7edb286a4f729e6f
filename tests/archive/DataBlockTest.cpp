#include "archive/DataBlock.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace hvn;

TEST(DataBlockTest, AllocateReusingKeepsMemoryThatFitsAndReplacesWhatDoesNot)
{
    struct Case {
        size_t first;
        size_t second;
        bool sameMemory;
    };
    const Case cases[] = {
        { 4096, 4096, true },  // same size
        { 4096, 100, true },   // smaller: the capacity stays, the size follows
        { 100, 4096, false },  // larger: a new block
        { 0, 64, false },      // nothing to keep
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        DataBlock block;
        ASSERT_TRUE(block.AllocateReusing(c.first));
        if (c.first != 0)
            std::memset(block.Data(), 0xAB, block.Size());
        const uint8_t* before = block.Data();
        ASSERT_TRUE(block.AllocateReusing(c.second));
        EXPECT_EQ(block.Size(), c.second);
        EXPECT_GE(block.Capacity(), c.second);
        EXPECT_EQ(block.Data() == before, c.sameMemory);
        EXPECT_EQ(block.Bytes().size(), c.second);
    }
    DataBlock block;
    ASSERT_TRUE(block.AllocateReusing(32));
    ASSERT_TRUE(block.AllocateReusing(0));
    EXPECT_TRUE(block.IsEmpty());
    EXPECT_EQ(block.Data(), nullptr);
}
