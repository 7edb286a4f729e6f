/*
 * Drives a PrefetchTracker against an in-memory source and a hand-set clock, and checks which
 * groups it asks for, when it waits and what it reports. Add enters an archive in both the handle
 * table and the source, Make builds a tracker over those two and the clock, and each Update is one
 * tick. A requested group stays pending until DeliverAll moves it into the cache, so the test
 * alone decides when requests in flight can end. RunToEnd repeats that tick and delivery until
 * state 5, the end of a walk.
 */
#include "archive/ArchiveHandle.h"
#include "archive/PrefetchSource.h"
#include "archive/PrefetchTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace hvn {
namespace {

// A store stand-in: archives with group lists, a disk cache that holds some groups, and a
// network that delivers a requested group when the test says so.
class FakeSource final : public PrefetchSource {
public:
    // The defaults describe an archive that is ready but has nothing cached, so a group reads as
    // Missing unless a test puts it into cached or unknown.
    struct Archive {
        std::vector<uint32_t> groups;
        int64_t indexSize = 0;
        bool indexReady = true;
        bool cacheReady = true;
        std::set<uint32_t> cached;  // in the disk cache
        std::set<uint32_t> unknown; // never looked at by the cache
        std::set<uint32_t> requested;
        // -1 means no count was ever reported, which a reported 0 could not show.
        int32_t missingCount = -1;
    };

    bool HasMasterIndex() override { return masterIndex; }
    ArchiveStatus RequireIndex(ArchiveHandle& handle) override
    {
        // Looking up an id that was never added creates a default archive: ready, with no groups.
        ++indexCalls;
        return archives[handle.archiveId].indexReady ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    }
    std::span<const uint32_t> GroupIds(uint32_t archive) override { return archives[archive].groups; }
    int64_t IndexTotalSize(uint32_t archive) override { return archives[archive].indexSize; }
    // The same call both asks for a group and polls it. prefetchCalls counts each call, while
    // networkRequests grows only when a group is newly asked for.
    ArchiveStatus PrefetchGroup(ArchiveHandle& handle, uint32_t group, bool& sent) override
    {
        sent = false;
        ++prefetchCalls;
        Archive& archive = archives[handle.archiveId];
        if (archive.cached.contains(group))
            return ArchiveStatus::Ready;
        // insert tells a first request from a poll of one still outstanding. DeliverAll empties
        // the set, so a group later dropped from the cache counts as a new request.
        if (archive.requested.insert(group).second) {
            sent = true;
            ++networkRequests;
        }
        return ArchiveStatus::Pending;
    }
    bool CacheReady(uint32_t archive) override { return archives[archive].cacheReady; }
    GroupCacheState CacheState(uint32_t archive, uint32_t group) override
    {
        const Archive& a = archives[archive];
        // The cached set is looked at first, so a group that is in both sets reads as Current once
        // it has been delivered.
        if (a.cached.contains(group))
            return GroupCacheState::Current;
        return a.unknown.contains(group) ? GroupCacheState::Unknown : GroupCacheState::Missing;
    }
    void SetMissingCount(uint32_t archive, int32_t missing) override { archives[archive].missingCount = missing; }
    bool HasConnection() override { return connected; }
    uint32_t ReceivedBytes() override { return received; }

    // Every group asked for so far arrives in the disk cache.
    void DeliverAll()
    {
        for (auto& [id, archive] : archives) {
            archive.cached.insert(archive.requested.begin(), archive.requested.end());
            archive.requested.clear();
        }
    }
    size_t OutstandingRequests() const
    {
        size_t n = 0;
        for (const auto& [id, archive] : archives)
            n += archive.requested.size();
        return n;
    }

    std::map<uint32_t, Archive> archives;
    bool masterIndex = true;
    bool connected = true;
    uint32_t received = 0;
    int indexCalls = 0;
    int prefetchCalls = 0;
    int networkRequests = 0;
};

// Range(4) gives 0, 2, 4, 6. Cached and unknown sets in the tests must use these even ids, since
// an odd one matches no group.
std::vector<uint32_t> Range(uint32_t n)
{
    std::vector<uint32_t> ids(n);
    for (uint32_t i = 0; i < n; ++i)
        ids[i] = i * 2; // ids with gaps, as real archives have
    return ids;
}

class PrefetchTrackerTest : public testing::Test {
protected:
    // The size goes into the handle only; the source's indexSize stays 0. The handle is returned
    // so that a test can change a single field, such as sizeOverride.
    ArchiveHandle& Add(uint32_t id, uint32_t groups, uint32_t size, uint8_t requestClass = 2)
    {
        ArchiveHandle& handle = handles.Register(id);
        handle.requestClass = requestClass;
        handle.ownClass = true;
        handle.archiveSize = size;
        source.archives[id].groups = Range(groups);
        return handle;
    }
    // The default limit of 500 is above the group count of the tests that use it, so there the
    // limit never holds a walk back.
    std::unique_ptr<PrefetchTracker> Make(int32_t limit = 500)
    {
        // The clock callback reads now at each call, so a test moves time by adding to the member.
        // It captures the fixture, which must outlive the tracker.
        auto tracker = std::make_unique<PrefetchTracker>(source, handles, [this] { return now; });
        tracker->SetInFlightLimit(limit);
        return tracker;
    }
    // Runs ticks, delivering what was asked for after each, until the walk finishes.
    std::vector<float> RunToEnd(PrefetchTracker& tracker, int maxTicks = 1000)
    {
        std::vector<float> progress;
        // maxTicks keeps a stuck walk from hanging the test. Running out of ticks is not reported
        // here, so callers check for state 5 themselves. A tracker already in state 5 gives an
        // empty result.
        for (int tick = 0; tick < maxTicks && tracker.State() != 5; ++tick) {
            tracker.Update();
            EXPECT_LE(tracker.InFlightCount(), size_t(tracker.InFlightLimit()));
            // Taken before the delivery, so the first entry shows a tick for which nothing
            // requested in it had arrived yet.
            progress.push_back(tracker.Progress());
            source.DeliverAll();
        }
        return progress;
    }

    ArchiveHandleTable handles;
    FakeSource source;
    uint64_t now = 100000;
};

TEST_F(PrefetchTrackerTest, ArchiveListTakesOwnClassArchivesByClass)
{
    Add(1, 1, 100, 2);
    Add(2, 1, 100, 3);              // class 3: definition loading only
    Add(3, 1, 100, 0).ownClass = false;
    Add(4, 1, 100, 1);
    Add(7, 1, 100, 0);
    Add(9, 1, 100, 1);
    const PrefetchTracker tracker(source, handles);
    std::vector<uint32_t> ids;
    for (const ArchiveHandle* handle : tracker.Archives())
        ids.push_back(handle->archiveId);
    // Class 0 comes first (7), then class 1 (4 and 9), then class 2 (1). Archive 2 is left out for
    // its class and archive 3 for not owning its class.
    EXPECT_EQ(ids, (std::vector<uint32_t> { 7, 4, 9, 1 }));
}

TEST_F(PrefetchTrackerTest, LimitZeroDoesNothingInAnyState)
{
    Add(1, 4, 4096);
    auto tracker = Make(0);
    for (int i = 0; i < 5; ++i)
        tracker->Update();
    EXPECT_EQ(tracker->State(), 0);
    EXPECT_EQ(source.indexCalls, 0);
    EXPECT_EQ(source.prefetchCalls, 0);

    // Mid-walk, a limit of 0 (in game) freezes everything, polling included.
    tracker->SetInFlightLimit(2);
    tracker->Update();
    ASSERT_EQ(tracker->InFlightCount(), 2u);
    const int calls = source.prefetchCalls;
    const int32_t state = tracker->State();
    tracker->SetInFlightLimit(0);
    // The delivery makes both groups ready, so a single poll would lower the in-flight count. That
    // it stays at 2 shows that nothing was polled.
    source.DeliverAll();
    for (int i = 0; i < 5; ++i)
        tracker->Update();
    EXPECT_EQ(source.prefetchCalls, calls);
    EXPECT_EQ(tracker->InFlightCount(), 2u);
    EXPECT_EQ(tracker->State(), state);
}

TEST_F(PrefetchTrackerTest, WalksEveryMissingGroupOnceAndFinishes)
{
    Add(1, 6, 6 << 10);
    Add(2, 3, 3 << 10).requestClass = 1;
    source.archives[1].cached = { 2, 6 };
    auto tracker = Make();
    RunToEnd(*tracker);
    ASSERT_EQ(tracker->State(), 5);
    // Four of archive 1's groups and all three of archive 2's were missing.
    EXPECT_EQ(source.networkRequests, 7);
    // This is the count from before the fetching: ids 0, 4, 8 and 10 were not cached. It still
    // reads 4 although all six groups are in the cache by now.
    EXPECT_EQ(source.archives[1].missingCount, 4);
    EXPECT_EQ(source.archives[2].missingCount, 3);
    EXPECT_EQ(source.archives[1].cached.size(), 6u);
    // Groups that were cached from the start count as completed too: 2 cached, 4 fetched and 3
    // from archive 2.
    EXPECT_EQ(tracker->CompletedGroups(), 9);
    EXPECT_EQ(tracker->TotalGroups(), 9);
    EXPECT_EQ(tracker->FinishedSize(), uint64_t(9 << 10));
    for (const PrefetchRecord& record : tracker->Records()) {
        EXPECT_EQ(record.groupsDone, record.groupCount);
        EXPECT_EQ(record.missingFetched, record.missingGroups);
    }
    EXPECT_EQ(tracker->Progress(), 100.0f);
}

TEST_F(PrefetchTrackerTest, ArchiveWithoutMasterIndexSizeIsNeverWalked)
{
    Add(1, 4, 0);
    Add(2, 2, 2048);
    // An override smaller than the master index's size also keeps an archive out.
    Add(3, 2, 4096).sizeOverride = 1024;
    auto tracker = Make();
    RunToEnd(*tracker);
    EXPECT_EQ(tracker->State(), 5);
    EXPECT_TRUE(source.archives[1].cached.empty());
    EXPECT_TRUE(source.archives[3].cached.empty());
    // Still -1, so the archive was left out of the counting as well as the fetching.
    EXPECT_EQ(source.archives[1].missingCount, -1);
    EXPECT_EQ(source.archives[2].cached.size(), 2u);
    EXPECT_EQ(source.networkRequests, 2);
}

TEST_F(PrefetchTrackerTest, FullyCachedArchiveIsDoneWhenCountedAndAsksForNothing)
{
    Add(1, 5, 5 << 10);
    Add(2, 3, 3 << 10);
    source.archives[1].cached = { 0, 2, 4, 6, 8 };
    source.archives[2].cached = { 0, 2, 4 };
    auto tracker = Make();
    tracker->Update(); // totals, counting, and with nothing missing straight to draining
    EXPECT_EQ(tracker->State(), 4);
    EXPECT_EQ(tracker->Records()[0].groupsDone, 5u);
    EXPECT_EQ(tracker->Records()[1].groupsDone, 3u);
    EXPECT_EQ(tracker->Progress(), 100.0f);
    // Draining ends on a tick of its own, even with nothing in flight.
    tracker->Update();
    EXPECT_EQ(tracker->State(), 5);
    EXPECT_EQ(source.prefetchCalls, 0);

    // With one archive complete and one not, only the incomplete one is asked for.
    source.archives[2].cached = { 0 };
    tracker->Restart();
    RunToEnd(*tracker);
    // Ids 2 and 4 of archive 2; the first walk added nothing to this total.
    EXPECT_EQ(source.networkRequests, 2);
    EXPECT_EQ(source.archives[1].requested.size() + source.archives[1].cached.size(), 5u);
}

TEST_F(PrefetchTrackerTest, GroupsTheCacheHasNotLookedAtAreNotCountedMissing)
{
    Add(1, 4, 4 << 10);
    source.archives[1].unknown = { 0, 2 };
    auto tracker = Make();
    tracker->Update();
    EXPECT_EQ(source.archives[1].missingCount, 2);
    // The two unknown groups count as done, and the two missing ones are still in flight.
    EXPECT_EQ(tracker->Records()[0].groupsDone, 2u);
    EXPECT_EQ(tracker->Records()[0].missingGroups, 2u);
}

TEST_F(PrefetchTrackerTest, ProgressRisesThroughTheCountingToTheEnd)
{
    Add(1, 40, 40 << 10);
    Add(2, 20, 20 << 10);
    Add(3, 10, 10 << 10);
    source.archives[2].indexReady = false;
    source.archives[3].cacheReady = false;
    auto tracker = Make(8);

    tracker->Update(); // archive 2's index is not there: nothing computed
    EXPECT_EQ(tracker->State(), 0);
    EXPECT_EQ(tracker->Progress(), 0.0f);
    source.archives[2].indexReady = true;
    tracker->Update(); // counts archives 1 and 2, then waits for archive 3's cache file
    EXPECT_EQ(tracker->State(), 1);
    // Counting makes up the first 10 points, shared evenly by archive: two of three counted gives
    // about 6.67.
    EXPECT_FLOAT_EQ(tracker->Progress(), 2.0f / 3.0f * 10.0f);
    tracker->Update();
    EXPECT_EQ(tracker->State(), 1);
    source.archives[3].cacheReady = true;

    std::vector<float> progress = RunToEnd(*tracker);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(tracker->State(), 5);
    // The walk starts from 10 and only rises, to exactly 100.
    EXPECT_EQ(progress.front(), 10.0f);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i], progress[i - 1]) << i;
    EXPECT_EQ(progress.back(), 100.0f);
    // The division gives 8, so at least 9 ticks are needed: eight rounds of 8 cover 64 groups and
    // the last 6 take one more.
    EXPECT_GT(progress.size(), 70u / 8u); // the limit of 8 spread the 70 groups over many ticks
}

TEST_F(PrefetchTrackerTest, EmptyArchiveListReadsTenAndFinishes)
{
    auto tracker = Make();
    // With no archive to count, the counting share is full before the first Update, whereas a
    // tracker with uncounted archives starts at 0.
    EXPECT_EQ(tracker->Progress(), 10.0f);
    RunToEnd(*tracker, 5);
    EXPECT_EQ(tracker->State(), 5);
    EXPECT_EQ(source.prefetchCalls, 0);
}

TEST_F(PrefetchTrackerTest, NeverMoreThanTheLimitInFlight)
{
    Add(1, 50, 50 << 10);
    auto tracker = Make(7);
    for (int tick = 0; tick < 5; ++tick) {
        tracker->Update();
        // Nothing arrives: the same seven stay outstanding and no more are asked for.
        EXPECT_EQ(tracker->InFlightCount(), 7u);
        EXPECT_EQ(source.networkRequests, 7);
    }
    source.DeliverAll();
    // One tick both retires the seven that arrived and refills the freed places, which makes 14
    // requests in total.
    tracker->Update();
    EXPECT_EQ(tracker->InFlightCount(), 7u);
    EXPECT_EQ(source.networkRequests, 14);
    EXPECT_EQ(tracker->CompletedGroups(), 7);
}

TEST_F(PrefetchTrackerTest, WaitsForEachCacheFileBeforeMovingOn)
{
    Add(1, 2, 2048);
    Add(2, 2, 2048);
    auto tracker = Make(2);
    tracker->Update();
    ASSERT_EQ(tracker->State(), 2);
    // Archive 2 was ready while it was counted, and the limit of 2 was used up by archive 1.
    // Closing its cache file now makes the wait fall in the walk, not in the counting.
    source.archives[2].cacheReady = false;
    source.DeliverAll();
    for (int i = 0; i < 3; ++i)
        tracker->Update();
    EXPECT_TRUE(source.archives[2].cached.empty());
    EXPECT_NE(tracker->State(), 5);
    source.archives[2].cacheReady = true;
    RunToEnd(*tracker);
    EXPECT_EQ(tracker->State(), 5);
    EXPECT_EQ(source.archives[2].cached.size(), 2u);
}

TEST_F(PrefetchTrackerTest, DisallowedWalkCountsButRequestsNothing)
{
    Add(1, 3, 3072);
    auto tracker = Make();
    tracker->SetAllowed(false);
    for (int i = 0; i < 3; ++i)
        tracker->Update();
    // The counting runs to its end and the tracker then stays in the walking state, at the 10
    // points that counting gives.
    EXPECT_EQ(tracker->State(), 2);
    EXPECT_FLOAT_EQ(tracker->Progress(), 10.0f);
    EXPECT_EQ(source.prefetchCalls, 0);
    tracker->SetAllowed(true);
    RunToEnd(*tracker);
    EXPECT_EQ(tracker->State(), 5);
    EXPECT_EQ(source.networkRequests, 3);
}

TEST_F(PrefetchTrackerTest, RateRefreshesOnlyEveryWindowOfTheInjectedClock)
{
    Add(1, 1000, 1 << 20);
    auto tracker = Make(1);
    tracker->Update(); // state 0 resets the rate
    now += 2500;
    tracker->Update(); // the first window after the reset only samples
    EXPECT_EQ(tracker->Rate(), 0.0f);
    source.received = 5u << 20;
    // One millisecond short of the 2500 ms window, so the bytes just received do not show yet.
    now += 2499;
    tracker->Update();
    EXPECT_EQ(tracker->Rate(), 0.0f);
    now += 1;
    tracker->Update();
    // 5 MiB over 2.5 seconds gives 2 MiB per second.
    EXPECT_FLOAT_EQ(tracker->Rate(), 2.0f);
    source.received += 40u << 20;
    // Only 1000 ms into the next window, so the extra 40 MiB leave the rate as it was.
    now += 1000;
    tracker->Update();
    EXPECT_FLOAT_EQ(tracker->Rate(), 2.0f);
    // Without a connection the next window reads 0.
    source.connected = false;
    now += 2500;
    tracker->Update();
    EXPECT_EQ(tracker->Rate(), 0.0f);
}

TEST_F(PrefetchTrackerTest, RestartWalksAgainFromTheStart)
{
    Add(1, 3, 3072);
    auto tracker = Make();
    RunToEnd(*tracker);
    ASSERT_EQ(tracker->State(), 5);
    tracker->Restart();
    EXPECT_EQ(tracker->State(), 0);
    EXPECT_EQ(tracker->CompletedGroups(), 0);
    EXPECT_EQ(tracker->FinishedSize(), 0u);
    EXPECT_EQ(tracker->Records()[0].groupsDone, 0u);
    EXPECT_EQ(tracker->Progress(), 0.0f);
    // A group lost from the cache since is fetched again.
    source.archives[1].cached.erase(2);
    RunToEnd(*tracker);
    EXPECT_EQ(tracker->State(), 5);
    // Three requests from the first walk and one for group 2; the groups still cached are not
    // asked for again.
    EXPECT_EQ(source.networkRequests, 4);
}

} // namespace
} // namespace hvn
