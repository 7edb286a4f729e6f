// The archive claim: one holder at a time, released by its owner going away, handed over by a
// move, and (under ThreadSanitizer) ordering what one holder did before what the next one does.

#include "archive/ArchiveClaim.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

using namespace hvn;

TEST(ArchiveClaimTest, OneHolderAtATimeUntilTheClaimGoesAway)
{
    ArchiveClaimSlot slot;
    EXPECT_EQ(slot.Holder(), ArchiveHolder::None);
    EXPECT_FALSE(slot.TryClaim(ArchiveHolder::None)) << "nobody is not a holder";
    EXPECT_EQ(slot.Holder(), ArchiveHolder::None);
    {
        ArchiveClaim cache = slot.TryClaim(ArchiveHolder::CacheThread);
        ASSERT_TRUE(cache);
        EXPECT_EQ(slot.Holder(), ArchiveHolder::CacheThread);
        EXPECT_FALSE(slot.TryClaim(ArchiveHolder::MoveThread));
        EXPECT_FALSE(slot.TryClaim(ArchiveHolder::CacheThread)) << "a holder cannot claim twice";
        EXPECT_EQ(slot.Holder(), ArchiveHolder::CacheThread) << "a refused claim releases nothing";
    }
    EXPECT_EQ(slot.Holder(), ArchiveHolder::None);
    ArchiveClaim move = slot.TryClaim(ArchiveHolder::MoveThread);
    ASSERT_TRUE(move);
    EXPECT_EQ(slot.Holder(), ArchiveHolder::MoveThread);
    move.Release();
    EXPECT_FALSE(move);
    EXPECT_EQ(slot.Holder(), ArchiveHolder::None);
    move.Release();  // releasing an empty claim releases nobody else's
    ArchiveClaim other = slot.TryClaim(ArchiveHolder::CacheThread);
    move.Release();
    EXPECT_EQ(slot.Holder(), ArchiveHolder::CacheThread);
}

TEST(ArchiveClaimTest, AMovedClaimStaysHeldUntilItsNewOwnerLetsGo)
{
    ArchiveClaimSlot first;
    ArchiveClaimSlot second;
    ArchiveClaim held = first.TryClaim(ArchiveHolder::CacheThread);
    ArchiveClaim moved = std::move(held);
    EXPECT_FALSE(held);
    EXPECT_TRUE(moved);
    EXPECT_EQ(first.Holder(), ArchiveHolder::CacheThread);

    // Assigning over a held claim releases the old archive and keeps the new one.
    moved = second.TryClaim(ArchiveHolder::MoveThread);
    EXPECT_EQ(first.Holder(), ArchiveHolder::None);
    EXPECT_EQ(second.Holder(), ArchiveHolder::MoveThread);
    moved = ArchiveClaim();
    EXPECT_EQ(second.Holder(), ArchiveHolder::None);
}

TEST(ArchiveClaimTest, HoldersOnTwoThreadsNeverOverlap)
{
    ArchiveClaimSlot slot;
    // Touched only while the claim is held; ThreadSanitizer reports a race if a claim does not
    // order one holder's writes before the next holder's.
    int64_t shared = 0;
    constexpr int kRounds = 2000;
    auto work = [&](ArchiveHolder holder) {
        for (int done = 0; done < kRounds;) {
            ArchiveClaim claim = slot.TryClaim(holder);
            if (!claim) {
                std::this_thread::yield();
                continue;
            }
            int64_t seen = shared;
            shared = seen + 1;
            ++done;
        }
    };
    std::thread mover(work, ArchiveHolder::MoveThread);
    work(ArchiveHolder::CacheThread);
    mover.join();
    EXPECT_EQ(shared, 2 * kRounds);
    EXPECT_EQ(slot.Holder(), ArchiveHolder::None);
}
