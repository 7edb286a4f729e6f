// A process killed in the middle of a write batch leaves a file that opens again and serves each
// row either as it was or as it was being rewritten, never damaged. The writer is this test
// program itself, started again with a filter that selects only the child test.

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
constexpr int32_t kGroups = 400;

std::string RowValue(int32_t group, int generation)
{
    std::string value = "group " + std::to_string(group) + " generation " + std::to_string(generation) + " ";
    while (value.size() < 3000)
        value += char('a' + (value.size() * 31 + group + generation) % 26);
    return value;
}

std::unique_ptr<SqlCacheManager> MakeManager(const std::string& folder)
{
    auto manager = std::make_unique<SqlCacheManager>(String(folder.c_str()), String("cache"), true);
    manager->RegisterArchive(kArchive, kGroups, RowFormZlib, false);
    return manager;
}

// Only runs as the child of the test below: writes generation 0 of every row, says so, then
// rewrites every row with generation 1, 2, ... until it is killed.
TEST(SqlCacheCrashChild, RewritesRowsUntilKilled)
{
    const char* folder = std::getenv("KILN_SQLCACHE_CRASH_DIR");
    if (!folder)
        GTEST_SKIP() << "runs only as the writer of SqlCacheCrash";
    std::unique_ptr<SqlCacheManager> manager = MakeManager(folder);
    manager->Start();
    for (int32_t g = 0; g < kGroups; ++g)
        manager->QueueWrite(kArchive, g, BlockOf(RowValue(g, 0)), 1, 1, RowFormZlib);
    for (int32_t g = 0; g < kGroups; ++g)
        ASSERT_TRUE(WaitForState(*manager, kArchive, g, GroupCacheState::Current));
    std::ofstream(std::string(folder) + "/ready").put('x');
    for (int generation = 1;; ++generation) {
        for (int32_t g = 0; g < kGroups; ++g)
            manager->QueueWrite(kArchive, g, BlockOf(RowValue(g, generation)), 1, 1, RowFormZlib);
        ASSERT_TRUE(WaitForState(*manager, kArchive, kGroups - 1, GroupCacheState::Current));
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
    // Let the rewriting get well under way, then kill it mid-batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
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
    int found = 0;
    for (const SqlCacheResult& result : results) {
        if (result.status != SqlCacheStatus::Found) {
            EXPECT_EQ(result.status, SqlCacheStatus::Missing) << result.group;
            continue;
        }
        ++found;
        std::string text = TextOf(result.data);
        std::string prefix = "group " + std::to_string(result.group) + " generation ";
        ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << result.group;
        int generation = std::atoi(text.c_str() + prefix.size());
        EXPECT_EQ(text, RowValue(result.group, generation)) << result.group;
    }
    RecordProperty("rows_served", found);
    manager.reset();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace hvn
