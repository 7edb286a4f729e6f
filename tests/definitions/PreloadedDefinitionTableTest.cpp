// The table that loads a whole type in polled steps, against an in-memory record source.

#include "FakeRecordSource.h"
#include "support/CountingReportHook.h"
#include "ProbeDefinitions.h"

#include "core/ReportHook.h"
#include "definitions/TypedDefinitionManager.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;
using namespace hvn::test;

namespace {

using Probe = BucketProbeDefinition;
using Table = PreloadedDefinitionTable<Probe>;

using QuietHook = kiln_test::CountingReportHook;

// Counts completions so that tests can tell a load that finishes once from one that reports
// completion on each later call.
class PreloadedCountingManager final : public TypedDefinitionManager<Probe> {
public:
    using TypedDefinitionManager::TypedDefinitionManager;
    void OnLoadComplete() override { ++completions; }
    int completions = 0;
};

// Type 83 in the shared archive: ids 0..n-1 are file slots; `listed` of them have records.
struct TableFixture {
    // Kept apart from construction because the manager reads the entry counts when it is created.
    // Records and file limits must be in the source before this call.
    void Build()
    {
        manager = std::make_unique<PreloadedCountingManager>(DefinitionCacheKind::Preloaded, &source, &archive, &descriptor, 0);
    }
    // The record is opcode 1, a two-byte value equal to the id, and the 0 that ends it. Only the
    // low byte of the id is written, so the value matches for ids below 256. The pending argument
    // is how many fetches answer Pending first.
    void List(uint32_t id, int pending = 0) { source.Put(83, id, { 0x01, 0x00, uint8_t(id), 0x00 }, pending); }
    // The cast holds only because Build asks for the Preloaded cache kind.
    Table& Cache() { return *static_cast<Table*>(manager->Cache()); }
    ArchiveStatus StatusOf(int32_t id)
    {
        // Starts as Ready, so a Pending or NotFound result must have come from Get.
        ArchiveStatus status = ArchiveStatus::Ready;
        (void)manager->Get(id, &status);
        return status;
    }

    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 83, 0 };
    // Declared after the source, archive and descriptor it points to, so it is destroyed before
    // them.
    std::unique_ptr<PreloadedCountingManager> manager;
    QuietHook hook;
};

TEST(PreloadedDefinitionTable, EmptyTypeIsLoadedByTheFirstStep)
{
    TableFixture f;
    f.Build();
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    EXPECT_TRUE(f.manager->IsLoaded());
    EXPECT_EQ(f.manager->completions, 1);
    EXPECT_EQ(f.Cache().EntryCount(), 0u);
    // A further call still answers Ready but must not signal completion again.
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    EXPECT_EQ(f.manager->completions, 1);
}

TEST(PreloadedDefinitionTable, EveryFileAbsentLoadsWithoutFetching)
{
    TableFixture f;
    // Six file slots with no records behind them.
    f.source.fileIdLimits[83] = 6;
    f.Build();
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    EXPECT_EQ(f.source.fetchCalls, 0);
    // Progress counts settled slots, and an absent file is settled without a fetch.
    EXPECT_EQ(f.manager->LoadProgress(), 6u);
    // Starts as NotFound so that Ready has to be written by Get. An absent file inside the table
    // answers Ready with an empty reference, unlike an id outside the table.
    ArchiveStatus status = ArchiveStatus::NotFound;
    EXPECT_FALSE(*f.manager->Get(3, &status));
    EXPECT_EQ(status, ArchiveStatus::Ready);
}

TEST(PreloadedDefinitionTable, LoadsOverSeveralStepsWithTheRetrySpacing)
{
    TableFixture f;
    for (uint32_t id : { 0u, 1u, 3u })
        f.List(id);
    f.List(2, 1);  // the first fetch of id 2 answers Pending
    f.source.fileIdLimits[83] = 5;  // id 4 has no file
    f.Build();  // the manager reads the counts with the index ready
    ASSERT_EQ(f.manager->EntryCount(), 5u);

    EXPECT_EQ(f.StatusOf(0), ArchiveStatus::Pending);
    EXPECT_FALSE(*f.manager->Get(0, nullptr));
    // The next index request answers Pending once, which must hold the load back before it touches
    // any record.
    f.source.indexPendingLeft = 1;
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Pending);  // index not ready: no progress
    EXPECT_EQ(f.source.fetchCalls, 0);
    EXPECT_EQ(f.Cache().GetState(), Table::State::NotStarted);

    // Step 1: the scan settles id 4; 0, 1 and 3 are stored; 2 waits.
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Pending);
    // The four are the absent id 4 and the stored ids 0, 1 and 3. Id 3 is reached although the
    // fetch of id 2 is pending.
    EXPECT_EQ(f.manager->LoadProgress(), 4u);
    // The status stays Pending until the whole type is loaded, even though the definition itself
    // can already be read.
    EXPECT_EQ(f.StatusOf(1), ArchiveStatus::Pending);
    ASSERT_TRUE(*f.manager->Get(1, nullptr));
    EXPECT_EQ((*f.manager->Get(1, nullptr))->value, 1);
    EXPECT_FALSE(*f.manager->Get(2, nullptr));

    // Id 2 is fetched again in the sixth following step, and nothing else is fetched meanwhile.
    int call = 1;
    ArchiveStatus status = ArchiveStatus::Pending;
    while (status != ArchiveStatus::Ready) {
        ASSERT_LT(call, 20);
        ++call;
        status = f.manager->Load();
    }
    // Call 1 was the step above, so the sixth step after it is call 7.
    EXPECT_EQ(call, 7);
    EXPECT_EQ(f.source.FetchesOf(83, 2), 2);
    // Ids 0, 1 and 3 take one fetch each and id 2 takes two.
    EXPECT_EQ(f.source.fetchCalls, 5);
    EXPECT_EQ(f.manager->completions, 1);
    EXPECT_EQ(f.StatusOf(2), ArchiveStatus::Ready);
    EXPECT_EQ((*f.manager->Get(2, nullptr))->value, 2);
    // The progress record exists only while loading and is gone once the table is complete.
    EXPECT_EQ(f.Cache().Progress(), nullptr);

    // Loaded: no further archive work.
    const int fetches = f.source.fetchCalls;
    const int indexCalls = f.source.requireIndexCalls;
    EXPECT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    EXPECT_EQ(f.source.fetchCalls, fetches);
    EXPECT_EQ(f.source.requireIndexCalls, indexCalls);
}

TEST(PreloadedDefinitionTable, IdsOutsideTheTableAnswerNotFound)
{
    TableFixture f;
    f.List(0);
    f.List(1);
    f.Build();
    ASSERT_EQ(f.manager->Load(), ArchiveStatus::Ready);
    // Covers the first id past the end, a distant one and negatives down to the smallest, which
    // must not be turned into a valid index.
    for (int32_t id : { 2, 100, -1, INT32_MIN }) {
        ArchiveStatus status = ArchiveStatus::Ready;
        EXPECT_EQ(f.manager->Get(id, &status), &EmptyDefinitionRef<Probe>()) << id;
        EXPECT_EQ(status, ArchiveStatus::NotFound) << id;
    }
}

TEST(PreloadedDefinitionTable, ARecordThatNeverDecodesIsLeftOutAfterBoundedRetries)
{
    TableFixture f;
    f.List(0);
    // Opcode 3 makes the probe's Decode return Pending. Unlike a pending fetch, this is tried
    // again at the next step and holds back the ids after it.
    f.source.Put(83, 1, { 0x03, 0x00 });  // the decoder waits, every time
    f.List(2);
    f.Build();
    int steps = 0;
    while (f.manager->Load() != ArchiveStatus::Ready) {
        ++steps;
        ASSERT_LT(steps, 100);
        // While id 1 is retried, every step ends at it: id 2 is not visited.
        if (steps < Table::kMaxAttempts) {
            EXPECT_EQ(f.source.FetchesOf(83, 2), 0);
        }
    }
    // Each step fetches id 1 once, and the last attempt happens in the call that answers Ready.
    // That call is not counted, hence one less than the number of fetches.
    EXPECT_EQ(steps, Table::kMaxAttempts - 1);
    EXPECT_EQ(f.source.FetchesOf(83, 1), Table::kMaxAttempts);
    EXPECT_EQ(f.StatusOf(1), ArchiveStatus::NotFound);
    EXPECT_EQ(f.StatusOf(2), ArchiveStatus::Ready);
    // The abandoned id counts as settled, so progress still reaches all three.
    EXPECT_EQ(f.manager->LoadProgress(), 3u);
    // One report covers the whole series of attempts, not one for each.
    EXPECT_EQ(f.hook.reports, 1);
}

TEST(PreloadedDefinitionTable, BadRecordsAreSettledAndLoadingGoesOn)
{
    // The first record stops inside the two-byte value of opcode 1. The second has its value but
    // no closing 0. Both must be settled in the very first step, while a listed file that is not
    // found may take many.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool missing;
        int maxSteps;
    } const cases[] = {
        { "truncated",         { 0x01, 0x00 },       false, 1 },
        { "no end marker",     { 0x01, 0x00, 0x05 }, false, 1 },
        { "listed, not found", { 0x00 },             true,  200 },
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the table and the report count from carrying over.
        TableFixture f;
        f.List(0);
        f.source.Put(83, 1, c.bytes).missing = c.missing;
        f.List(2);
        f.Build();
        // Counts Load calls including the one that answers Ready, so a limit of 1 means the first
        // call must finish.
        int steps = 1;
        while (f.manager->Load() != ArchiveStatus::Ready) {
            ++steps;
            ASSERT_LE(steps, c.maxSteps) << c.what;
        }
        EXPECT_EQ(f.StatusOf(1), ArchiveStatus::NotFound) << c.what;
        // Id 2 comes after the bad record, so finding it shows that loading went on past it.
        EXPECT_TRUE(*f.manager->Get(2, nullptr)) << c.what;
        EXPECT_EQ(f.hook.reports, 1) << c.what;
    }
}

} // namespace
