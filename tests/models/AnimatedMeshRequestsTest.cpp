// The animation caches and the animated-mesh requests of sequences: frame sets and skeletal
// animations loaded from in-memory archives on a driven frame clock, skeletal bakes on a pool,
// mesh builds through a main-thread request queue, and the baked frames of the test world's walk
// against the independent reference of tools/world/animations.py.

#include "AnimationFixtures.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "core/ThreadPool.h"
#include "definitions/SequenceDefinition.h"
#include "models/requests/AnimatedMeshRequests.h"
#include "models/requests/AnimationCaches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace hvn::test {
namespace {

// Exercises sequence animation loading from raw archive bytes up to finished meshes, without a
// disk store. Each cache test adds bytes to an in-memory store, marks groups ready, moves the
// clock and repeats a lookup until it answers. The mesh tests build on the same fixture and add a
// request queue, a bake pool and a context of pointers that ties them together. A lookup that must
// ask the store again needs the clock moved by more than 5 ms first, and a queued build goes on
// only when the test updates the queue. The clock value is shared by the tests and only grows,
// while the archives and caches are made anew for each test.
constexpr uint32_t kBases = AnimationArchives::kBaseArchive;
constexpr uint32_t kFrames = AnimationArchives::kFrameArchive;
constexpr uint32_t kSkeletal = AnimationArchives::kSkeletalArchive;

// Archives in memory: a group answers Ready once made ready, Pending before; every call counted.
class MemoryArchives final : public AnimationArchives {
public:
    // Adding a file does not make it readable: until MakeReady names its group, requests and
    // fetches answer Pending. Adding the same archive, group and file again replaces the bytes.
    void Add(uint32_t archive, uint32_t group, uint32_t file, std::vector<uint8_t> bytes)
    {
        files[{ archive, group, file }] = std::move(bytes);
    }
    // Readiness belongs to a whole group, so one call opens every file in it, including files
    // added later. A group can be ready without holding any file.
    void MakeReady(uint32_t archive, uint32_t group) { ready.insert({ archive, group }); }

    // One status answers for every archive, so setting indexStatus changes the answer for frames,
    // bases and skeletal records together. The call is counted, which lets a test see that a
    // lookup reached the store at all.
    ArchiveStatus RequireIndex(uint32_t) override
    {
        ++calls;
        return indexStatus;
    }
    // The map is ordered by archive, group and file, so the ids come out ascending. Listing
    // ignores readiness and is not counted in calls.
    void ListFileIds(uint32_t archive, uint32_t group, std::vector<uint32_t>& out) override
    {
        out.clear();
        for (const auto& [key, bytes] : files)
            if (std::get<0>(key) == archive && std::get<1>(key) == group)
                out.push_back(std::get<2>(key));
    }
    // Only the group decides the answer. The file id is not checked, so a ready group answers
    // Ready here even for a file that was not added, and only the fetch then finds it absent.
    ArchiveStatus RequestFile(uint32_t archive, uint32_t group, uint32_t) override
    {
        ++calls;
        return ready.count({ archive, group }) ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    }
    // The fetch is counted before the checks, so fetches holds attempts, including those that end
    // Pending. A file that does not exist also answers Pending rather than NotFound, and out is
    // then left as it was.
    ArchiveStatus FetchFile(uint32_t archive, uint32_t group, uint32_t file, std::vector<uint8_t>& out) override
    {
        ++calls;
        ++fetches[{ archive, group }];
        auto found = files.find({ archive, group, file });
        if (!ready.count({ archive, group }) || found == files.end())
            return ArchiveStatus::Pending;
        out = found->second;
        return ArchiveStatus::Ready;
    }
    ArchiveStatus RequestGroup(uint32_t archive, uint32_t group) override
    {
        ++calls;
        return ready.count({ archive, group }) ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    }
    // A group is served as its file 0. It goes through FetchFile, so it raises the same two
    // counters.
    ArchiveStatus FetchGroup(uint32_t archive, uint32_t group, std::vector<uint8_t>& out) override
    {
        return FetchFile(archive, group, 0, out);
    }

    // Keyed by archive, group and file. The ordering matters to ListFileIds, which relies on it
    // for ascending ids.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<uint8_t>> files;
    std::set<std::pair<uint32_t, uint32_t>> ready;
    // Counted per archive and group, not per file: a frame set of three files read once counts 3.
    // Reading an absent entry with [] inserts a zero, which is why tests can compare with 0
    // directly.
    std::map<std::pair<uint32_t, uint32_t>, int> fetches;
    ArchiveStatus indexStatus = ArchiveStatus::Ready;
    // Raised by the index, request and fetch calls but not by ListFileIds. An unchanged value
    // across a lookup means that the lookup asked the store for nothing.
    int calls = 0;
};

// The frame clock's milliseconds in these tests: far past any earlier test's ticks, only forward.
uint64_t g_clockMs = 10000000;

// Drives the frame clock.
class TestClock {
public:
    void Advance(uint64_t ms)
    {
        // The counter is global rather than a member, so a new fixture continues where the last
        // one stopped and the frame clock does not go backwards between tests.
        g_clockMs += ms;
        // TickAt is given nanoseconds, so the milliseconds are multiplied by a million: 6 ms adds
        // 6000000.
        FrameClock::Global().TickAt(g_clockMs * 1000000);
    }
};

// A frame file of the fixture naming `baseId` at bytes 1-2.
std::vector<uint8_t> FrameNaming(const std::string& frame, uint16_t baseId)
{
    // The bytes are a fresh copy of the fixture, so patching the base id here does not touch what
    // other tests read.
    std::vector<uint8_t> bytes = AnimationFixtureBytes(AnimationExpected()["frames"][frame]["file"].asString());
    // The id is stored high byte first: base 7 becomes 0, 7 and base 258 would become 1, 2. The
    // file must be at least three bytes long.
    bytes[1] = uint8_t(baseId >> 8);
    bytes[2] = uint8_t(baseId);
    return bytes;
}

// The expected-values document maps the skeleton's name to its file, and the bytes of that file
// are returned. Tests may add them under a base id of their choice.
std::vector<uint8_t> SkeletonFile(const std::string& name)
{
    return AnimationFixtureBytes(AnimationExpected()["skeletons"][name]["file"].asString());
}

class AnimationCachesReportHook final : public ReportHook {
public:
    // Only the number of reports is kept. The arguments are not read, so the count does not depend
    // on the wording of a message.
    void Report(const char*, const char*, int, const char*, va_list) override { ++reports; }
    int reports = 0;
};

// The cache's entry of an id, ready or not.
SharedPtr<SkeletalAnimationLoad> CachedEntryForTest(ResourceSet& set, int32_t id)
{
    // The id is widened through int64_t before it becomes unsigned, so a negative id is
    // sign-extended: -1 becomes 0xffffffffffffffff. The cast is unchecked, so the set passed in
    // must be the one that holds skeletal animations.
    return StaticRefCast<SkeletalAnimationLoad>(set.cache->Find(uint64_t(int64_t(id))));
}

class AnimationCachesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        members = MakeFrontEndMembers(12);
        // Skeletal() and FrameSets() index this vector by position, 0 and 1, so a different count
        // must stop the test here, before either of them is called.
        ASSERT_EQ(members.resources.size(), 2u);
        // The jump starts a new frame for the test, far more than 5 ms after the last tick of the
        // test before it.
        clock.Advance(100);
    }
    ResourceSet& Skeletal() { return members.resources[0]; }
    ResourceSet& FrameSets() { return members.resources[1]; }
    // A single lookup with no retry and no clock movement. An empty pointer means not ready yet,
    // and the caller decides whether to advance the clock and ask again.
    SharedPtr<FrameSet> Get(int32_t id) { return AnimationCaches::GetFrameSet(FrameSets(), archives, id); }
    // Skeletal animation 4, the walk, with its base, both ready.
    void ServeWalk();

    FrontEndMembers members;
    MemoryArchives archives;
    TestClock clock;
};

TEST_F(AnimationCachesTest, AttemptsComeAtMostOncePerFiveMilliseconds)
{
    // Group 3 is added but not made ready, so every lookup below comes back empty and only the
    // call counter tells an attempt from a skipped one.
    archives.Add(kFrames, 3, 0, FrameNaming("scale-x", 7));
    // (ms since the previous call, whether the store is asked)
    const std::pair<uint64_t, bool> steps[] = { { 0, true }, { 0, false }, { 4, false }, { 1, false }, { 1, true },
                                                { 5, false }, { 6, true } };
    // Exactly 5 ms is still too soon. With the first attempt at 0, the calls at 0, 4 and 5 ms are
    // skipped and the one at 6 ms asks. The next call, 5 ms after that attempt, is skipped again,
    // and 6 ms later 11 ms have passed, so it asks.
    for (const auto& [advance, asks] : steps) {
        clock.Advance(advance);
        // The count is taken for each step, so a step is judged by its own lookup and not by the
        // calls of earlier ones.
        const int before = archives.calls;
        EXPECT_FALSE(Get(3));
        EXPECT_EQ(archives.calls != before, asks) << "after " << advance << " ms";
    }
}

TEST_F(AnimationCachesTest, ASetOverTwoBasesWaitsForBothAndDecodesEachOnce)
{
    // Files 0 and 2 name base 7 and file 1 names base 8. The set therefore has three frames over
    // two distinct bases, one of them used twice.
    archives.Add(kFrames, 3, 0, FrameNaming("scale-x", 7));
    archives.Add(kFrames, 3, 1, FrameNaming("scale-x-two-sets", 8));
    archives.Add(kFrames, 3, 2, FrameNaming("link", 7));
    archives.Add(kBases, 7, 0, SkeletonFile("reorder"));
    archives.Add(kBases, 8, 0, SkeletonFile("two-sets"));
    archives.MakeReady(kFrames, 3);
    archives.MakeReady(kBases, 7);
    // The frame files are copied in this lookup, but base 8 is not ready, so no set is returned.
    // The second lookup must work from those copies, as the fetch count of 3, one for each file,
    // shows.
    EXPECT_FALSE(Get(3));
    clock.Advance(6);
    EXPECT_FALSE(Get(3));
    EXPECT_EQ(archives.fetches[std::make_pair(kBases, 7u)], 0) << "no base is read before both are there";
    EXPECT_EQ(archives.fetches[std::make_pair(kFrames, 3u)], 3) << "the files are copied once";

    archives.MakeReady(kBases, 8);
    clock.Advance(6);
    // With both bases there, this attempt decodes all frames in one call. The frame files are not
    // fetched again, so their count stays at 3.
    SharedPtr<FrameSet> set = Get(3);
    ASSERT_TRUE(set);
    EXPECT_EQ(archives.fetches[std::make_pair(kBases, 7u)], 1);
    EXPECT_EQ(archives.fetches[std::make_pair(kBases, 8u)], 1);
    EXPECT_EQ(archives.fetches[std::make_pair(kFrames, 3u)], 3);
    ASSERT_EQ(set->frames.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(set->Frame(i) && set->Frame(i)->IsReady()) << i;
    // Frames that name the same base share one skeleton object, compared here by address: 0 and 2
    // both use base 7, while frame 1 has the skeleton of base 8.
    EXPECT_EQ(set->Frame(0)->GetSkeleton().Get(), set->Frame(2)->GetSkeleton().Get());
    EXPECT_NE(set->Frame(0)->GetSkeleton().Get(), set->Frame(1)->GetSkeleton().Get());
    EXPECT_EQ(set->Frame(1)->GetSkeleton()->PoseSetCount(), 2u);
    // The copied files are let go once the set is decoded, so a cached set does not hold both the
    // raw bytes and the frames.
    EXPECT_TRUE(set->fileBuffers.empty());
    // A ready set is answered without asking the store, even within 5 ms.
    const int calls = archives.calls;
    EXPECT_EQ(Get(3).Get(), set.Get());
    EXPECT_EQ(archives.calls, calls);
}

TEST_F(AnimationCachesTest, SparseIdsLeaveEmptySlotsAndIdsPastTheSlotsHaveNoFrame)
{
    // The highest file id, 3, sets the number of slots to 4. Id 2 is skipped on purpose, to leave
    // a hole in the middle.
    for (uint32_t file : { 0u, 1u, 3u })
        archives.Add(kFrames, 5, file, FrameNaming("scale-x", 7));
    archives.Add(kBases, 7, 0, SkeletonFile("reorder"));
    archives.MakeReady(kFrames, 5);
    archives.MakeReady(kBases, 7);
    // Frames and base are ready before the first lookup, so a single call is enough and the clock
    // need not move.
    SharedPtr<FrameSet> set = Get(5);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->frames.size(), 4u);
    EXPECT_TRUE(set->Frame(0));
    EXPECT_TRUE(set->Frame(1));
    // Slot 2 exists but is empty, while ids 4 and 0xffff lie past the last slot. Frame answers
    // both cases with null, so a caller has one check to make.
    EXPECT_FALSE(set->Frame(2));
    EXPECT_TRUE(set->Frame(3));
    EXPECT_FALSE(set->Frame(4));
    EXPECT_FALSE(set->Frame(0xffff));
}

TEST_F(AnimationCachesTest, MissingFrameArchiveOrBaseLeavesNothingReady)
{
    // No index for the frame archive: never ready, however often asked, and said once.
    AnimationCachesReportHook hook;
    // The hook is a local object, so it must be popped before the test ends. The checks in between
    // are EXPECTs, which do not return early and so cannot skip the pop.
    ReportHook* previous = PushReportHook(&hook);
    archives.indexStatus = ArchiveStatus::NotFound;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Get(9));
        // Each pass moves 6 ms on, so all three lookups are due for an attempt. The single report
        // is therefore not just a result of skipped attempts.
        clock.Advance(6);
    }
    PopReportHook(previous);
    EXPECT_EQ(hook.reports, 1);
    archives.indexStatus = ArchiveStatus::Ready;
    // A group the index does not know: a ready set without frames.
    SharedPtr<FrameSet> unknown = Get(10);
    ASSERT_TRUE(unknown);
    // With no file listed the set still has one slot, and that slot is empty. Emptiness has to be
    // judged by the frame, not by the size of the vector.
    EXPECT_EQ(unknown->frames.size(), 1u);
    EXPECT_FALSE(unknown->Frame(0));
    // A frame whose base does not decode stays empty; the others decode.
    archives.Add(kFrames, 11, 0, FrameNaming("scale-x", 7));
    // Frame 1 has the same content as frame 0 and differs only in the base it names, so its
    // failure can come only from base 12.
    archives.Add(kFrames, 11, 1, FrameNaming("scale-x", 12));
    archives.Add(kBases, 7, 0, SkeletonFile("reorder"));
    archives.Add(kBases, 12, 0, SkeletonFile("bound-bone-k"));
    // Group 11 is the frame set and lives in the frame archive. The other two are bases.
    for (uint32_t group : { 11u, 7u, 12u })
        archives.MakeReady(group == 11 ? kFrames : kBases, group);
    // The clock has not moved since set 10 was asked for. The 5 ms limit is kept per id, so the
    // first lookup of a new id may ask at once.
    SharedPtr<FrameSet> set = Get(11);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->Frame(0));
    EXPECT_FALSE(set->Frame(1));
}

TEST_F(AnimationCachesTest, The257thSetEvictsTheLeastRecentlyUsed)
{
    std::vector<SharedPtr<FrameSet>> sets;
    // None of these ids has files, so each gives a ready set with one empty slot, which is enough
    // to occupy a cache entry. The vector keeps every set alive, so an evicted set's address
    // cannot be reused by a new one and the pointer comparisons below stay meaningful.
    for (int32_t id = 0; id < 256; ++id) {
        sets.push_back(Get(id));
        ASSERT_TRUE(sets.back());
    }
    clock.Advance(6);
    EXPECT_EQ(Get(0).Get(), sets[0].Get()); // 0 becomes the most recent; 1 is now the oldest
    // The cache is full with 256 entries, so adding id 256 drops the oldest, id 1, and the size
    // stays at 256.
    EXPECT_TRUE(Get(256));
    EXPECT_EQ(FrameSets().cache->Size(), 256u);
    EXPECT_EQ(Get(0).Get(), sets[0].Get());
    EXPECT_EQ(Get(2).Get(), sets[2].Get());
    // This lookup must come last: making set 1 anew adds an entry to a full cache and so evicts
    // another set, by then number 3.
    EXPECT_NE(Get(1).Get(), sets[1].Get()) << "set 1 was evicted and is made anew";
}

// ---------------------------------------------------------------------------------------------
// Skeletal animations

const Json::Value& Walk()
{
    return AnimationExpected()["skeletal"]["walk"];
}

// Each call gives a separate copy, so a test may cut or patch its record without affecting
// another.
std::vector<uint8_t> WalkRecord()
{
    return AnimationFixtureBytes(Walk()["file"].asString());
}

// Record and base are both ready afterwards, so a lookup without a pool can decode and answer in
// its first call.
void AnimationCachesTest::ServeWalk()
{
    archives.Add(kSkeletal, 4, 0, WalkRecord());
    archives.Add(kBases, Walk()["base"].asUInt(), 0, SkeletonFile(Walk()["skeleton"].asString()));
    archives.MakeReady(kSkeletal, 4);
    archives.MakeReady(kBases, Walk()["base"].asUInt());
}

TEST_F(AnimationCachesTest, TheWalkRecordKeepsTheCurvesThatHaveAPlaceAndDropsTheRest)
{
    const std::vector<uint8_t> record = WalkRecord();
    SkeletalAnimationLoad load(4);
    SkeletalAnimation animation;
    animation.skeleton = FixtureSkeleton(Walk()["skeleton"].asString());
    ASSERT_TRUE(animation.skeleton);
    PacketBuffer buffer = PacketBuffer::View(record.data(), record.size());
    // Decoding starts at byte 3, with the skeleton already set on the animation. Positions and cut
    // lengths in this test count from the start of the record, not from here.
    buffer.SetPosition(3);
    SkeletalRecordCounts counts;
    ASSERT_TRUE(DecodeSkeletalRecord(load, animation, buffer, &counts));
    // The whole record must be consumed, including the curves that are dropped. A dropped curve
    // has to be read past, or the ones after it would be read from the wrong place.
    EXPECT_EQ(buffer.Position(), record.size());
    EXPECT_EQ(counts.stored, Walk()["stored"].asUInt());
    EXPECT_EQ(counts.dropped, Walk()["dropped"].asUInt());
    EXPECT_EQ(load.header0, Walk()["header0"].asUInt());
    EXPECT_EQ(load.frameCount, Walk()["frameCount"].asUInt());
    EXPECT_EQ(animation.variant, Walk()["poseSet"].asUInt());
    EXPECT_EQ(load.hasType3Curves, Walk()["hasType3"].asBool());
    EXPECT_EQ(load.hasType4Curves, Walk()["hasType4"].asBool());
    const Json::Value& slots = Walk()["slotCounts"];
    // There is one curve list per transform. The count is asserted because the loop below indexes
    // the lists by it.
    ASSERT_EQ(animation.curves.size(), slots.size());
    for (Json::ArrayIndex t = 0; t < slots.size(); ++t)
        EXPECT_EQ(animation.curves[t].size(), slots[t].asUInt()) << "transform " << t;
    // Each slot holds the very curve the reference put there (codes 7-12 fill the slots of 1-3,
    // code 16 slot 0 of a list its first curve sized to 3), or nothing.
    const Json::Value& layout = Walk()["layout"];
    const Json::Value& records = AnimationExpected()["curves"]["curves"];
    for (Json::ArrayIndex t = 0; t < layout.size() && t < animation.curves.size(); ++t) {
        // Both loops stop at the shorter of the expected and decoded sizes. The slot counts above
        // are only EXPECTed, so a mismatch must not turn into a read past the end.
        for (Json::ArrayIndex s = 0; s < layout[t].size() && s < animation.curves[t].size(); ++s) {
            const AnimCurve& got = animation.curves[t][s];
            // The layout holds an index into the reference curves for each slot. A negative index
            // marks a slot without a curve, which must have no keys.
            const int index = layout[t][s].asInt();
            if (index < 0) {
                EXPECT_EQ(got.keys.Size(), 0u) << "transform " << t << " slot " << s;
                continue;
            }
            const Json::Value& keys = records[index]["keys"];
            // The key count is asserted rather than expected because the loop reads got.keys up to
            // the expected size.
            ASSERT_EQ(got.keys.Size(), keys.size()) << "transform " << t << " slot " << s;
            for (Json::ArrayIndex k = 0; k < keys.size(); ++k) {
                EXPECT_EQ(got.keys[k].time, keys[k][0].asInt()) << "transform " << t << " slot " << s;
                EXPECT_FLOAT_EQ(got.keys[k].value, keys[k][1].asFloat()) << "transform " << t << " slot " << s;
            }
        }
    }

    // Cut anywhere inside the curves, the record is refused.
    for (size_t cut : { size_t(9), size_t(14), record.size() / 2, record.size() - 1 }) {
        // The buffer covers only the first cut bytes of the same record, so the decoder meets the
        // end of its data in the middle of a curve, or one byte short of the end.
        PacketBuffer shortBuffer = PacketBuffer::View(record.data(), cut);
        shortBuffer.SetPosition(3);
        SkeletalAnimationLoad shortLoad(4);
        // The animation still carries the curves of the full decode, so only the return value is
        // checked here and not its contents.
        EXPECT_FALSE(DecodeSkeletalRecord(shortLoad, animation, shortBuffer)) << "cut at " << cut;
    }
}

TEST_F(AnimationCachesTest, TheRecordIsFetchedOnceAndKeptUntilItsBaseArrives)
{
    archives.Add(kSkeletal, 4, 0, WalkRecord());
    archives.Add(kBases, Walk()["base"].asUInt(), 0, SkeletonFile(Walk()["skeleton"].asString()));
    archives.MakeReady(kSkeletal, 4);
    // The record is ready but its base is not. This attempt fetches the record and keeps it, which
    // is why the fetch count is still 1 after the second attempt.
    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4));
    clock.Advance(6);
    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4));
    EXPECT_EQ(archives.fetches[std::make_pair(kSkeletal, 4u)], 1);
    archives.MakeReady(kBases, Walk()["base"].asUInt());
    clock.Advance(6);
    SharedPtr<SkeletalAnimationLoad> load = AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4);
    ASSERT_TRUE(load);
    EXPECT_EQ(archives.fetches[std::make_pair(kSkeletal, 4u)], 1);
    // The raw record is released once the animation has been decoded from it.
    EXPECT_TRUE(load->record.empty());
    // endFrame is the last tick itself and not one past it: an animation of 10 ticks would end at
    // 9.
    EXPECT_EQ(load->animation->endFrame, Walk()["frameCount"].asUInt() - 1);

    // A cut record and the id -1 never become ready.
    std::vector<uint8_t> cut = WalkRecord();
    // Dropping three bytes cuts into the curve data at the end. The base is ready by now, so the
    // cut is the only thing that keeps id 6 from loading.
    cut.resize(cut.size() - 3);
    archives.Add(kSkeletal, 6, 0, cut);
    archives.MakeReady(kSkeletal, 6);
    for (int i = 0; i < 3; ++i) {
        // Moving 6 ms each time makes every pass eligible for an attempt, so the empty answers do
        // not come from the retry limit.
        clock.Advance(6);
        EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 6));
        EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, -1));
    }
}

// Given a pool, the lookup decodes there: the lookup that starts it answers empty, the first
// lookup after it ends answers the same animation a decode on the calling thread gives (even
// within 5 ms), and a cut record ends broken as it does without a pool.
TEST_F(AnimationCachesTest, ARecordDecodedOnAPoolMatchesOneDecodedHere)
{
    ServeWalk();
    std::vector<uint8_t> cut = WalkRecord();
    cut.resize(cut.size() - 3);
    archives.Add(kSkeletal, 6, 0, cut);
    archives.MakeReady(kSkeletal, 6);
    ThreadPool decodes;
    decodes.Init(2, "TestDecodes");

    // A second set of caches keeps the two decodes apart. Had both used one cache, the lookup with
    // the pool would simply return the entry already decoded.
    FrontEndMembers here = MakeFrontEndMembers(12);
    SharedPtr<SkeletalAnimationLoad> expected = AnimationCaches::GetSkeletalAnimation(here.resources[0], archives, 4);
    ASSERT_TRUE(expected);

    // Both lookups happen in one frame, each for an id not asked for before in this cache, so both
    // decodes can start.
    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4, &decodes));
    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 6, &decodes));
    // Waiting makes the outcome certain without moving the clock. The next lookup therefore comes
    // 0 ms after the attempt and shows that a finished decode is not held back by the 5 ms limit.
    decodes.WaitUntilIdle();
    SharedPtr<SkeletalAnimationLoad> load = AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4, &decodes);
    ASSERT_TRUE(load) << "the finished decode is answered without waiting for the next attempt";
    // The archives are shared by both caches: one fetch for the decode on this thread and one for
    // the decode on the pool.
    EXPECT_EQ(archives.fetches[std::make_pair(kSkeletal, 4u)], 2) << "once for each cache";
    EXPECT_TRUE(load->record.empty());
    EXPECT_EQ(load->header0, expected->header0);
    EXPECT_EQ(load->frameCount, expected->frameCount);
    EXPECT_EQ(load->hasType3Curves, expected->hasType3Curves);
    EXPECT_EQ(load->hasType4Curves, expected->hasType4Curves);
    const SkeletalAnimation& got = *load->animation;
    const SkeletalAnimation& want = *expected->animation;
    EXPECT_EQ(got.endFrame, want.endFrame);
    EXPECT_EQ(got.variant, want.variant);
    // The sizes are asserted at each level, curves, slots and keys, because the loops index both
    // animations by the size of only one of them.
    ASSERT_EQ(got.curves.size(), want.curves.size());
    for (size_t t = 0; t < got.curves.size(); ++t) {
        ASSERT_EQ(got.curves[t].size(), want.curves[t].size()) << "transform " << t;
        for (size_t c = 0; c < got.curves[t].size(); ++c) {
            ASSERT_EQ(got.curves[t][c].keys.Size(), want.curves[t][c].keys.Size()) << t << "/" << c;
            for (uint32_t k = 0; k < got.curves[t][c].keys.Size(); ++k) {
                EXPECT_EQ(got.curves[t][c].keys[k].time, want.curves[t][c].keys[k].time);
                // The values are compared exactly, with no tolerance, because both sides decode
                // the same bytes and the thread must make no difference.
                EXPECT_EQ(got.curves[t][c].keys[k].value, want.curves[t][c].keys[k].value);
            }
        }
    }
    ASSERT_TRUE(got.skeleton);
    EXPECT_EQ(got.skeleton->TransformCount(), want.skeleton->TransformCount());

    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 6, &decodes));
    // A lookup answers empty both for a pending record and for a broken one. The entry itself has
    // to be inspected to tell that the decode has ended and failed.
    SharedPtr<SkeletalAnimationLoad> broken = CachedEntryForTest(Skeletal(), 6);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->broken);
    for (int i = 0; i < 3; ++i) {
        clock.Advance(6);
        EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 6, &decodes));
    }
    EXPECT_EQ(archives.fetches[std::make_pair(kSkeletal, 6u)], 1) << "a broken record is not asked for again";
    decodes.Shutdown();
}

// Lookups given a pool start at most a few decodes a frame; the others fetch nothing and keep
// their attempt, so the next frame starts them though it comes within 5 ms. Without a pool the
// lookups of one frame all decode.
TEST_F(AnimationCachesTest, AFrameStartsAFewDecodesAndTheNextFrameTheRest)
{
    archives.Add(kBases, Walk()["base"].asUInt(), 0, SkeletonFile(Walk()["skeleton"].asString()));
    archives.MakeReady(kBases, Walk()["base"].asUInt());
    // Two more than a frame may start, so the first round must leave exactly two ids without a
    // fetch.
    const uint32_t ids = AnimationCaches::kDecodesPerFrame + 2;
    // Twice that many records are added: the first half is looked up with the pool, and the second
    // half later without one, so that those ids are not yet cached.
    for (uint32_t id = 20; id < 20 + 2 * ids; ++id) {
        archives.Add(kSkeletal, id, 0, WalkRecord());
        archives.MakeReady(kSkeletal, id);
    }
    ThreadPool decodes;
    decodes.Init(2, "TestDecodes");
    // Counts the ids that have been fetched at least once, not the number of fetches, so a
    // repeated fetch of one id would not hide that another was left out.
    auto fetched = [&](uint32_t from) {
        uint32_t count = 0;
        for (uint32_t id = from; id < from + ids; ++id)
            count += archives.fetches[std::make_pair(kSkeletal, id)] != 0 ? 1u : 0u;
        return count;
    };
    for (uint32_t id = 20; id < 20 + ids; ++id)
        EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, int32_t(id), &decodes));
    EXPECT_EQ(fetched(20), AnimationCaches::kDecodesPerFrame);
    // One millisecond starts a new frame but is too short for a new attempt by an id that has
    // already used its own. The two ids left over can start only because their attempt was not
    // spent.
    clock.Advance(1);
    for (uint32_t id = 20; id < 20 + ids; ++id)
        (void)AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, int32_t(id), &decodes);
    EXPECT_EQ(fetched(20), ids) << "the rest start in the next frame";
    decodes.WaitUntilIdle();
    for (uint32_t id = 20; id < 20 + ids; ++id)
        EXPECT_TRUE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, int32_t(id), &decodes)) << id;

    // The same number of lookups in one frame, now without a pool. Each must answer at once, so
    // the limit per frame does not apply to decodes on the calling thread.
    for (uint32_t id = 20 + ids; id < 20 + 2 * ids; ++id)
        EXPECT_TRUE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, int32_t(id))) << id;
    decodes.Shutdown();
}

// A decode a stopping pool drops leaves the entry not ready; a later attempt fetches the record
// again and decodes it.
TEST_F(AnimationCachesTest, ADecodeThePoolDroppedIsStartedAgain)
{
    ServeWalk();
    ThreadPool stopped;
    stopped.Init(1, "TestStopped");
    // The pool is shut down before it is used, so the decode handed to it below is dropped instead
    // of run.
    stopped.Shutdown();
    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4, &stopped));
    // The clock has not moved, so this lookup makes no new attempt and the fetch count stays at 1.
    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4, &stopped));
    EXPECT_EQ(archives.fetches[std::make_pair(kSkeletal, 4u)], 1);
    ThreadPool decodes;
    decodes.Init(1, "TestDecodes");
    // Past the 5 ms limit the entry may try again. The record went with the dropped decode, so it
    // has to be fetched a second time.
    clock.Advance(6);
    EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4, &decodes));
    EXPECT_EQ(archives.fetches[std::make_pair(kSkeletal, 4u)], 2);
    decodes.WaitUntilIdle();
    SharedPtr<SkeletalAnimationLoad> load = AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4, &decodes);
    ASSERT_TRUE(load);
    EXPECT_EQ(load->animation->endFrame, Walk()["frameCount"].asUInt() - 1);
    decodes.Shutdown();
}

TEST_F(AnimationCachesTest, AnEvictedAnimationLivesOnInTheBakeThatHoldsIt)
{
    ServeWalk();
    SharedPtr<SkeletalAnimationLoad> load = AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4);
    ASSERT_TRUE(load);
    const uint32_t ticks = Walk()["frameCount"].asUInt();
    // The task is given raw pointers into these two vectors, so they are sized here, one element
    // per tick, and must not be resized before the task has run.
    std::vector<SharedPtr<const AnimationFrame>> frames(ticks);
    std::vector<int32_t> lengths(ticks, 0);
    BakeFramesTask task { 0, ticks, load->animation, frames.data(), lengths.data(), 1 };
    const SkeletalAnimation* held = load->animation.Get();
    // After this only the cache entry and the task refer to the animation. The raw pointer held is
    // kept just for comparing addresses.
    load.Reset();
    // 256 other ids push the walk out of the cache; only the task holds its animation now.
    for (int32_t id = 1000; id < 1256; ++id)
        EXPECT_FALSE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, id));
    // A new frame for the reload, whose fetch is measured against a count taken just before it.
    clock.Advance(6);
    const int before = archives.fetches[std::make_pair(kSkeletal, 4u)];
    SharedPtr<SkeletalAnimationLoad> again = AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4);
    ASSERT_TRUE(again);
    // The task keeps the old animation alive, so its address cannot be reused and a different
    // pointer proves a fresh load.
    EXPECT_NE(again->animation.Get(), held) << "a new entry loads its own animation";
    EXPECT_EQ(archives.fetches[std::make_pair(kSkeletal, 4u)], before + 1);
    again.Reset();
    EXPECT_EQ(task.animation.Get(), held);
    // A count of 1 shows that neither the evicted entry nor the new one shares this animation, so
    // the bake is its only owner.
    EXPECT_EQ(task.animation.UseCount(), 1);
    // The task is run directly on this thread, so the frames are complete when the call returns.
    task.Run();
    for (const Json::Value& at : Walk()["frames"]) {
        // The reference gives its samples by tick, and that tick is the index into the baked array
        // because the task covers the range from 0.
        const AnimationFrame* frame = frames[at["tick"].asUInt()].Get();
        ASSERT_TRUE(frame && frame->IsReady());
        ExpectSamplesMatch(frame->Samples(), at["samples"], 1e-4f, true);
    }
    EXPECT_EQ(lengths, std::vector<int32_t>(ticks, 1));
}

// ---------------------------------------------------------------------------------------------
// Animated meshes

// A request that stays queued, to fill the queue.
class IdleRequest final : public AssetRequest {
public:
    // The priority is more urgent than that of a mesh build. Idle requests therefore keep their
    // place in a full queue and push a mesh build out.
    IdleRequest() : AssetRequest(AssetKind::kMeshBuild, 20000) {}
    // Pending on every call keeps the request in the queue until a test cancels it, and no job is
    // asked for.
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override { return ArchiveStatus::Pending; }
    SharedPtr<AssetJob> CreateJob() override { return SharedPtr<AssetJob>(); }
};

class AnimatedMeshRequests : public AnimationCachesTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the context below points at the caches and archives
        // it sets up.
        AnimationCachesTest::SetUp();
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        pool.Init(4, "TestBakes");
        // The context holds plain pointers to members of this fixture. A test that needs another
        // bake pool copies the context and changes only that pointer, leaving the rest shared.
        context.queue = queue.get();
        context.archives = &archives;
        context.skeletalAnimations = &Skeletal();
        context.frameSets = &FrameSets();
        context.bakePool = &pool;
        // Frame set 2: frames 0 and 1 over base 7.
        archives.Add(kFrames, 2, 0, FrameNaming("scale-x", 7));
        archives.Add(kFrames, 2, 1, FrameNaming("link", 7));
        archives.Add(kBases, 7, 0, SkeletonFile("reorder"));
        archives.MakeReady(kFrames, 2);
        archives.MakeReady(kBases, 7);
        // Skeletal animation 4: the walk, over its own base.
        archives.Add(kSkeletal, 4, 0, WalkRecord());
        archives.Add(kBases, Walk()["base"].asUInt(), 0, SkeletonFile(Walk()["skeleton"].asString()));
        archives.MakeReady(kSkeletal, 4);
        archives.MakeReady(kBases, Walk()["base"].asUInt());
    }
    void TearDown() override
    {
        pool.Shutdown();
        queue.reset();
    }

    // A sequence of frames 2:0, 2:1, 2:0 of lengths 3, 4, 5.
    static std::unique_ptr<SequenceDefinition> FrameSequence()
    {
        // Frame and duration lists are matched by position. The first and third entry name the
        // same frame on purpose, so that sharing of frames can be checked.
        auto definition = std::make_unique<SequenceDefinition>(nullptr, 1);
        // A frame id packs the set into the upper 16 bits and the frame into the lower 16: set 2,
        // frame 1 is 0x20001.
        for (uint32_t id : { 2u << 16, (2u << 16) | 1, 2u << 16 })
            definition->frameIds.PushBack(id);
        for (uint32_t length : { 3u, 4u, 5u })
            definition->frameDurations.PushBack(length);
        return definition;
    }
    // The definition has no frame list, so a mesh for it can come only from baking the skeletal
    // animation.
    static std::unique_ptr<SequenceDefinition> SkeletalSequence(int32_t id)
    {
        auto definition = std::make_unique<SequenceDefinition>(nullptr, 2);
        definition->skeletalAnimationId = id;
        return definition;
    }

    ArchiveStatus Request(SequenceDefinition& definition, AnimatedMeshHandle& slot, uint32_t key)
    {
        // The 6 ms step puts every call past the retry limit, so tests can call again at once
        // without touching the clock themselves.
        clock.Advance(6);
        return RequestAnimatedMesh(definition, context, slot, key, {});
    }
    // Calls and queue updates until the slot holds a mesh; false when it never does.
    bool RequestUntilHeld(SequenceDefinition& definition, AnimatedMeshHandle& slot, uint32_t key)
    {
        // The bound turns a build that does not finish into a failed test instead of a hang.
        // Passes sleep for 1 ms, which leaves the workers time to run and makes the limit at least
        // ten seconds.
        for (int i = 0; i < 10000; ++i) {
            (void)Request(definition, slot, key);
            // The slot is polled before the queue is updated, so a mesh finished in the previous
            // pass, or one found in the cache by this request, ends the loop without further queue
            // work.
            if (slot.Poll())
                return true;
            queue->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::unique_ptr<AssetRequestQueue> queue;
    ThreadPool pool;
    AnimatedMeshContext context;
};

TEST_F(AnimatedMeshRequests, TwoEntitiesWithOneKeyShareOneMesh)
{
    auto definition = FrameSequence();
    AnimatedMeshHandle first;
    AnimatedMeshHandle second;
    EXPECT_EQ(Request(*definition, first, 77), ArchiveStatus::Pending);
    ASSERT_TRUE(first.request);
    EXPECT_EQ(first.request->Priority(), MeshBuildRequest::kPriority);
    EXPECT_EQ(Request(*definition, second, 77), ArchiveStatus::Pending);
    // The key already has a build in flight. The second slot gets neither a request nor a mesh and
    // must ask again later to receive the shared one.
    EXPECT_FALSE(second.resource || second.request) << "the second caller waits for the first's build";
    ASSERT_TRUE(RequestUntilHeld(*definition, second, 77));
    // The first slot still holds its request. Polling lets it take the mesh and give up the
    // request, so the request count can then fall to 0.
    ASSERT_TRUE(first.Poll());
    EXPECT_EQ(first.resource.Get(), second.resource.Get());
    EXPECT_EQ(MeshBuildPools::RequestCount(), 0);
    const AnimatedMesh& mesh = *first.resource;
    ASSERT_EQ(mesh.Frames().size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(mesh.FrameLengths().begin(), mesh.FrameLengths().end()),
              (std::vector<int32_t> { 3, 4, 5 }));
    // Entries 0 and 2 carry the same frame id and so point to one frame object. Their lengths, 3
    // and 5, stay separate, and the total is 3 + 4 + 5 = 12.
    EXPECT_EQ(mesh.Frames()[0].Get(), mesh.Frames()[2].Get());
    EXPECT_EQ(mesh.TotalLength(), 12);
}

TEST_F(AnimatedMeshRequests, MeshesPastThePoolComeFromTheHeapAndBuildAlike)
{
    // The starting count is remembered instead of assumed to be 0, and the last check compares
    // with it.
    const int32_t before = MeshBuildPools::MeshCount();
    std::vector<SharedPtr<AnimatedMesh>> meshes;
    // Taking meshes until the count reaches the pool's size makes sure that the next one cannot
    // come from the pool.
    while (MeshBuildPools::MeshCount() < AnimationPoolSize::kAnimatedMesh) {
        meshes.push_back(MeshBuildPools::MakeMesh());
        ASSERT_TRUE(meshes.back());
    }
    SharedPtr<AnimatedMesh> beyond = MeshBuildPools::MakeMesh();
    ASSERT_TRUE(beyond);
    // The count covers pooled meshes only, so it stays at the limit although one more mesh exists.
    EXPECT_EQ(MeshBuildPools::MeshCount(), AnimationPoolSize::kAnimatedMesh);
    // Built from the fixture's frames as a pooled one is.
    std::vector<SharedPtr<const AnimationFrame>> frames;
    SharedPtr<FrameSet> set = Get(2);
    ASSERT_TRUE(set);
    frames = { set->Frame(0), set->Frame(1) };
    const std::vector<int32_t> lengths { 2, 3 };
    ASSERT_TRUE(beyond->Build(frames, lengths, {}, nullptr));
    // The pooled mesh is built from the same frames and lengths, which gives the heap mesh
    // something to be compared with: 2 + 3 makes both 5 long.
    ASSERT_TRUE(meshes.front()->Build(frames, lengths, {}, nullptr));
    EXPECT_TRUE(beyond->IsReady());
    EXPECT_EQ(beyond->TotalLength(), meshes.front()->TotalLength());
    EXPECT_EQ(beyond->Keys().size(), meshes.front()->Keys().size());
    beyond.Reset();
    EXPECT_EQ(MeshBuildPools::MeshCount(), AnimationPoolSize::kAnimatedMesh) << "a heap mesh frees no slot";
    meshes.clear();
    EXPECT_EQ(MeshBuildPools::MeshCount(), before);
}

TEST_F(AnimatedMeshRequests, ACancelledBuildIsAskedAgainOnTheNextCall)
{
    auto definition = FrameSequence();
    AnimatedMeshHandle slot;
    EXPECT_EQ(Request(*definition, slot, 5), ArchiveStatus::Pending);
    ASSERT_TRUE(slot.request);
    // The extra reference keeps the cancelled request alive. Its address therefore cannot be
    // reused, and the later check for a different request is reliable.
    SharedPtr<MeshBuildRequest> first = slot.request;
    first->Cancel();
    EXPECT_EQ(first->BuildInput(), nullptr) << "a cancel before the job runs drops the input";
    // Polling a cancelled request clears both the request and the mesh from the slot. The slot has
    // to be empty for the next call to ask again.
    EXPECT_FALSE(slot.Poll());
    EXPECT_FALSE(slot.resource || slot.request);
    EXPECT_EQ(Request(*definition, slot, 5), ArchiveStatus::Pending);
    ASSERT_TRUE(slot.request);
    EXPECT_NE(slot.request.Get(), first.Get());
    ASSERT_TRUE(RequestUntilHeld(*definition, slot, 5));
}

TEST_F(AnimatedMeshRequests, ABuildWithoutAMeshFailsAndTheNextCallAsksAgain)
{
    auto definition = FrameSequence();
    AnimatedMeshHandle slot;
    EXPECT_EQ(Request(*definition, slot, 6), ArchiveStatus::Pending);
    ASSERT_TRUE(slot.request);
    SharedPtr<MeshBuildRequest> failing = slot.request;
    // The job finds no mesh to fill: the request ends without data and without a target.
    failing->BuildInput()->mesh.Reset();
    // Only the queue is driven here. Another mesh request would retire the failed build before its
    // state could be inspected.
    for (int i = 0; i < 10000 && !failing->IsOver(); ++i) {
        queue->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(failing->IsOver());
    // A failure and a cancel both end the request, but they stay distinguishable: here IsCancelled
    // is false and the reason is NoData.
    EXPECT_FALSE(failing->IsCancelled());
    EXPECT_EQ(failing->Failure(), AssetFailure::NoData);
    EXPECT_FALSE(failing->Result());
    EXPECT_FALSE(failing->Target());
    EXPECT_FALSE(slot.Poll()) << "a failed build leaves the slot empty";
    EXPECT_FALSE(slot.resource || slot.request);

    // The next call retires the failed request without caching anything and makes a new one.
    EXPECT_EQ(Request(*definition, slot, 6), ArchiveStatus::Pending);
    ASSERT_TRUE(slot.request);
    EXPECT_NE(slot.request.Get(), failing.Get());
    // One entry means that the failed request was taken out and only its replacement is in flight.
    // A leftover entry would give 2.
    EXPECT_EQ(AnimatedMeshState::Of(*definition).inFlight.Size(), 1u);
    ASSERT_TRUE(RequestUntilHeld(*definition, slot, 6));
    EXPECT_TRUE(slot.resource->IsReady());
}

TEST_F(AnimatedMeshRequests, ACancelDuringTheBuildKeepsTheInputAndFinishDropsTheMesh)
{
    auto definition = FrameSequence();
    AnimatedMeshHandle slot;
    EXPECT_EQ(Request(*definition, slot, 8), ArchiveStatus::Pending);
    ASSERT_TRUE(slot.request);
    SharedPtr<MeshBuildRequest> request = slot.request;
    MeshBuildInput& input = *request->BuildInput();
    // Process is called by hand and the queue is not updated, so no worker starts the job and the
    // test can play its part step by step.
    ASSERT_EQ(request->Process(nullptr, nullptr), ArchiveStatus::Ready);
    {
        // The job holds the input's lock for the whole build.
        std::lock_guard held(input.Mutex());
        // Cancel is called on the thread that holds the lock and still returns, so it must not
        // wait for the lock. The input stays whole because a running build would still be reading
        // it.
        request->Cancel();
        EXPECT_TRUE(request->IsCancelled());
        ASSERT_EQ(request->BuildInput(), &input) << "a cancel during the build leaves the input";
        EXPECT_TRUE(input.mesh);
        EXPECT_EQ(input.frames.size(), 3u);
        EXPECT_EQ(input.frameLengths, (std::vector<int32_t> { 3, 4, 5 }));
    }
    // The job then publishes the mesh it built.
    SharedPtr<AnimatedMesh> built = slot.resource;
    ASSERT_TRUE(built);
    const SharedPtr<AssetObject> output = MakeHeapShared<MeshBuildOutput>(built);
    EXPECT_EQ(request->Finish(output).Get(), output.Get());
    EXPECT_FALSE(request->Target()) << "a cancelled request does not publish its mesh";
    // The input that the cancel had to leave in place is released by Finish, when the build no
    // longer needs it.
    EXPECT_EQ(request->BuildInput(), nullptr);
    EXPECT_FALSE(slot.Poll());
    EXPECT_FALSE(slot.resource || slot.request);
}

TEST_F(AnimatedMeshRequests, AFullQueueMakesNoRequestAndTheNextCallDoes)
{
    auto definition = FrameSequence();
    std::vector<SharedPtr<IdleRequest>> fill;
    // Room is tested at the mesh build's own priority, so the loop ends exactly when a mesh
    // request would no longer be accepted.
    while (queue->HasRoom(MeshBuildRequest::kPriority)) {
        fill.push_back(MakeHeapShared<IdleRequest>());
        queue->Push(fill.back());
    }
    AnimatedMeshHandle slot;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Request(*definition, slot, 9), ArchiveStatus::Pending);
        EXPECT_FALSE(slot.request);
    }
    // A refused request must leave no entry in flight. With one left behind, later calls for this
    // key would wait for a build that does not exist.
    EXPECT_EQ(AnimatedMeshState::Of(*definition).inFlight.Size(), 0u);
    for (auto& request : fill)
        request->Cancel();
    // The update lets the queue drop the cancelled requests, which makes room for the mesh build.
    queue->Update();
    fill.clear();
    ASSERT_TRUE(RequestUntilHeld(*definition, slot, 9));
}

TEST_F(AnimatedMeshRequests, ARequestPushedOutOfTheQueueIsMadeAgain)
{
    auto definition = FrameSequence();
    AnimatedMeshHandle slot;
    EXPECT_EQ(Request(*definition, slot, 11), ArchiveStatus::Pending);
    ASSERT_TRUE(slot.request);
    SharedPtr<MeshBuildRequest> first = slot.request;
    std::vector<SharedPtr<IdleRequest>> fill;
    // The mesh request is already queued, so the idle ones fill the remaining places around it.
    while (queue->HasRoom(MeshBuildRequest::kPriority)) {
        fill.push_back(MakeHeapShared<IdleRequest>());
        queue->Push(fill.back());
    }
    // One more urgent request pushes the lowest, the mesh build, out of the full queue.
    fill.push_back(MakeHeapShared<IdleRequest>());
    queue->Push(fill.back());
    // The push itself cancels the request: the queue has not been updated in this test so far.
    EXPECT_TRUE(first->IsCancelled());
    EXPECT_EQ(first->BuildInput(), nullptr);

    EXPECT_FALSE(slot.Poll()) << "the caller's poll drops the pushed-out request and its mesh";
    EXPECT_FALSE(slot.resource || slot.request);
    EXPECT_EQ(Request(*definition, slot, 11), ArchiveStatus::Pending);
    EXPECT_FALSE(slot.request) << "no room yet";
    EXPECT_EQ(AnimatedMeshState::Of(*definition).inFlight.Size(), 0u) << "the cancelled request is retired";
    for (auto& request : fill)
        request->Cancel();
    queue->Update();
    fill.clear();
    ASSERT_TRUE(RequestUntilHeld(*definition, slot, 11));
    EXPECT_NE(slot.resource.Get(), nullptr);
}

TEST_F(AnimatedMeshRequests, SeventeenKeysEvictTheLeastRecentlyUsedMesh)
{
    auto definition = FrameSequence();
    std::vector<SharedPtr<AnimatedMesh>> meshes;
    for (uint32_t key = 0; key < 17; ++key) {
        // Each key gets a new slot, so nothing carries over from the key before. The mesh stays
        // alive in the vector after its slot goes, which keeps the address comparisons below
        // valid.
        AnimatedMeshHandle slot;
        ASSERT_TRUE(RequestUntilHeld(*definition, slot, key)) << key;
        meshes.push_back(slot.resource);
    }
    // Retire the 17th into the cache.
    AnimatedMeshHandle last;
    // The cache holds 16 meshes. Keys 0 to 15 fill it and key 16 displaces key 0, so key 1 is
    // still a hit below while key 0 has to be built again.
    EXPECT_EQ(Request(*definition, last, 16), ArchiveStatus::Ready);
    EXPECT_EQ(last.resource.Get(), meshes[16].Get());
    AnimatedMeshHandle again;
    EXPECT_EQ(Request(*definition, again, 1), ArchiveStatus::Ready);
    EXPECT_EQ(again.resource.Get(), meshes[1].Get());
    AnimatedMeshHandle evicted;
    EXPECT_EQ(Request(*definition, evicted, 0), ArchiveStatus::Pending);
    EXPECT_TRUE(evicted.request) << "key 0 was evicted and is built again";
}

TEST_F(AnimatedMeshRequests, AReadySkeletalAnimationReplacesTheFrameListWithBakedTicks)
{
    auto definition = FrameSequence();
    // The definition now has both a list of three frames and a skeletal animation. The tick count
    // of the mesh below shows which of the two was used.
    definition->skeletalAnimationId = 4;
    AnimatedMeshHandle slot;
    ASSERT_TRUE(RequestUntilHeld(*definition, slot, 3));
    const AnimatedMesh& mesh = *slot.resource;
    const uint32_t ticks = Walk()["frameCount"].asUInt();
    ASSERT_EQ(mesh.Frames().size(), ticks);
    for (int32_t length : mesh.FrameLengths())
        EXPECT_EQ(length, 1);
    ASSERT_TRUE(mesh.Clip());
    EXPECT_EQ(mesh.BakedFrames().size(), ticks);
    for (const Json::Value& at : Walk()["frames"]) {
        const AnimationFrame* frame = mesh.Frame(at["tick"].asInt());
        ASSERT_TRUE(frame && frame->IsReady());
        ExpectSamplesMatch(frame->Samples(), at["samples"], 1e-4f, true);
    }
    // A second key bakes again: the frames went with the first request.
    AnimatedMeshState& state = AnimatedMeshState::Of(*definition);
    // Clearing the recorded ranges makes the check below meaningful: they can be filled again only
    // by a second bake.
    state.bakeRanges.clear();
    AnimatedMeshHandle other;
    ASSERT_TRUE(RequestUntilHeld(*definition, other, 4));
    EXPECT_FALSE(state.bakeRanges.empty());
    EXPECT_NE(other.resource.Get(), slot.resource.Get());
}

TEST_F(AnimatedMeshRequests, AFrameIdPastTheSetsSlotsBuildsWithAnEmptyFrame)
{
    auto definition = std::make_unique<SequenceDefinition>(nullptr, 3);
    for (uint32_t id : { 2u << 16, (2u << 16) | 9, (2u << 16) | 0xffff })
        definition->frameIds.PushBack(id);
    // All three entries keep their length, so an empty frame still takes up time in the sequence:
    // 2 + 2 + 2 = 6.
    for (uint32_t length : { 2u, 2u, 2u })
        definition->frameDurations.PushBack(length);
    AnimatedMeshHandle slot;
    ASSERT_TRUE(RequestUntilHeld(*definition, slot, 1));
    const AnimatedMesh& mesh = *slot.resource;
    ASSERT_TRUE(mesh.IsReady());
    ASSERT_EQ(mesh.Frames().size(), 3u);
    EXPECT_TRUE(mesh.Frames()[0]);
    EXPECT_FALSE(mesh.Frames()[1]) << "set 2 has two slots";
    EXPECT_FALSE(mesh.Frames()[2]);
    EXPECT_EQ(mesh.TotalLength(), 6);
}

TEST_F(AnimatedMeshRequests, AFrameListDoesNotWaitForASkeletalAnimationThatIsNotThere)
{
    auto definition = FrameSequence();
    definition->skeletalAnimationId = 20; // no such group
    AnimatedMeshHandle slot;
    EXPECT_EQ(Request(*definition, slot, 2), ArchiveStatus::Pending);
    ASSERT_TRUE(slot.request) << "the first call that has the frame sets makes the request";
    EXPECT_EQ(slot.request->BuildInput()->frameLengths, (std::vector<int32_t> { 3, 4, 5 }));
    EXPECT_FALSE(slot.request->BuildInput()->skeletalAnimation);
    // With no animation to bake from, no bake is started and the frame list alone goes into the
    // build.
    EXPECT_FALSE(AnimatedMeshState::Of(*definition).baking);
}

TEST_F(AnimatedMeshRequests, ACallRetiresAtMostSixFinishedRequests)
{
    auto definition = FrameSequence();
    std::vector<AnimatedMeshHandle> slots(8);
    for (uint32_t key = 0; key < 8; ++key) {
        // The slots are not polled, so each keeps its request, and all eight builds are queued
        // before the queue is first updated.
        EXPECT_EQ(Request(*definition, slots[key], key), ArchiveStatus::Pending);
        ASSERT_TRUE(slots[key].request) << key;
    }
    AnimatedMeshState& state = AnimatedMeshState::Of(*definition);
    ASSERT_EQ(state.inFlight.Size(), 8u);
    // Finished builds are retired by mesh requests and not by queue updates. Driving only the
    // queue therefore leaves all eight in flight until the call for the ninth key.
    for (int i = 0; i < 10000; ++i) {
        bool all = true;
        for (const AnimatedMeshHandle& slot : slots)
            all = all && slot.request->IsOver();
        if (all)
            break;
        queue->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A call for a ninth key retires the first six finished builds, leaves two and adds its own.
    AnimatedMeshHandle ninth;
    EXPECT_EQ(Request(*definition, ninth, 100), ArchiveStatus::Pending);
    EXPECT_EQ(state.meshCache.Size(), 6u);
    // Eight less the six retired, plus the new one, makes 3. The order is kept, so keys 6 and 7
    // come before key 100.
    ASSERT_EQ(state.inFlight.Size(), 3u);
    EXPECT_EQ(state.inFlight[0].key, 6u);
    EXPECT_EQ(state.inFlight[1].key, 7u);
    EXPECT_EQ(state.inFlight[2].key, 100u);
    // The next call retires the other two; key 7 is then a cache hit.
    AnimatedMeshHandle seventh;
    EXPECT_EQ(Request(*definition, seventh, 7), ArchiveStatus::Ready);
    EXPECT_EQ(seventh.resource.Get(), slots[7].request->Target().Get());
}

TEST_F(AnimatedMeshRequests, TicksAreSplitIntoOneContiguousRangePerWorker)
{
    // (ticks, workers, range sizes)
    const std::tuple<uint16_t, uint32_t, std::vector<uint64_t>> cases[] = {
        { 7, 4, { 2, 2, 2, 1 } }, { 2, 8, { 1, 1 } }, { 4, 4, { 1, 1, 1, 1 } }, { 1, 3, { 1 } } };
    // Range sizes differ by at most one: 7 ticks on 4 workers make 2, 2, 2 and 1. With fewer ticks
    // than workers there is one range per tick and no empty range, so 2 ticks on 8 workers make
    // two ranges.
    for (const auto& [ticks, workers, sizes] : cases) {
        ThreadPool bakes;
        bakes.Init(workers, "TestBakes");
        std::vector<uint8_t> record = WalkRecord();
        // Bytes 5 and 6 hold the tick count, high byte first, so 7 ticks are written as 0, 7.
        record[5] = uint8_t(ticks >> 8);
        record[6] = uint8_t(ticks);
        // Every case needs an id of its own, or the cache would return the animation of an earlier
        // case. The four cases give 174, 128, 144 and 113.
        const int32_t id = 100 + ticks * 10 + int32_t(workers);
        archives.Add(kSkeletal, uint32_t(id), 0, record);
        archives.MakeReady(kSkeletal, uint32_t(id));
        AnimatedMeshContext local = context;
        local.bakePool = &bakes;
        auto definition = SkeletalSequence(id);
        AnimatedMeshHandle slot;
        // The loop stops once the request is made, which is after the bake has finished. The queue
        // is not updated, so the build does not start and its input can still be read below.
        for (int i = 0; i < 10000 && !slot.request; ++i) {
            clock.Advance(6);
            (void)RequestAnimatedMesh(*definition, local, slot, 1, {});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(slot.request) << ticks << " ticks";
        const AnimatedMeshState& state = AnimatedMeshState::Of(*definition);
        std::vector<uint64_t> got;
        uint64_t next = 0;
        for (const WorkRange& range : state.bakeRanges) {
            // Each range must begin where the previous one ended, starting at 0. Together with the
            // sizes this proves that every tick is baked exactly once.
            EXPECT_EQ(range.begin, next);
            next = range.end;
            got.push_back(range.end - range.begin);
        }
        EXPECT_EQ(got, sizes) << ticks << " ticks on " << workers << " workers";
        const MeshBuildInput& input = *slot.request->BuildInput();
        EXPECT_EQ(input.frames.size(), ticks);
        EXPECT_EQ(input.frameLengths, std::vector<int32_t>(ticks, 1));
        // The request is cancelled before its local pool is shut down, so the build does not start
        // later from the queue.
        slot.request->Cancel();
        bakes.Shutdown();
    }
}

TEST_F(AnimatedMeshRequests, AnAnimationOfNoTicksStaysPending)
{
    std::vector<uint8_t> record = WalkRecord();
    // With the tick count set to 0 the record itself remains readable, but there is no range of
    // ticks to bake.
    record[5] = 0;
    record[6] = 0;
    archives.Add(kSkeletal, 8, 0, record);
    archives.MakeReady(kSkeletal, 8);
    auto definition = SkeletalSequence(8);
    AnimatedMeshHandle slot;
    // Several calls are made because the first ones might only load the animation. The answer must
    // still be Pending once it is there.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Request(*definition, slot, 1), ArchiveStatus::Pending);
        queue->Update();
    }
    EXPECT_FALSE(slot.request);
    EXPECT_TRUE(AnimatedMeshState::Of(*definition).bakeRanges.empty());
    EXPECT_FALSE(AnimatedMeshState::Of(*definition).baking);
}

// Without a pool of their own, both bakes of a skeletal mesh (the ticks of the request and the
// poses of the build) run on the process-wide background pool: every worker of "TPSingleton"
// busy does not hold them up.
TEST_F(AnimatedMeshRequests, BakesWithoutAPoolOfTheirOwnDoNotWaitForTheProcessWidePool)
{
    ThreadPool& shared = ThreadPool::Instance();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<uint32_t> held { 0 };
    std::vector<std::future<void>> blockers;
    // One blocker goes to each worker by index and may not be stolen. Otherwise one worker could
    // take two of them and leave another free to run a bake.
    for (uint32_t i = 0; i < shared.WorkerCount(); ++i) {
        blockers.push_back(shared.SubmitTo(i, [gate, &held] {
            held.fetch_add(1);
            gate.wait();
        }, Stealable::No, "TestHold"));
    }
    // The test goes on only when every blocker is running. Before that, a worker not yet held
    // could still pick up a bake and hide the fault this test looks for.
    while (held.load() < shared.WorkerCount())
        std::this_thread::yield();

    AnimatedMeshContext local = context;
    local.bakePool = nullptr;
    auto definition = SkeletalSequence(4);
    AnimatedMeshHandle slot;
    // On another thread: a build that waits for the held pool would never return.
    auto built = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10000; ++i) {
            clock.Advance(6);
            (void)RequestAnimatedMesh(*definition, local, slot, 1, {});
            if (slot.Poll())
                return true;
            queue->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    });
    const bool settled = built.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The result is taken only if the build ended in time, because get would otherwise block here
    // with the workers still held.
    const bool whileHeld = settled && built.get();
    // The workers are released before anything is asserted. A failing ASSERT returns from the
    // test, and the process-wide pool would then stay blocked for the tests that follow.
    release.set_value();
    for (std::future<void>& blocker : blockers)
        blocker.get();
    // A late build still refers to locals of this test, so it has to end before they go. With the
    // workers free again it can.
    if (!settled)
        built.wait();
    ASSERT_TRUE(whileHeld) << "a bake waited for the process-wide pool";
    const AnimatedMesh& mesh = *slot.resource;
    EXPECT_TRUE(mesh.IsReady());
    EXPECT_EQ(mesh.Frames().size(), Walk()["frameCount"].asUInt());
    EXPECT_EQ(mesh.BakedFrames().size(), Walk()["frameCount"].asUInt());
}

TEST_F(AnimatedMeshRequests, ASequenceDestroyedWithBakesInFlightWaitsForThem)
{
    ThreadPool single;
    single.Init(1, "TestBakes");
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The only worker is held by this task, so whatever is submitted afterwards has to queue
    // behind it.
    auto blocker = single.Submit([gate] { gate.wait(); });
    AnimatedMeshContext local = context;
    local.bakePool = &single;
    // Decoded here beforehand: the record would otherwise be decoded on the held pool.
    ASSERT_TRUE(AnimationCaches::GetSkeletalAnimation(Skeletal(), archives, 4));
    auto definition = SkeletalSequence(4);
    AnimatedMeshHandle slot;
    // The loop ends as soon as the bakes are submitted. No wait between passes is needed, since
    // the animation is already in the cache.
    for (int i = 0; i < 50 && !AnimatedMeshState::Of(*definition).baking; ++i) {
        clock.Advance(6);
        (void)RequestAnimatedMesh(*definition, local, slot, 1, {});
    }
    ASSERT_TRUE(AnimatedMeshState::Of(*definition).baking);
    // The bakes must still be unfinished here, or destroying the sequence would have nothing to
    // wait for.
    EXPECT_FALSE(AnimatedMeshState::Of(*definition).bakes.Done());
    // The bakes are queued behind the blocker; the sequence goes while they cannot have run.
    std::thread opener([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    definition.reset(); // waits for the bakes, which write into its arrays
    opener.join();
    // The blocker is collected before its pool is shut down. Reaching this line at all shows that
    // the destructor did not hang.
    blocker.get();
    single.Shutdown();
}

} // namespace
} // namespace hvn::test
