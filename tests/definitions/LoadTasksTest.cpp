// The registry's start-up loader tasks against the in-memory record source: what each task
// stores, the retry of groups still on their way, and groups that can never be had.

#include "FakeRecordSource.h"
#include "RecordBytes.h"
#include "support/CountingReportHook.h"

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/LoadTasks.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;
using namespace hvn::test;

namespace {

// Drives the start-up loader tasks by hand against an in-memory source. A test puts groups into
// the source, sets counters that make it answer pending for a while, and builds a task over the
// fixture's registry and a target container. RunToEnd then calls Run until the task says it is
// finished, and the test checks the container, the task's counters, the registry's progress and
// the number of reports. The source has to be prepared before the first run.
struct TaskFixture {
    TaskFixture()
        : registry(&source, {}, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr,
                   &language)
    {
        handle.archiveId = 60;
    }
    // Runs until the task answers true; the number of runs, or -1 after the limit.
    int RunToEnd(LoadTask& task, int limit = 200)
    {
        // Counts from 1, so a task that finishes on its first call yields 1.
        for (int run = 1; run <= limit; ++run)
            if (task.Run())
                return run;
        return -1;
    }
    static std::string Text(const Vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

    FakeRecordSource source;
    ArchiveHandle handle;
    uint32_t language = 0;
    // Takes the addresses of source and language, so it is declared after them and destroyed
    // before them.
    ConfigDefinitions registry;
};

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(LoadTasks, FileTableHoldsEverySlotAndWaitsForLateGroups)
{
    TaskFixture f;
    f.source.Put(0, 0, Bytes("a0"));
    f.source.Put(0, 2, Bytes("a2"));  // slot 1 is not listed
    f.source.Put(1, 0, Bytes("single"));
    f.source.Put(3, 1, Bytes("late"));
    // Group 3 is held back for two takes while the other groups are ready, which forces the task
    // into its retry path.
    f.source.takePendingLeft[3] = 2;
    f.source.wholeArchivePendingLeft = 1;
    ConfigDefinitions::FileTable table;
    GroupFilesLoadTask task(f.registry, f.source, f.handle, table);

    const int runs = f.RunToEnd(task);
    // The pending group is asked again only after its countdown: more than three runs.
    ASSERT_GT(runs, 4);
    // Rows are indexed by group id: the highest id is 3, so there are four rows, and the absent
    // group 2 keeps an empty one. Slots follow the same rule, giving group 0 three slots for file
    // ids 0 to 2.
    ASSERT_EQ(table.size(), 4u);
    ASSERT_EQ(table[0].size(), 3u);
    EXPECT_EQ(TaskFixture::Text(table[0][0]), "a0");
    EXPECT_TRUE(table[0][1].IsEmpty());
    EXPECT_EQ(TaskFixture::Text(table[0][2]), "a2");
    EXPECT_EQ(TaskFixture::Text(table[1][0]), "single");
    EXPECT_TRUE(table[2].empty());
    ASSERT_EQ(table[3].size(), 2u);
    EXPECT_EQ(TaskFixture::Text(table[3][1]), "late");
    // Progress counts the three groups that exist, not the four rows of the table.
    EXPECT_EQ(task.Total(), 3);
    EXPECT_EQ(task.Loaded(), 3);
    EXPECT_EQ(f.registry.ItemsTotal(), 3);
    EXPECT_EQ(f.registry.ItemsLoaded(), 3);
    // Group 3 appears once although it was asked for repeatedly.
    EXPECT_EQ(f.source.taken, (std::vector<uint32_t> { 0, 1, 3 }));
}

TEST(LoadTasks, GroupsThatCannotBeHadAreReportedAndSkipped)
{
    TaskFixture f;
    kiln_test::CountingReportHook reports;
    f.source.Put(0, 0, Bytes("script zero"));
    f.source.Put(1, 0, Bytes("x"));  // too short to be a script
    f.source.Put(2, 0, Bytes("first"));
    f.source.Put(2, 1, Bytes("second"));
    // Offsets that point past the group: not a readable group.
    f.source.groupOverride[2] = { 1, 0, 0, 0, 13, 0, 0, 0, 200, 0, 0, 0, 210 };
    std::vector<Vector<uint8_t>> scripts;
    GroupDataLoadTask task(f.registry, f.source, f.handle, scripts);
    // One run is enough: unusable data is given up at once, unlike a pending group, which is
    // retried.
    ASSERT_EQ(f.RunToEnd(task), 1);
    // Rejected groups keep their empty place, so a script's index still equals its group id.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(TaskFixture::Text(scripts[0]), "script zero");
    EXPECT_TRUE(scripts[1].IsEmpty());
    EXPECT_TRUE(scripts[2].IsEmpty());
    EXPECT_EQ(task.Skipped(), 2);
    EXPECT_EQ(reports.reports, 2);
    // Skipped groups count as loaded here, so two bad groups do not hold the progress below its
    // total of 3.
    EXPECT_EQ(f.registry.ItemsLoaded(), 3);
}

TEST(LoadTasks, AGroupStillMissingAfterManyTriesIsReportedOnce)
{
    TaskFixture f;
    kiln_test::CountingReportHook reports;
    f.source.Put(0, 0, Bytes("never"));
    // Far more pending answers than the run limit can use up, so the group never arrives within
    // this test.
    f.source.takePendingLeft[0] = 1 << 30;
    std::vector<Vector<uint8_t>> scripts;
    GroupDataLoadTask task(f.registry, f.source, f.handle, scripts);
    // A retry comes every (countdown + 1) runs; the countdown is at most 63.
    const int limit = int(ArchiveLoadTask::kRetriesBeforeReport + 10) * 64;
    // The limit leaves room for ten retries beyond the reporting threshold, enough to expose a
    // report repeated on each further try.
    EXPECT_EQ(f.RunToEnd(task, limit), -1);
    EXPECT_EQ(reports.reports, 1);
    EXPECT_EQ(task.Loaded(), 0);
}

TEST(LoadTasks, AnArchiveWithoutGroupsFinishesOnceItMayBeFetched)
{
    TaskFixture f;
    f.source.indexPendingLeft = 2;
    f.source.wholeArchivePendingLeft = 1;
    std::vector<Vector<uint8_t>> scripts;
    GroupDataLoadTask task(f.registry, f.source, f.handle, scripts);
    EXPECT_EQ(f.registry.TasksUnsized(), -1);
    // Runs 1 and 2 wait for the index, run 3 waits for the whole archive, and run 4 finds no
    // groups and finishes.
    EXPECT_EQ(f.RunToEnd(task), 4);
    EXPECT_EQ(task.Total(), 0);
    EXPECT_TRUE(scripts.empty());
}

std::vector<uint8_t> NodeRecord(int parent, std::vector<std::array<uint32_t, 3>> entries)
{
    RecordBytes r;
    // A parent of -1 is written as 0xFFFF. The entry count follows, then nine bytes for each
    // entry: a kind byte, a 32-bit key and a 32-bit value.
    r.U16(uint32_t(parent)).U16(uint32_t(entries.size()));
    for (const auto& e : entries)
        r.U8(e[0]).U32(e[1]).U32(e[2]);
    return r.bytes;
}

TEST(LoadTasks, AttributeNodesAreSortedDeduplicatedAndLinked)
{
    TaskFixture f;
    kiln_test::CountingReportHook reports;
    // Key 9 comes twice, with 90 before 91, and 0x80000000 would sort ahead of 3 if keys were
    // compared as signed numbers.
    f.source.Put(1, 0, NodeRecord(-1, { { 0, 9, 90 }, { 0, 3, 30 }, { 0, 9, 91 }, { 0, 0x80000000u, 5 } }));
    // Five entries are announced, but the third has kind 1, so keys 8 and 6 behind it must not
    // show up.
    f.source.Put(2, 0, NodeRecord(1, { { 0, 4, 40 }, { 0, 2, 20 }, { 1, 7, 70 }, { 0, 8, 80 }, { 0, 6, 60 } }));
    f.source.Put(3, 0, NodeRecord(77, {}));     // parent not in the archive
    f.source.Put(4, 0, NodeRecord(4, {}));      // its own parent
    f.source.Put(5, 0, NodeRecord(1, { { 0, 1, 1 } }));
    // The header uses four of the seven bytes; the three left over cannot hold even one nine-byte
    // entry.
    f.source.groupOverride[5] = { 0xFF, 0xFF, 0, 3, 0, 0, 0 };  // three entries announced, none there
    IdSortedVector<AttributeNode> nodes;
    AttributeNodeLoadTask task(f.registry, f.source, f.handle, nodes);
    ASSERT_EQ(f.RunToEnd(task), 1);
    // The report belongs to the cut node 5; an unknown parent and a node that names itself are
    // accepted silently.
    EXPECT_EQ(reports.reports, 1);
    ASSERT_EQ(nodes.Size(), 4u);

    const AttributeNode& one = *nodes.Find(1)->Get();
    ASSERT_EQ(one.Attributes().Size(), 3u);
    EXPECT_EQ(one.Attributes()[0].key, 3u);
    EXPECT_EQ(one.Attributes()[1].key, 9u);
    EXPECT_EQ(one.Attributes()[1].value, 90u);  // the first value of a key stays
    EXPECT_EQ(one.Attributes()[2].key, 0x80000000u);
    EXPECT_FALSE(one.Parent());

    const AttributeNode& two = *nodes.Find(2)->Get();
    ASSERT_EQ(two.Attributes().Size(), 2u);  // the kind-1 entry ends the list
    EXPECT_EQ(two.Attributes()[0].key, 2u);
    EXPECT_EQ(two.Find(8), nullptr);
    // The link leads to the very object stored in the vector, not to a copy.
    EXPECT_EQ(two.Parent().Get(), nodes.Find(1)->Get());

    EXPECT_FALSE(nodes.Find(3)->Get()->Parent());
    // A self-link is kept, so code that climbs the parents cannot count on reaching a null one.
    EXPECT_EQ(nodes.Find(4)->Get()->Parent().Get(), nodes.Find(4)->Get());
    EXPECT_EQ(nodes.Find(5), nullptr);
}

TEST(LoadTasks, MoreNodesThanThePoolHoldsComeFromTheHeap)
{
    TaskFixture f;
    // Builds a chain in which each node's parent is the one before it, starting from group 0 with
    // parent -1, so links cross from pooled nodes to heap nodes.
    for (uint32_t g = 0; g < uint32_t(kAttributeNodePoolSize) + 6; ++g)
        f.source.Put(g, 0, NodeRecord(int(g) - 1, { { 0, g, g * 2 } }));
    IdSortedVector<AttributeNode> nodes;
    {
        // The task ends with this scope, so the checks below show that the nodes and their links
        // outlive it.
        AttributeNodeLoadTask task(f.registry, f.source, f.handle, nodes);
        ASSERT_EQ(f.RunToEnd(task), 1);
    }
    ASSERT_EQ(nodes.Size(), size_t(kAttributeNodePoolSize) + 6);
    const AttributeNode& last = *nodes.Find(kAttributeNodePoolSize + 5)->Get();
    EXPECT_EQ(last.Find(uint32_t(kAttributeNodePoolSize + 5))->value, uint32_t(2 * (kAttributeNodePoolSize + 5)));
    EXPECT_EQ(last.Parent()->Id(), kAttributeNodePoolSize + 4);
}

TEST(LoadTasks, GlobalRecordsTaskLoadsOnlyItsGroups)
{
    TaskFixture f;
    kiln_test::CountingReportHook reports;
    f.source.Put(2, 0, { 0xAB });                                             // not a global group
    f.source.Put(4, 0, RecordBytes().U8(1).U32(1234).End());
    f.source.Put(9, 0, RecordBytes().U8(1).U8(1).U8(0).U16(10).U8(1).U8(0).End());
    f.source.Put(12, 0, RecordBytes().U8(1).U16(1).bytes);                    // cut
    f.source.takePendingLeft[4] = 1;
    GlobalRecordsLoadTask task(f.registry, f.source, f.handle, f.registry.Globals());
    ASSERT_GT(f.RunToEnd(task), 1);
    // Groups 4, 9 and 12 count; group 2 is in the archive but is left out of the total.
    EXPECT_EQ(task.Total(), 3);
    ASSERT_NE(f.registry.Globals().record4, nullptr);
    EXPECT_EQ(f.registry.Globals().record4->value, 1234);
    ASSERT_NE(f.registry.GetGlobalRecord9(), nullptr);
    EXPECT_EQ(f.registry.GetGlobalRecord9()->stats[0].maximum, 10u);
    // A cut record leaves its pointer null, so users of the globals have to test for it.
    EXPECT_EQ(f.registry.Globals().record12, nullptr);
    EXPECT_EQ(reports.reports, 1);
    for (uint32_t g : f.source.taken)
        EXPECT_NE(g, 2u);
}

class StepFontLoader final : public FontLoader {
public:
    bool LoadStep(ConfigDefinitions&, RecordSource&, ArchiveHandle& archive) override
    {
        archives.push_back(archive.archiveId);
        // True on the third call exactly; a further call would answer false again.
        return ++steps == 3;
    }
    int steps = 0;
    std::vector<uint32_t> archives;
};

TEST(LoadTasks, FontTaskFinishesWhenItsLoaderHas)
{
    TaskFixture f;
    f.handle.archiveId = 58;
    f.source.indexPendingLeft = 1;
    FontLoadTask bare(f.registry, f.source, f.handle);
    // Without a loader the task still waits one run for the index, then finishes on the second.
    EXPECT_EQ(f.RunToEnd(bare), 2);

    StepFontLoader loader;
    f.registry.SetFontLoader(&loader);
    FontLoadTask loading(f.registry, f.source, f.handle);
    // The index has already arrived, so each run is one loader step and the third step ends the
    // task.
    EXPECT_EQ(f.RunToEnd(loading), 3);
    EXPECT_EQ(loader.archives, (std::vector<uint32_t> { 58, 58, 58 }));
}

// An archive the servers do not have ends its task at once, reported, instead of holding the
// registry in loading for ever; the fonts' task too.
TEST(LoadTasks, AnArchiveThatCannotBeHadEndsItsTaskVisibly)
{
    TaskFixture f;
    kiln_test::CountingReportHook reports;
    f.source.archivesMissing.insert(60);
    f.source.archivesMissing.insert(58);
    f.source.Put(0, 0, Bytes("unreachable"));
    std::vector<Vector<uint8_t>> scripts;
    GroupDataLoadTask task(f.registry, f.source, f.handle, scripts);
    // The source holds a group for this archive, yet the missing archive ends the task on the
    // first run, before any group is considered.
    EXPECT_EQ(f.RunToEnd(task), 1);
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(task.Total(), 0);
    // The task must stop at the index and not go on to ask for the whole archive.
    EXPECT_EQ(f.source.wholeArchiveCalls, 0);

    ArchiveHandle fonts;
    fonts.archiveId = 58;
    StepFontLoader loader;
    f.registry.SetFontLoader(&loader);
    FontLoadTask fontTask(f.registry, f.source, fonts);
    EXPECT_EQ(f.RunToEnd(fontTask), 1);
    EXPECT_TRUE(loader.archives.empty()) << "no loader step on an archive that is not there";
    // One report from each of the two tasks.
    EXPECT_EQ(reports.reports, 2);
}

} // namespace
