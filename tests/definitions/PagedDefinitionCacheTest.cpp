// The cache that keeps a type's whole archive as raw group bytes and decodes on first request,
// against an in-memory record source whose groups are laid out as the store hands them over.

#include "FakeRecordSource.h"
#include "support/CountingReportHook.h"
#include "ProbeDefinitions.h"

#include "core/BucketPool.h"
#include "core/ReportHook.h"
#include "definitions/TypedDefinitionManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

using Probe = BucketProbeDefinition;
using Cache = PagedDefinitionCache<Probe>;

using QuietHook = kiln_test::CountingReportHook;

class PagedCountingManager final : public TypedDefinitionManager<Probe> {
public:
    using TypedDefinitionManager::TypedDefinitionManager;
    ArchiveStatus OnLoaded(SharedRef<Probe>& loaded) override
    {
        ++offered;
        return refuse && loaded->Id() == refusedId ? ArchiveStatus::Pending : ArchiveStatus::Ready;
    }
    void OnLoadComplete() override { ++completions; }
    int offered = 0;
    int completions = 0;
    bool refuse = false;
    int32_t refusedId = -1;
};

// Record: opcode 1 with the value, then the end marker.
std::vector<uint8_t> ValueRecord(uint16_t value) { return { 0x01, uint8_t(value >> 8), uint8_t(value), 0x00 }; }

struct PagedFixture {
    explicit PagedFixture(int32_t type = 40, int32_t shift = 0) : descriptor { type, shift }
    {
        EXPECT_TRUE(pool.Init16(8, 4128, 0));
    }
    ~PagedFixture()
    {
        manager.reset();
        pool.Destroy();
    }
    void Build()
    {
        manager = std::make_unique<PagedCountingManager>(DefinitionCacheKind::Paged, &source, &archive, &descriptor, 0,
                                                    nullptr, &pool);
    }
    Cache& Paged() { return *static_cast<Cache*>(manager->Cache()); }
    ArchiveStatus LoadFully()
    {
        ArchiveStatus status = ArchiveStatus::Pending;
        for (int i = 0; i < 50 && status == ArchiveStatus::Pending; ++i)
            status = manager->Load();
        return status;
    }
    ArchiveStatus StatusOf(int32_t id)
    {
        ArchiveStatus status = ArchiveStatus::Ready;
        (void)manager->Get(id, &status);
        return status;
    }
    int32_t ValueOf(int32_t id)
    {
        const SharedRef<Probe>& ref = *manager->Get(id, nullptr);
        return ref ? ref->value : -100;
    }

    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor;
    BucketPool pool {};
    std::unique_ptr<PagedCountingManager> manager;
    QuietHook hook;
};

TEST(PagedDefinitionCache, WholeArchiveLoadIsPolledToReadyThroughDelayedGroups)
{
    // Type 9 with shift 7: groups 0, 1 and 3 listed, 2 missing below the highest.
    PagedFixture f(9, 7);
    f.source.Put(0, 0, ValueRecord(10));
    f.source.Put(0, 5, ValueRecord(15));
    f.source.Put(1, 0, ValueRecord(128));
    f.source.Put(3, 2, ValueRecord(386));
    f.source.takePendingLeft[1] = 2;
    f.Build();
    ASSERT_EQ(f.manager->GroupCount(), 4u);
    const uint32_t target = 4 + f.manager->EntryCount();  // 4 groups + (6 + 1 + 3) file slots
    ASSERT_EQ(target, 14u);

    f.source.indexPendingLeft = 1;
    f.source.wholeArchivePendingLeft = 1;
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Pending);  // index not ready: nothing happens
    EXPECT_EQ(f.Paged().GetState(), Cache::State::NotStarted);
    EXPECT_EQ(f.source.wholeArchiveCalls, 0);

    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Pending);  // marks the groups; whole archive not there yet
    EXPECT_EQ(f.Paged().GetState(), Cache::State::Loading);
    EXPECT_EQ(f.manager->LoadProgress(), 1u);  // the missing group 2
    EXPECT_TRUE(f.source.taken.empty());

    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Pending);  // groups 0 and 3 stored, 1 delayed
    EXPECT_EQ(f.manager->LoadProgress(), 1u + 7u + 4u);
    EXPECT_EQ(f.StatusOf(0), ArchiveStatus::Pending);      // no decoding before completion
    EXPECT_EQ(f.StatusOf(-1), ArchiveStatus::Pending);
    EXPECT_EQ(f.manager->offered, 0);

    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Pending);  // group 1 still delayed
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    EXPECT_EQ(f.manager->LoadProgress(), target);
    EXPECT_EQ(f.manager->completions, 1);
    EXPECT_EQ(f.source.taken, (std::vector<uint32_t> { 0, 3, 1 }));

    // Every definition comes from the kept bytes: no fetch, no further group taken.
    EXPECT_EQ(f.ValueOf(0), 10);
    EXPECT_EQ(f.ValueOf(5), 15);
    EXPECT_EQ(f.ValueOf(128), 128);
    EXPECT_EQ(f.ValueOf(386), 386);
    EXPECT_EQ(f.source.fetchCalls, 0);
    EXPECT_EQ(f.source.taken.size(), 3u);
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    EXPECT_EQ(f.manager->completions, 1);
}

TEST(PagedDefinitionCache, SharedArchiveTypeWithoutItsGroupCompletesAndFindsNothing)
{
    PagedFixture f(40, 0);
    f.source.Put(41, 0, ValueRecord(1));  // another type's group only
    f.Build();
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    EXPECT_TRUE(f.source.taken.empty());
    EXPECT_EQ(f.StatusOf(0), ArchiveStatus::NotFound);
    EXPECT_EQ(f.Paged().PageCount(), 0u);
}

// A type with its own archive (shift 7) whose archive holds only group 0 reads its records from
// group 0, not from the group of its type number as a shared-archive type would.
TEST(PagedDefinitionCache, OwnArchiveTypeWithOneGroupReadsGroupZero)
{
    PagedFixture f(9, 7);
    f.source.Put(0, 0, ValueRecord(10));
    f.source.Put(0, 3, ValueRecord(13));
    f.source.Put(9, 0, ValueRecord(900));  // what the type-number group would give instead
    f.source.largestGroup = 0;
    f.Build();
    ASSERT_EQ(f.manager->GroupCount(), 1u);
    ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
    EXPECT_EQ(f.source.taken, (std::vector<uint32_t> { 0 }));
    EXPECT_EQ(f.ValueOf(0), 10);
    EXPECT_EQ(f.ValueOf(3), 13);
    EXPECT_EQ(f.StatusOf(1), ArchiveStatus::NotFound);
}

TEST(PagedDefinitionCache, SingleAndMultiFileGroupsDecodeTheirRecords)
{
    // Type 40 with one file: the group's bytes are the record. Type 41 with three files (one id
    // skipped): each record lies between its two offsets.
    PagedFixture single(40, 0);
    single.source.Put(40, 0, ValueRecord(777));
    single.Build();
    ASSERT_EQ(single.LoadFully(), ArchiveStatus::Ready);
    EXPECT_EQ(single.ValueOf(0), 777);

    PagedFixture multi(41, 0);
    multi.source.Put(41, 0, ValueRecord(100));
    multi.source.Put(41, 1, ValueRecord(101));
    multi.source.Put(41, 3, ValueRecord(103));
    multi.Build();
    ASSERT_EQ(multi.LoadFully(), ArchiveStatus::Ready);
    EXPECT_EQ(multi.ValueOf(3), 103);
    EXPECT_EQ(multi.ValueOf(0), 100);
    EXPECT_EQ(multi.ValueOf(1), 101);
    EXPECT_EQ(multi.StatusOf(2), ArchiveStatus::NotFound);  // skipped id
    EXPECT_EQ(multi.StatusOf(4), ArchiveStatus::NotFound);  // past the group
}

TEST(PagedDefinitionCache, DamagedOffsetTablesAnswerNotFoundWithoutReadingOutside)
{
    // Group of two files: format byte, three offsets, then the bytes. Each case breaks the table.
    struct Case {
        const char* what;
        std::vector<uint8_t> group;
    };
    const std::vector<uint8_t> good = { 1, 0, 0, 0, 13, 0, 0, 0, 17, 0, 0, 0, 21, 1, 0, 5, 0, 1, 0, 6, 0 };
    const Case cases[] = {
        { "table cut short",      { 1, 0, 0, 0, 13, 0, 0 } },
        { "start after end",      { 1, 0, 0, 0, 17, 0, 0, 0, 13, 0, 0, 0, 21, 1, 0, 5, 0, 1, 0, 6, 0 } },
        { "end past the group",   { 1, 0, 0, 0, 13, 0, 0, 0, 90, 0, 0, 0, 95, 1, 0, 5, 0, 1, 0, 6, 0 } },
        { "offset near 2^32",     { 1, 0xff, 0xff, 0xff, 0xf0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 21 } },
        { "empty group",          {} },
    };
    {
        PagedFixture control(41, 0);
        control.source.Put(41, 0, {});
        control.source.Put(41, 1, {});
        control.source.groupOverride[41] = good;
        control.Build();
        ASSERT_EQ(control.LoadFully(), ArchiveStatus::Ready);
        EXPECT_EQ(control.ValueOf(0), 5);
        EXPECT_EQ(control.ValueOf(1), 6);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagedFixture f(41, 0);
        f.source.Put(41, 0, {});
        f.source.Put(41, 1, {});
        f.source.groupOverride[41] = c.group;
        f.Build();
        ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
        EXPECT_EQ(f.StatusOf(0), ArchiveStatus::NotFound);
        EXPECT_EQ(f.StatusOf(0), ArchiveStatus::NotFound);
        EXPECT_EQ(f.Paged().PageCount(), 0u);
        EXPECT_EQ(f.manager->offered, 0);
        EXPECT_EQ(f.hook.reports, 1);  // once per id, however often it is asked for
    }
}

TEST(PagedDefinitionCache, RecordOutcomesAndWhatIsStored)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        bool refuse;
        ArchiveStatus first;
        ArchiveStatus second;
        int offered;  // after both Gets
    };
    const Case cases[] = {
        { "complete record",        { 0x01, 0x00, 0x07, 0x00 }, false, ArchiveStatus::Ready,    ArchiveStatus::Ready,    1 },
        { "cut before end marker",  { 0x01, 0x00 },             false, ArchiveStatus::NotFound, ArchiveStatus::NotFound, 0 },
        { "names a pending record", { 0x03, 0x00 },             false, ArchiveStatus::Pending,  ArchiveStatus::Pending,  0 },
        { "refused by the manager", { 0x01, 0x00, 0x07, 0x00 }, true,  ArchiveStatus::Pending,  ArchiveStatus::Pending,  2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagedFixture f(40, 0);
        f.source.Put(40, 0, ValueRecord(1));
        f.source.Put(40, 7, c.record);
        f.Build();
        f.manager->refuse = c.refuse;
        f.manager->refusedId = 7;
        ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
        EXPECT_EQ(f.StatusOf(7), c.first);
        EXPECT_EQ(f.StatusOf(7), c.second);
        EXPECT_EQ(f.manager->offered, c.offered);
        EXPECT_EQ(f.Paged().StoredCount(), c.first == ArchiveStatus::Ready ? 1u : 0u);
    }
}

TEST(PagedDefinitionCache, DefaultEntryAndNegativeIds)
{
    PagedFixture f(40, 0);
    f.source.Put(40, 0, ValueRecord(9));
    f.Build();
    ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<Probe>* first = f.manager->Get(-1, &status);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->value, -1);  // class defaults, nothing decoded
    EXPECT_EQ((*first)->postDecodes, 0);
    const Probe* object = first->Get();
    EXPECT_EQ(f.manager->Get(-1, nullptr)->Get(), object);
    EXPECT_EQ(f.Paged().PageCount(), 0u);  // -1 has an entry of its own

    EXPECT_EQ(f.StatusOf(-5), ArchiveStatus::Ready);  // other negative ids go into a page
    EXPECT_EQ(f.Paged().PageCount(), 1u);
    EXPECT_EQ(f.Paged().PageAt(0)->key, 0xffff0000u);
    EXPECT_EQ(f.source.fetchCalls, 0);
}

TEST(PagedDefinitionCache, PagesAndBlocksFollowTheIds)
{
    PagedFixture f(9, 7);
    for (uint32_t id : { 5u, 300u, 70000u })
        f.source.Put(id >> 7, id & 0x7f, ValueRecord(uint16_t(id)));
    f.Build();
    ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
    EXPECT_EQ(f.ValueOf(5), 5);
    EXPECT_EQ(f.ValueOf(300), 300);
    EXPECT_EQ(f.ValueOf(70000), uint16_t(70000));
    ASSERT_EQ(f.Paged().PageCount(), 2u);
    EXPECT_EQ(f.Paged().PageAt(0)->key, 0u);
    EXPECT_EQ(f.Paged().PageAt(1)->key, 0x10000u);
    EXPECT_NE(f.Paged().PageAt(0)->blocks[0], nullptr);
    EXPECT_NE(f.Paged().PageAt(0)->blocks[1], nullptr);
    EXPECT_EQ(f.Paged().PageAt(0)->blocks[2], nullptr);
    EXPECT_EQ(f.pool.usedCount, 3u);
}

TEST(PagedDefinitionCache, AgeOutWalksSixteenPositionsPerCall)
{
    PagedFixture f(9, 7);
    f.source.Put(291 >> 7, 291 & 0x7f, ValueRecord(291));
    f.source.Put(0, 3, ValueRecord(3));
    f.Build();
    ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
    SharedRef<Probe> held = *f.manager->Get(291, nullptr);
    ASSERT_TRUE(held);
    ASSERT_TRUE(*f.manager->Get(3, nullptr));  // the last entry moves to id 3
    const int liveBefore = g_liveProbes.load();

    // Held by a caller: a whole sweep keeps it.
    for (int i = 0; i < 4096; ++i)
        f.manager->AgeOut(2000);
    EXPECT_EQ(f.Paged().PageAt(0)->cursor, 0u);
    EXPECT_EQ(g_liveProbes.load(), liveBefore);

    // Dropped by the caller: released by the 19th call (positions 288 to 303), not before.
    held = SharedRef<Probe>();
    for (int i = 0; i < 18; ++i)
        f.manager->AgeOut(2000);
    EXPECT_EQ(g_liveProbes.load(), liveBefore);
    EXPECT_EQ(f.Paged().PageAt(0)->cursor, 288u);
    f.manager->AgeOut(2000);
    EXPECT_EQ(g_liveProbes.load(), liveBefore - 1);
    EXPECT_EQ(f.Paged().PageAt(0)->blocks[1], nullptr);  // its block's last entry: given back
    EXPECT_EQ(f.pool.usedCount, 1u);
    EXPECT_NE(f.Paged().PageAt(0)->blocks[0], nullptr);  // id 3 is the last entry: kept

    // Asked for again: decoded again from the kept bytes in a fresh block.
    const int offered = f.manager->offered;
    EXPECT_EQ(f.ValueOf(291), 291);
    EXPECT_EQ(f.manager->offered, offered + 1);
    EXPECT_NE(f.Paged().PageAt(0)->blocks[1], nullptr);
    EXPECT_EQ(f.source.fetchCalls, 0);
}

TEST(PagedDefinitionCache, ClearKeepsTheLastAndDefaultEntries)
{
    PagedFixture f(40, 0);
    for (uint32_t id = 0; id < 3; ++id)
        f.source.Put(40, id, ValueRecord(uint16_t(id + 20)));
    f.Build();
    ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
    const Probe* defaults = f.manager->Get(-1, nullptr)->Get();
    const Probe* zero = f.manager->Get(0, nullptr)->Get();
    const Probe* two = f.manager->Get(2, nullptr)->Get();
    ASSERT_NE(two, nullptr);
    ASSERT_NE(zero, nullptr);
    const int offered = f.manager->offered;

    f.manager->Clear();
    EXPECT_EQ(f.Paged().PageCount(), 0u);
    EXPECT_EQ(f.pool.usedCount, 0u);
    EXPECT_TRUE(f.manager->IsLoaded());
    EXPECT_EQ(f.manager->Get(2, nullptr)->Get(), two);       // the last entry, no decode
    EXPECT_EQ(f.manager->Get(-1, nullptr)->Get(), defaults);
    EXPECT_EQ(f.manager->offered, offered);
    EXPECT_EQ(f.ValueOf(0), 20);                             // decoded again from the kept bytes
    EXPECT_EQ(f.manager->offered, offered + 1);
    EXPECT_EQ(f.source.fetchCalls, 0);
}

TEST(PagedDefinitionCache, EmptyRefDecodesWithoutStoring)
{
    PagedFixture f(40, 0);
    f.source.Put(40, 4, ValueRecord(44));
    f.Build();
    EXPECT_FALSE(f.Paged().EmptyRef(4));  // not loaded yet: nothing
    ASSERT_EQ(f.LoadFully(), ArchiveStatus::Ready);
    SharedRef<Probe> ref = f.Paged().EmptyRef(4);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->value, 44);
    EXPECT_EQ(f.Paged().PageCount(), 0u);
    EXPECT_FALSE(f.Paged().EmptyRef(5));
}

} // namespace
