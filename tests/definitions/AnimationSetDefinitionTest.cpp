// Animation sets on golden records.

#include "VectorInts.h"
#include "GoldenRecords.h"

#include "definitions/AnimationSetDefinition.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// One stored record is decoded once and then checked field by field. The decode has to be asserted
// first, because after a failed one the fields below would say nothing about the record.
TEST(AnimationSetDefinition, FullRecordSetsEveryIdAndSkipsWhatItMust)
{
    AnimationSetDefinition set(nullptr, 1);
    ASSERT_EQ(DecodeBytes(set, GoldenRecord("animset-full")), ArchiveStatus::Ready);
    EXPECT_EQ(set.standAnimation, -1);  // 7F FF
    struct Move {
        const char* what;
        const AnimationSetDefinition::Moves& moves;
        // The expected sides run against counting order: the base row has 44 for sideA and 43 for
        // sideB, and the other two rows are the same way round. A decoder that swapped the two
        // sides would fail in all three rows.
        int32_t forward, backward, sideA, sideB;
    } const moves[] = {
        { "base",   set.baseMove,  5,  42, 44, 43 },
        { "mode B", set.modeBMove, 20, 21, 23, 22 },
        { "mode A", set.modeAMove, 30, 31, 33, 32 },
    };
    for (const Move& m : moves) {
        EXPECT_EQ(m.moves.forward, m.forward) << m.what;
        EXPECT_EQ(m.moves.backward, m.backward) << m.what;
        EXPECT_EQ(m.moves.sideA, m.sideA) << m.what;
        EXPECT_EQ(m.moves.sideB, m.sideB) << m.what;
    }
    EXPECT_EQ(set.scaledPairA, (std::array<int32_t, 2> { 12, 16 }));
    EXPECT_EQ(set.turnInPlace, (std::array<int32_t, 2> { 40, 41 }));
    EXPECT_EQ(set.extraIdA, 45);
    EXPECT_EQ(set.extraIdB, 46);
    // 0xFFFE is 65534. A decoder that read these 16 bits as signed would give -2 and fail here.
    EXPECT_EQ(set.extraValue, 0xFFFE);
    EXPECT_EQ(set.modeBMoveTurn, (std::array<int32_t, 2> { 50, 51 }));
    EXPECT_EQ(set.modeAMoveTurn, (std::array<int32_t, 2> { 52, 53 }));
    EXPECT_EQ(set.baseMoveTurn, (std::array<int32_t, 2> { 54, 55 }));
    // The second weighted list replaces the first; the total keeps adding (3 + 5 + 4).
    EXPECT_EQ(Ints(set.randomStandAnimations), (std::vector<int32_t> { 12 }));
    EXPECT_EQ(Ints(set.randomStandWeights), (std::vector<int32_t> { 4 }));
    // The size is asserted before element 0 is read, since indexing an empty list would be
    // undefined.
    ASSERT_EQ(set.randomStandFollowers.Size(), 1u);
    EXPECT_EQ(Ints(set.randomStandFollowers[0]), (std::vector<int32_t> { 0, 0 }));
    EXPECT_EQ(set.randomStandWeightTotal, 12);
    EXPECT_FALSE(set.switchFlag);
    EXPECT_EQ(set.scaledPairB, (std::array<int32_t, 2> { 4, 8 }));
}

// 65536 is one more than 16 bits can hold, so this stand id proves that the wide form is read
// without truncation. The forward id after it shows that the reader was left at the right place.
TEST(AnimationSetDefinition, WideStandAnimation)
{
    AnimationSetDefinition set(nullptr, 1);
    ASSERT_EQ(DecodeBytes(set, GoldenRecord("animset-wide-stand")), ArchiveStatus::Ready);
    EXPECT_EQ(set.standAnimation, 65536);
    EXPECT_EQ(set.baseMove.forward, 5);
}

} // namespace
