// Definitions read through the real archive store from the stand-in archive server, on records
// written by tools/definition_fixtures.py: a cold start fetches them, a warm start over the same
// cache folder reads them from the disk cache without asking the server for their group.

#include "ProbeDefinitions.h"
#include "support/CountingReportHook.h"

#include "archive/ArchiveStore.h"
#include "core/ReportHook.h"
#include "definitions/StoreRecordSource.h"
#include "definitions/TypedDefinitionManager.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

using Probe = BucketProbeDefinition;

// KILN_DEFINITION_TREE is set by the build and names the folder that holds the fixtures.
std::string TreePath(const std::string& name) { return std::string(KILN_DEFINITION_TREE) + "/" + name; }

// One line of records.txt. A negative value marks a record that must answer NotFound, and the name
// "-" stands for an empty name, which a field split at white space could not express.
struct ExpectedRecord {
    uint32_t group = 0;
    int32_t id = 0;
    int32_t value = 0;
    std::string name;
};

std::vector<ExpectedRecord> ReadRecords()
{
    std::vector<ExpectedRecord> records;
    std::istringstream lines(test::ReadTextFile(TreePath("records.txt")));
    ExpectedRecord r;
    // Reading ends at the first line that does not parse as well as at the end of the file, so a
    // damaged list comes back short and without an error.
    while (lines >> r.group >> r.id >> r.value >> r.name)
        records.push_back(r);
    return records;
}

// Archive requests the stand-in logged for (archive, group).
int LoggedRequests(const std::string& log, int archive, int group)
{
    std::istringstream lines(test::ReadTextFile(log));
    std::string line;
    int n = 0;
    // The comma is part of the pattern so that archive 2 does not also match 25.
    const std::string a = "\"archive\": " + std::to_string(archive) + ",";
    const std::string g = "\"group\": " + std::to_string(group);
    // A line counts once when it holds all three patterns; the bool adds 0 or 1.
    while (std::getline(lines, line))
        n += line.find("\"event\": \"request\"") != std::string::npos && line.find(a) != std::string::npos
             && line.find(g) != std::string::npos;
    return n;
}

using QuietHook = kiln_test::CountingReportHook;

class Harness {
public:
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder. Anything left under the same name is removed first, since an old cache would turn
    // the cold start into a warm one.
    Harness() : m_home(std::filesystem::temp_directory_path().string() + "/kiln-defs-" + std::to_string(getpid()))
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
        std::filesystem::create_directories(m_home + "/cache");
    }
    // The store and the server go before the folder they work in. The error code keeps a failed
    // removal from throwing out of the destructor.
    ~Harness()
    {
        DropStore();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    // Each run logs to its own file, so the requests of a warm run are counted from zero.
    std::string LogPath(int run) const { return m_home + "/server-" + std::to_string(run) + ".log"; }

    bool Start(int run)
    {
        server.Stop();
        return server.Start("archive_server.py",
                            { "--root", TreePath("defs"), "--log", LogPath(run), "--lifetime", "120" });
    }

    void MakeStore()
    {
        // The old store is gone before a new one opens the same folder.
        DropStore();
        tree = std::make_unique<test::ArchiveTreeHarness>(m_home, server.Port(), TreePath("key.txt"), "defs",
                                                          std::initializer_list<uint32_t> { 2 });
        source = std::make_unique<StoreRecordSource>(*tree->store);
    }

    void DropStore()
    {
        // The source is built on the tree's store, so it has to go first.
        source.reset();
        tree.reset();
    }

    // Needs a store: tree is null before MakeStore and after DropStore.
    bool TickUntil(const std::function<bool()>& condition, int seconds = 30)
    {
        return tree->TickUntil(condition, seconds);
    }

    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> tree;
    std::unique_ptr<StoreRecordSource> source;

private:
    std::string m_home;
};

// Reads every probe record through an LRU manager of type 40 and every record of type 83 through
// a preloaded one, checking the values the builder wrote.
void ReadAll(Harness& h, const std::vector<ExpectedRecord>& records)
{
    ArchiveHandle& archive = *h.tree->handles.Find(2);
    // The index has to be there before the managers are used, because their counts and file
    // lookups come from it.
    ASSERT_TRUE(h.TickUntil([&] { return h.source->RequireIndex(archive) == ArchiveStatus::Ready; }));
    static const DefinitionTypeDescriptor probeType { 40, 0 };
    static const DefinitionTypeDescriptor preloadType { 83, 0 };
    TypedDefinitionManager<Probe> lru(DefinitionCacheKind::Lru, h.source.get(), &archive, &probeType, 16);
    TypedDefinitionManager<Probe> preloaded(DefinitionCacheKind::Preloaded, h.source.get(), &archive, &preloadType, 0);

    // Placed after the wait for the index, so that the count covers the reads below.
    QuietHook hook;
    for (const ExpectedRecord& r : records) {
        ArchiveStatus status = ArchiveStatus::Pending;
        const SharedRef<Probe>* ref = nullptr;
        if (r.group == 40) {
            // Get is asked again on each tick until its answer is no longer Pending; ref and
            // status keep the last answer.
            ASSERT_TRUE(h.TickUntil([&] {
                ref = lru.Get(r.id, &status);
                return status != ArchiveStatus::Pending;
            })) << r.id;
        } else {
            // Rows outside group 40 belong to type 83. The whole table must be loaded before Get
            // is asked, and for later rows the condition already holds.
            ASSERT_TRUE(h.TickUntil([&] { return preloaded.Load() == ArchiveStatus::Ready; }));
            ref = preloaded.Get(r.id, &status);
        }
        if (r.value < 0) {
            EXPECT_EQ(status, ArchiveStatus::NotFound) << r.group << "/" << r.id;
            EXPECT_FALSE(*ref);
            continue;
        }
        ASSERT_EQ(status, ArchiveStatus::Ready) << r.group << "/" << r.id;
        ASSERT_TRUE(*ref);
        EXPECT_EQ((*ref)->value, r.value);
        EXPECT_STREQ((*ref)->name.CStr(), r.name == "-" ? "" : r.name.c_str());
    }
    EXPECT_EQ(hook.reports, 1);  // the one cut record
    EXPECT_EQ(preloaded.LoadProgress(), preloaded.EntryCount());
}

TEST(DefinitionsEndToEnd, ReadsRecordsThroughTheStoreColdAndWarm)
{
    std::vector<ExpectedRecord> records = ReadRecords();
    // Without this check an empty or shortened list would let the loops pass with little or
    // nothing compared.
    ASSERT_EQ(records.size(), 11u);
    Harness h;
    ASSERT_TRUE(h.Start(1));
    h.MakeStore();
    ReadAll(h, records);
    // Several records of group 40 were read one by one, yet the group was requested once.
    EXPECT_EQ(LoggedRequests(h.LogPath(1), 2, 40), 1);

    // Warm: the disk cache answers; the server is asked for the indexes at most.
    h.DropStore();
    // The server is started again with a new log, and MakeStore then picks up its port.
    ASSERT_TRUE(h.Start(2));
    h.MakeStore();
    ReadAll(h, records);
    EXPECT_EQ(LoggedRequests(h.LogPath(2), 2, 40), 0);
    EXPECT_EQ(LoggedRequests(h.LogPath(2), 2, 83), 0);
}

// The paged cache takes type 40's whole group out of the real store once, then decodes every
// record from the kept bytes without asking the store again.
TEST(DefinitionsEndToEnd, PagedCacheKeepsTheWholeGroupFromTheStore)
{
    std::vector<ExpectedRecord> records = ReadRecords();
    Harness h;
    ASSERT_TRUE(h.Start(1));
    h.MakeStore();
    ArchiveHandle& archive = *h.tree->handles.Find(2);
    ASSERT_TRUE(h.TickUntil([&] { return h.source->RequireIndex(archive) == ArchiveStatus::Ready; }));
    static const DefinitionTypeDescriptor probeType { 40, 0 };
    TypedDefinitionManager<Probe> paged(DefinitionCacheKind::Paged, h.source.get(), &archive, &probeType, 0);
    ASSERT_TRUE(h.TickUntil([&] { return paged.Load() == ArchiveStatus::Ready; }));
    // The paged cache's progress ends one above the entry count, while the preloaded table in
    // ReadAll ends at the count itself.
    EXPECT_EQ(paged.LoadProgress(), 1 + paged.EntryCount());

    // Installed after Load has finished, so the report counted at the end comes from decoding
    // inside Get.
    QuietHook hook;
    int checked = 0;
    for (const ExpectedRecord& r : records) {
        if (r.group != 40)
            continue;
        ArchiveStatus status = ArchiveStatus::Pending;
        // No ticking here: with the group's bytes kept, the first call has to give the final
        // answer, and a Pending would fail the checks below.
        const SharedRef<Probe>* ref = paged.Get(r.id, &status);
        ++checked;
        if (r.value < 0) {
            EXPECT_EQ(status, ArchiveStatus::NotFound) << r.id;
            EXPECT_FALSE(*ref);
            continue;
        }
        ASSERT_EQ(status, ArchiveStatus::Ready) << r.id;
        EXPECT_EQ((*ref)->value, r.value);
        EXPECT_STREQ((*ref)->name.CStr(), r.name == "-" ? "" : r.name.c_str());
    }
    // Guards against a list without rows for group 40, which would skip every check in the loop.
    EXPECT_GT(checked, 3);
    EXPECT_EQ(hook.reports, 1);  // the one cut record
    EXPECT_EQ(LoggedRequests(h.LogPath(1), 2, 40), 1);
}

} // namespace
