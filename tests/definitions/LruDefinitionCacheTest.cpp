// The decode-on-miss cache against an in-memory record source: answers while the data is on its
// way, hits without archive access or allocation, eviction order, ageing and bad records.

#include "FakeRecordSource.h"
#include "ProbeDefinitions.h"

#include "core/Allocator.h"
#include "core/ReportHook.h"
#include "definitions/TypedDefinitionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

using BucketManager = TypedDefinitionManager<BucketProbeDefinition>;

// Counts reports while it is the newest hook.
class CountingHook final : public ReportHook {
public:
    // The counter is declared before m_previous and is therefore already zero when the hook goes
    // live.
    CountingHook() : m_previous(PushReportHook(this)) {}
    // Puts the previous hook back, so nested hooks have to be destroyed in the reverse order of
    // their creation.
    ~CountingHook() override { PopReportHook(m_previous); }
    void Report(const char*, const char*, int, const char*, va_list) override { ++reports; }
    int reports = 0;

private:
    ReportHook* m_previous;
};

// A shift-0 type 40 whose ids 0..limit-1 are in the index; id i's record sets value i.
struct LruFixture {
    explicit LruFixture(uint32_t capacity, uint32_t ids = 16)
    {
        // The id is stored as a big-endian 16-bit operand between opcode 1 and the end marker: id
        // 5 becomes 01 00 05 00.
        for (uint32_t id = 0; id < ids; ++id)
            source.Put(40, id, { 0x01, uint8_t(id >> 8), uint8_t(id), 0x00 });
        manager = std::make_unique<BucketManager>(DefinitionCacheKind::Lru, &source, &archive, &descriptor, capacity);
    }
    LruDefinitionCache<BucketProbeDefinition>& Cache()
    {
        // The cast holds because the fixture creates its managers with the Lru kind.
        return *static_cast<LruDefinitionCache<BucketProbeDefinition>*>(manager->Cache());
    }
    ArchiveStatus Touch(int32_t id)
    {
        // Starts as NotFound, so a Get that leaves the status unwritten cannot pass for Ready.
        ArchiveStatus status = ArchiveStatus::NotFound;
        (void)manager->Get(id, &status);
        return status;
    }
    std::vector<int64_t> Order()
    {
        std::vector<int64_t> keys;
        // Visits the least recently used entry first, so the front of the result is the next one
        // to be evicted.
        Cache().Entries().ForEachByRecency([&](const auto& e) { keys.push_back(e.key); });
        return keys;
    }

    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 40, 0 };
    // Declared last because it is given pointers to the three members above; it is destroyed
    // before them.
    std::unique_ptr<BucketManager> manager;
};

TEST(LruDefinitionCache, AnswersPendingUntilTheDataArrivesThenReady)
{
    LruFixture f(4);
    f.source.files[{ 40, 3 }].pendingLeft = 3;
    for (int i = 0; i < 3; ++i) {
        ArchiveStatus status = ArchiveStatus::Ready;
        const SharedRef<BucketProbeDefinition>* ref = f.manager->Get(3, &status);
        EXPECT_EQ(status, ArchiveStatus::Pending);
        // While the data is pending the caller gets the shared empty reference, never a null
        // pointer.
        EXPECT_EQ(ref, &EmptyDefinitionRef<BucketProbeDefinition>());
        // A pending answer must not occupy an entry, or later calls would hit it and not fetch
        // again.
        EXPECT_EQ(f.Cache().Entries().Count(), 0u);
    }
    ArchiveStatus status = ArchiveStatus::Pending;
    const SharedRef<BucketProbeDefinition>* ref = f.manager->Get(3, &status);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(*ref);
    EXPECT_EQ((*ref)->value, 3);
    EXPECT_EQ((*ref)->Id(), 3);
    EXPECT_EQ((*ref)->postDecodes, 1);
    EXPECT_EQ(f.source.lastRequestClass, 0);  // the handle's own class (ownClass defaults to true)
    EXPECT_TRUE(f.source.lastUrgent);
    // The null status pointer is allowed on every path.
    EXPECT_EQ(f.manager->Get(3, nullptr), ref);
}

TEST(LruDefinitionCache, HitMakesNoFetchAndNoAllocation)
{
    LruFixture f(4);
    ASSERT_EQ(f.Touch(5), ArchiveStatus::Ready);
    ASSERT_EQ(f.Touch(6), ArchiveStatus::Ready);
    // Both counters are read after the two entries are cached, so any change below comes from the
    // hit alone.
    const int fetches = f.source.fetchCalls;
    const uint64_t allocations = SystemAllocator::AllocationCount();
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<BucketProbeDefinition>* ref = f.manager->Get(5, &status);
    EXPECT_EQ(SystemAllocator::AllocationCount(), allocations);
    EXPECT_EQ(f.source.fetchCalls, fetches);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    EXPECT_EQ((*ref)->value, 5);
    // The hit on 5 moved it behind 6, so a lookup changes the eviction order even though it
    // fetches nothing.
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 6, 5 }));
}

TEST(LruDefinitionCache, EvictsTheLeastRecentlyUsedOnInsertion)
{
    LruFixture f(4);
    // The first four ids fill the cache, the second touch of 1 gives 2, 3, 4, 1, and inserting 5
    // then evicts 2.
    for (int32_t id : { 1, 2, 3, 4, 1, 5 })
        ASSERT_EQ(f.Touch(id), ArchiveStatus::Ready);
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 3, 4, 1, 5 }));
    EXPECT_EQ(f.Cache().Entries().Room(), 0);

    // Eviction does not ask who else holds the definition: the holder's copy stays valid.
    SharedRef<BucketProbeDefinition> held = *f.manager->Get(3, nullptr);
    // The Get above made 3 the newest, leaving 4, 1, 5, 3, so it takes all four insertions to push
    // it out.
    for (int32_t id : { 6, 7, 8, 9 })
        ASSERT_EQ(f.Touch(id), ArchiveStatus::Ready);
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 6, 7, 8, 9 }));
    EXPECT_EQ(held->value, 3);
    // The cache has dropped its reference, and the holder's is the last one.
    EXPECT_EQ(held.UseCount(), 1);
}

TEST(LruDefinitionCache, CapacityZeroNeverEvictsOnInsertion)
{
    LruFixture f(0, 40);
    for (int32_t id = 0; id < 40; ++id)
        ASSERT_EQ(f.Touch(id), ArchiveStatus::Ready);  // beyond the 32 inline nodes
    EXPECT_EQ(f.Cache().Entries().Count(), 40u);
    // With capacity zero the room reads 0 although insertions continue, so a room of 0 does not by
    // itself mean that the next insertion evicts.
    EXPECT_EQ(f.Cache().Entries().Room(), 0);
    f.manager->Clear();
    EXPECT_EQ(f.Cache().Entries().Count(), 0u);
}

TEST(LruDefinitionCache, AgeOutDropsOnlyOldEntriesThatNobodyElseHolds)
{
    LruFixture f(8);
    ASSERT_EQ(f.Touch(1), ArchiveStatus::Ready);  // last use 0
    ASSERT_EQ(f.Touch(2), ArchiveStatus::Ready);
    SharedRef<BucketProbeDefinition> held = *f.manager->Get(2, nullptr);
    ASSERT_EQ(f.Touch(3), ArchiveStatus::Ready);
    // Each call advances the tick by one, so entry 4 below gets a last use of 1000 while the first
    // three stay at 0.
    for (int i = 0; i < 1000; ++i)
        f.manager->AgeOut(2000);
    ASSERT_EQ(f.Touch(4), ArchiveStatus::Ready);  // last use 1000
    for (int i = 0; i < 999; ++i)
        f.manager->AgeOut(2000);
    // Tick 1999: nothing is 2000 ticks old yet.
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 1, 2, 3, 4 }));
    f.manager->AgeOut(2000);
    // Tick 2000: 1 and 3 go, 2 is held and stays, the walk goes on past it; 4 is young.
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 2, 4 }));
    // Aged-out entries give their room back: capacity 8 less the two that remain.
    EXPECT_EQ(f.Cache().Entries().Room(), 6);
    // Entry 2 was already old enough and stayed only because of this reference, so the next ageing
    // pass removes it. Entry 4 is then 1001 ticks old and stays.
    held.Reset();
    f.manager->AgeOut(2000);
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 4 }));
    // An empty cache only advances the tick.
    f.manager->Clear();
    const uint64_t tick = f.Cache().Entries().Tick();
    f.manager->AgeOut(2000);
    EXPECT_EQ(f.Cache().Entries().Tick(), tick + 1);
}

TEST(LruDefinitionCache, SetCapacityEvictsWhileOverTheLimit)
{
    LruFixture f(4);
    for (int32_t id : { 1, 2, 3, 4 })
        ASSERT_EQ(f.Touch(id), ArchiveStatus::Ready);
    // Raising the limit keeps the entries and their order, and the difference becomes room.
    f.manager->SetCapacity(8);
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 1, 2, 3, 4 }));
    EXPECT_EQ(f.Cache().Entries().Room(), 4);
    f.manager->SetCapacity(2);
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 3, 4 }));
    EXPECT_EQ(f.Cache().Entries().Room(), 0);
    // Setting zero empties the cache on the spot, yet afterwards it grows without a limit, as the
    // six insertions below show.
    f.manager->SetCapacity(0);
    EXPECT_TRUE(f.Order().empty());
    for (int32_t id : { 1, 2, 3, 4, 5, 6 })
        ASSERT_EQ(f.Touch(id), ArchiveStatus::Ready);
    EXPECT_EQ(f.Order().size(), 6u);
    // From unlimited to a limit: the entries already held are counted.
    f.manager->SetCapacity(4);
    EXPECT_EQ(f.Order(), (std::vector<int64_t> { 3, 4, 5, 6 }));
    EXPECT_EQ(f.Cache().Entries().Room(), 0);
}

TEST(LruDefinitionCache, ClearRestoresTheRoomAndTheNextGetFetchesAgain)
{
    LruFixture f(4);
    ASSERT_EQ(f.Touch(2), ArchiveStatus::Ready);
    ASSERT_EQ(f.Touch(2), ArchiveStatus::Ready);
    // The second touch was a hit, so the record was fetched once.
    EXPECT_EQ(f.source.FetchesOf(40, 2), 1);
    f.manager->Clear();
    EXPECT_EQ(f.Cache().Entries().Room(), 4);
    ASSERT_EQ(f.Touch(2), ArchiveStatus::Ready);
    EXPECT_EQ(f.source.FetchesOf(40, 2), 2);
}

TEST(LruDefinitionCache, UnlistedRecordGivesTheDefaultsAndIsKept)
{
    LruFixture f(4);
    f.source.fileIdLimits[40] = 30;  // ids up to 29 belong to the type; 20 has no file
    // The fixture's manager was built before the limit changed, so a new one is made to work with
    // the larger id range.
    f.manager = std::make_unique<BucketManager>(DefinitionCacheKind::Lru, &f.source, &f.archive, &f.descriptor, 4);
    ArchiveStatus status = ArchiveStatus::Pending;
    const SharedRef<BucketProbeDefinition>* ref = f.manager->Get(20, &status);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(*ref);
    // The value keeps its default of -1, and the post-decode step still runs once although there
    // was no record to decode.
    EXPECT_EQ((*ref)->value, -1);
    EXPECT_EQ((*ref)->postDecodes, 1);
    ASSERT_EQ(f.Touch(20), ArchiveStatus::Ready);
    // The default-filled definition is cached like a decoded one, so the second touch causes no
    // fetch.
    EXPECT_EQ(f.source.FetchesOf(40, 20), 1);
}

TEST(LruDefinitionCache, BadInputGivesItsStatusAndCachesNothing)
{
    // A complete record is opcode 1, two operand bytes and a zero. The first case stops inside the
    // operand, the second just before the closing zero.
    struct Case {
        const char* what;
        int32_t id;
        std::vector<uint8_t> bytes;
        ArchiveStatus status;
        int fetches;
        int reports;
    } const cases[] = {
        { "truncated operand",      1,  { 0x01, 0x00 },             ArchiveStatus::NotFound, 2, 1 },
        { "no end marker",          1,  { 0x01, 0x00, 0x05 },       ArchiveStatus::NotFound, 2, 1 },
        { "count beyond the bytes", 1,  { 0x04, 0x20, 0x00 },       ArchiveStatus::NotFound, 2, 1 },
        { "decoder waits",          1,  { 0x03, 0x00 },             ArchiveStatus::Pending,  2, 0 },
        { "id beyond the index",    16, { 0x00 },                   ArchiveStatus::NotFound, 0, 0 },
        { "negative id",            -1, { 0x00 },                   ArchiveStatus::NotFound, 0, 0 },
    };
    for (const Case& c : cases) {
        LruFixture f(4);
        // Ids 16 and -1 get no file, since the subscript would create one and 16 would no longer
        // lie outside the index.
        if (c.id >= 0 && c.id < 16)
            f.source.files[{ 40, uint32_t(c.id) }].bytes = c.bytes;
        CountingHook hook;
        // Two rounds separate fetching from reporting: a bad record is fetched again each time
        // because nothing was cached, but it is reported just once. Ids outside the index cause
        // neither a fetch nor a report.
        for (int round = 0; round < 2; ++round) {
            ArchiveStatus status = ArchiveStatus::Ready;
            const SharedRef<BucketProbeDefinition>* ref = f.manager->Get(c.id, &status);
            EXPECT_EQ(status, c.status) << c.what;
            EXPECT_EQ(ref, &EmptyDefinitionRef<BucketProbeDefinition>()) << c.what;
        }
        EXPECT_EQ(f.Cache().Entries().Count(), 0u) << c.what;
        EXPECT_EQ(f.source.fetchCalls, c.fetches) << c.what;
        EXPECT_EQ(hook.reports, c.reports) << c.what;
    }
}

// A manager whose hook refuses odd ids.
class PickyManager final : public TypedDefinitionManager<BucketProbeDefinition> {
public:
    using TypedDefinitionManager::TypedDefinitionManager;
    ArchiveStatus OnLoaded(SharedRef<BucketProbeDefinition>& definition) override
    {
        ++calls;
        // Pending stands for any refusal here; it differs from the Ready that decoding would give,
        // so the test can tell whose answer reaches the caller.
        return definition->Id() % 2 == 1 ? ArchiveStatus::Pending : ArchiveStatus::Ready;
    }
    int calls = 0;
};

TEST(LruDefinitionCache, RefusedDefinitionReportsTheHooksAnswerAndIsNotKept)
{
    FakeRecordSource source;
    for (uint32_t id = 0; id < 4; ++id)
        source.Put(40, id, { 0x00 });
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 40, 0 };
    PickyManager manager(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 4);
    ArchiveStatus status = ArchiveStatus::Ready;
    EXPECT_FALSE(*manager.Get(1, &status));
    EXPECT_EQ(status, ArchiveStatus::Pending);
    EXPECT_TRUE(*manager.Get(2, &status));
    EXPECT_EQ(status, ArchiveStatus::Ready);
    // The hook ran once for each id, for the refused definition as well as the accepted one.
    EXPECT_EQ(manager.calls, 2);
    EXPECT_FALSE(*manager.Get(1, &status));
    // Asking for 1 again reaches the hook again, which shows that the refused definition was not
    // cached.
    EXPECT_EQ(manager.calls, 3);
}

TEST(LruDefinitionCache, ReleasingTheCacheDestroysItsDefinitions)
{
    // A baseline is taken because other probes may already be alive, so the test relies on
    // differences alone.
    const int before = g_liveProbes.load();
    {
        // Capacity zero keeps all 40 definitions alive until the scope ends, including those
        // beyond the inline nodes.
        LruFixture f(0, 40);
        for (int32_t id = 0; id < 40; ++id)
            ASSERT_EQ(f.Touch(id), ArchiveStatus::Ready);
        EXPECT_EQ(g_liveProbes.load(), before + 40);
    }
    EXPECT_EQ(g_liveProbes.load(), before);
}

} // namespace
