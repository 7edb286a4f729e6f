// A process killed in the middle of a write batch leaves a file that opens again, passes SQLite's
// own check and serves every row whole, as it was or as it was being rewritten. The writer is this
// test program itself, started again with a filter that selects only the child test. Its rows
// barely compress, so that each batch outgrows SQLite's page cache and pages of the open batch
// reach the file before it ends: without a journal the kill leaves them there, and rows of the
// last finished batch point at pages that other rows' bytes have overwritten.

#include "archive/SqlCacheManager.h"

#include "SqlCacheTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace hvn {
namespace {

using test::BlockOf;
using test::TextOf;
using test::WaitForResults;
using test::WaitForState;

constexpr uint32_t kArchive = 3;
constexpr int32_t kGroups = 64;

std::string RowValue(int32_t group, int generation)
{
    std::string value = "group " + std::to_string(group) + " generation " + std::to_string(generation) + " ";
    uint32_t state = uint32_t(group) * 2654435761u + uint32_t(generation) * 40503u + 1u;
    while (value.size() < 256 * 1024) {
        state = state * 1664525u + 1013904223u;
        value += char(state >> 24);
    }
    return value;
}

std::unique_ptr<SqlCacheManager> MakeManager(const std::string& folder)
{
    auto manager = std::make_unique<SqlCacheManager>(String(folder.c_str()), String("cache"), true);
    manager->RegisterArchive(kArchive, kGroups, RowFormZlib, false);
    return manager;
}

// Only runs as the child of the test below: writes generation 0 of every row, then rewrites every
// row with generation 1, 2, ... until it is killed. Each generation's rows are made before any is
// queued, so that the cache thread takes them as one batch; the file "ready" says that generation
// 0 is stored and generation 1 queued.
TEST(SqlCacheCrashChild, RewritesRowsUntilKilled)
{
    const char* folder = std::getenv("KILN_SQLCACHE_CRASH_DIR");
    if (!folder)
        GTEST_SKIP() << "runs only as the writer of SqlCacheCrash";
    std::unique_ptr<SqlCacheManager> manager = MakeManager(folder);
    manager->Start();
    for (int generation = 0;; ++generation) {
        std::vector<DataBlockRef> rows;
        for (int32_t g = 0; g < kGroups; ++g)
            rows.push_back(BlockOf(RowValue(g, generation)));
        for (int32_t g = 0; g < kGroups; ++g)
            manager->QueueWrite(kArchive, g, std::move(rows[size_t(g)]), 1, 1, RowFormZlib);
        if (generation == 1)
            std::ofstream(std::string(folder) + "/ready").put('x');
        for (int32_t g = 0; g < kGroups; ++g)
            ASSERT_TRUE(WaitForState(*manager, kArchive, g, GroupCacheState::Current));
        // The batch has ended too (its rows read as current before it ends).
        ASSERT_TRUE(manager->WaitUntilIdle(240000));
    }
}

TEST(SqlCacheCrash, KilledWriterLeavesOnlyWholeRows)
{
    std::string folder = test::ScratchFolder("crash");
    std::string filter = "--gtest_filter=SqlCacheCrashChild.RewritesRowsUntilKilled";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.push_back("KILN_SQLCACHE_CRASH_DIR=" + folder);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = { self.data(), filter.data(), nullptr };
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(folder + "/ready") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool ready = std::filesystem::exists(folder + "/ready");
    // Let the batch of generation 1 get under way, then kill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::unique_ptr<SqlCacheManager> manager = MakeManager(folder);
    for (int32_t g = 0; g < kGroups; ++g)
        manager->QueueRead(kArchive, g, 1, 1, RowFormZlib, 0, true, false);
    manager->Start();
    std::vector<SqlCacheResult> results = WaitForResults(*manager, kGroups);
    ASSERT_EQ(results.size(), size_t(kGroups));
    // Every row was stored before the kill; a batch the kill cut short is rolled back whole.
    std::vector<int> generations(kGroups, -1);
    for (const SqlCacheResult& result : results) {
        ASSERT_EQ(result.status, SqlCacheStatus::Found) << result.group;
        ASSERT_TRUE(result.group >= 0 && result.group < kGroups);
        std::string text = TextOf(result.data);
        std::string prefix = "group " + std::to_string(result.group) + " generation ";
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << result.group;
        int generation = std::atoi(text.c_str() + prefix.size());
        EXPECT_EQ(text, RowValue(result.group, generation)) << result.group;
        generations[size_t(result.group)] = generation;
    }
    // The batches write the groups in order, so the generations only step down along them, by
    // at most one: the kill came within one batch.
    for (int32_t g = 1; g < kGroups; ++g) {
        EXPECT_TRUE(generations[size_t(g)] == generations[size_t(g - 1)]
                    || generations[size_t(g)] + 1 == generations[size_t(g - 1)])
            << g << ": " << generations[size_t(g - 1)] << " then " << generations[size_t(g)];
    }
    RecordProperty("last_generation", generations.front());
    manager.reset();
    const std::string file = folder + "/cache/quill-" + std::to_string(kArchive) + ".qcache";
    EXPECT_EQ(test::SqliteTool(file, "PRAGMA integrity_check;"), "ok");
    EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace hvn
