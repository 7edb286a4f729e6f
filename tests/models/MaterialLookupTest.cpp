// The build job's material lookup keeps its first 64 nodes inside its arena: a model with up to
// 64 distinct materials takes no heap block for it, and freed nodes are reused.

#include "models/MeshPart.h"

#include <gtest/gtest.h>

namespace hvn::test {
namespace {

TEST(MaterialLookupTest, SixtyFourNodesStayInsideTheArena)
{
    InlineNodeArena<64, 64> arena;
    {
        MaterialLookup lookup {std::less<int32_t>(), MaterialLookup::allocator_type(&arena)};
        for (int32_t id = 0; id < 64; ++id)
            lookup.emplace(id * 3 - 1, nullptr);
        EXPECT_EQ(arena.HeapBlocks(), 0u);
        lookup.erase(5);
        lookup.emplace(1000, nullptr);
        EXPECT_EQ(arena.HeapBlocks(), 0u);
        lookup.emplace(1001, nullptr);
        EXPECT_EQ(arena.HeapBlocks(), 1u);
        EXPECT_EQ(lookup.size(), 65u);
        EXPECT_EQ(lookup.begin()->first, -1);
    }
    EXPECT_EQ(arena.HeapBlocks(), 1u);
}

} // namespace
} // namespace hvn::test
