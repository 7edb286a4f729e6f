/*
 * Checks a fixed-size ring that overwrites its oldest entry when full. Writes, reads, skips and
 * clears are mixed so that the indices wrap, and the tests then look at what is left unread and in
 * which order.
 */
#include "vars/EventRing.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// One place stays unused, since equal read and write indices mean empty. With N = 16, writing 0 to
// 15 leaves 1 to 15 unread; writing 16 drops 1, and the reads give 2 to 16.
template<uint32_t N>
void ExpectRingKeepsAtMostNMinusOne()
{
    EventRing<int, N> ring;
    EXPECT_TRUE(ring.Empty());
    // Fill to the brim, then one more: the oldest entry goes.
    for (int i = 0; i < int(N); ++i)
        ring.Write(i);
    EXPECT_EQ(ring.UnreadCount(), N - 1) << N;
    ASSERT_NE(ring.Oldest(), nullptr);
    EXPECT_EQ(*ring.Oldest(), 1) << N;
    ring.Write(int(N));
    EXPECT_EQ(ring.UnreadCount(), N - 1) << N;
    // Entries come out oldest first, across the wrap.
    int value = 0;
    for (int expected = 2; expected <= int(N); ++expected) {
        ASSERT_TRUE(ring.Read(value));
        EXPECT_EQ(value, expected);
    }
    EXPECT_FALSE(ring.Read(value));
    EXPECT_TRUE(ring.Empty());
}

TEST(EventRing, KeepsAtMostOneLessThanItsSize)
{
    ExpectRingKeepsAtMostNMinusOne<255>();
    ExpectRingKeepsAtMostNMinusOne<200>();
    ExpectRingKeepsAtMostNMinusOne<50>();
    ExpectRingKeepsAtMostNMinusOne<16>();
}

TEST(EventRing, ClearAndSkipMoveOnlyTheReadIndex)
{
    EventRing<int, 4> ring;
    ring.Write(1);
    ring.Write(2);
    ring.Skip();
    EXPECT_EQ(*ring.Oldest(), 2);
    ring.Clear();
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.ReadIndex(), ring.WriteIndex());
    // Skipping an empty ring must not push the read index past the write index.
    ring.Skip();
    EXPECT_TRUE(ring.Empty());
}

TEST(EventRing, RecentCountsBackFromTheNewestUnreadAndWritesAreCounted)
{
    EventRing<int, 4> ring;
    EXPECT_EQ(ring.Recent(0), nullptr);
    for (int i = 1; i <= 5; ++i)
        ring.Write(i);
    // Three unread (5, 4, 3) across the wrap; the dropped ones still count as written.
    EXPECT_EQ(ring.WrittenCount(), 5u);
    ASSERT_NE(ring.Recent(0), nullptr);
    EXPECT_EQ(*ring.Recent(0), 5);
    EXPECT_EQ(*ring.Recent(2), 3);
    EXPECT_EQ(ring.Recent(3), nullptr);
    // Drops the oldest entry, 3, so two remain and offset 2 is out of range.
    ring.Skip();
    EXPECT_EQ(ring.Recent(2), nullptr);
    ring.Clear();
    EXPECT_EQ(ring.Recent(0), nullptr);
    EXPECT_EQ(ring.WrittenCount(), 5u);
}

}
}
