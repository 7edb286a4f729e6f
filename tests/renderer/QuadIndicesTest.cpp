/*
 * Checks the index list that draws quads of four consecutive vertices as two triangles each. With
 * v = 4 * q, quad q takes v + 2, v + 1, v and then v + 3, v + 2, v. Small counts are compared
 * literally, large ones against the computed pattern, and counts beyond 16-bit indices must give
 * an empty array.
 */
#include "renderer/QuadIndices.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// The cast to unsigned makes indices above 32767 compare as vertex numbers.
std::vector<uint16_t> Values(const ShortArray& array)
{
    std::vector<uint16_t> values;
    for (size_t i = 0; i < array.Count(); ++i)
        values.push_back(uint16_t(array[i]));
    return values;
}

TEST(QuadIndicesTest, SmallCounts)
{
    ShortArray indices;
    FillQuadIndices(indices, 1);
    EXPECT_EQ(Values(indices), (std::vector<uint16_t> { 2, 1, 0, 3, 2, 0 }));
    // The array is not cleared in between: a fill replaces the old indices, giving 12 here and not
    // 18.
    FillQuadIndices(indices, 2);
    EXPECT_EQ(Values(indices), (std::vector<uint16_t> { 2, 1, 0, 3, 2, 0, 6, 5, 4, 7, 6, 4 }));
    FillQuadIndices(indices, 0);
    EXPECT_EQ(indices.Count(), 0u);
    EXPECT_EQ(indices.Data(), nullptr);
}

// Every quad of the largest buffers, checked against the pattern computed here in 32 bits.
TEST(QuadIndicesTest, FullBuffersEndOnTheLastVertices)
{
    struct Case {
        uint32_t quads;
        uint16_t last[6];
    };
    const Case cases[] = {
        { 16383, { 65530, 65529, 65528, 65531, 65530, 65528 } },
        { 16384, { 65534, 65533, 65532, 65535, 65534, 65532 } },
        { 4096, { 16382, 16381, 16380, 16383, 16382, 16380 } },
    };
    for (const Case& c : cases) {
        ShortArray indices;
        FillQuadIndices(indices, c.quads);
        ASSERT_EQ(indices.Count(), size_t(c.quads) * 6);
        const std::vector<uint16_t> values = Values(indices);
        for (uint32_t q = 0; q < c.quads; ++q) {
            const uint32_t v = 4 * q;
            const uint32_t expected[6] = { v + 2, v + 1, v, v + 3, v + 2, v };
            for (uint32_t k = 0; k < 6; ++k)
                ASSERT_EQ(values[6 * q + k], expected[k]) << c.quads << " quads, quad " << q;
        }
        for (uint32_t k = 0; k < 6; ++k)
            EXPECT_EQ(values[values.size() - 6 + k], c.last[k]) << c.quads;
    }
}

TEST(QuadIndicesTest, CountsBeyondSixteenBitVerticesLeaveTheArrayEmpty)
{
    ShortArray indices;
    FillQuadIndices(indices, 3);
    // The last of 16385 quads would need vertex 65539, past 65535. The three quads filled before
    // must be gone as well.
    FillQuadIndices(indices, 16385);
    EXPECT_EQ(indices.Count(), 0u);
    FillQuadIndices(indices, 0xFFFFFFFFu);
    EXPECT_EQ(indices.Count(), 0u);
}

} // namespace
} // namespace hvn
