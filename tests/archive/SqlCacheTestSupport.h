#pragma once

// Shared pieces of the archive cache tests: a scratch folder, the sqlite3 tool, waiting for results.

#include "archive/SqlCacheManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {

inline std::string ScratchFolder(const char* name)
{
    std::string path = std::filesystem::temp_directory_path().string() + "/kiln-sqlcache-" + name + "-"
        + std::to_string(::getpid());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// Runs one SQL text through the sqlite3 command-line tool and answers its output without the
// final newline.
inline std::string SqliteTool(const std::string& file, const std::string& sql)
{
    std::string command = "sqlite3 '" + file + "' \"" + sql + "\" 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

inline DataBlockRef BlockOf(const std::string& text)
{
    return MakeSharedBlock({ reinterpret_cast<const uint8_t*>(text.data()), text.size() });
}

inline std::string TextOf(const DataBlock& block)
{
    return std::string(reinterpret_cast<const char*>(block.Data()), block.Size());
}

// Collects results until `count` have arrived or a minute has passed.
inline std::vector<SqlCacheResult> WaitForResults(SqlCacheManager& manager, size_t count)
{
    std::vector<SqlCacheResult> all;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (SqlCacheResult& result : manager.TakeResults())
            all.push_back(std::move(result));
        if (all.size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return all;
}

// Waits until the group's state byte has the wanted value; false after a minute.
inline bool WaitForState(SqlCacheManager& manager, uint32_t archive, int32_t group, GroupCacheState state)
{
    // Generous: thousands of queued writes under a sanitizer on a busy machine take a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (manager.StateOf(archive, group) != state) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace hvn::test
