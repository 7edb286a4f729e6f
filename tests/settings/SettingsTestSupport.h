#pragma once

// Helpers shared by the settings and archive tests: a private HOME for the test process, temporary
// folders, running outside tools, and pumping the file stores with a bound.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace hvn::test {

// Folders made by MakeTempDir, removed when the test process ends. A forked child that exits
// through the normal path runs the same destructor; only the process that made them removes them.
class TempDirRegistry {
public:
    static TempDirRegistry& Instance()
    {
        static TempDirRegistry registry;
        return registry;
    }
    void Add(const std::string& folder) { folders.push_back(folder); }
    ~TempDirRegistry()
    {
        if (getpid() != owner)
            return;
        for (const std::string& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

private:
    TempDirRegistry() : owner(getpid()) {}
    pid_t owner;
    std::vector<std::string> folders;
};

// A fresh folder under /tmp, gone when the test process ends.
inline std::string MakeTempDir()
{
    char pattern[] = "/tmp/kiln-settings-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
        return "";
    TempDirRegistry::Instance().Add(made);
    return made;
}

// The test process's HOME: a fresh folder set before anything reads the user folders.
inline const std::string& TestHome()
{
    static const std::string home = [] {
        std::string folder = MakeTempDir();
        setenv("HOME", folder.c_str(), 1);
        return folder;
    }();
    return home;
}

// A name no other test of this process uses, for subfolders and stores.
inline std::string UniqueName(const char* prefix)
{
    static int counter = 0;
    return std::string(prefix) + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Runs a shell command and answers its standard output.
inline std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// Asks the sqlite3 tool about a database file; the answer without its final line end. The SQL
// goes through a file so that no quoting of the shell is involved.
inline std::string SqliteQuery(const std::string& path, const std::string& sql)
{
    char script[] = "/tmp/kiln-sql-XXXXXX";
    int fd = mkstemp(script);
    if (fd < 0)
        return "mkstemp failed";
    bool written = write(fd, sql.data(), sql.size()) == static_cast<ssize_t>(sql.size());
    close(fd);
    std::string out = written ? RunCommand("sqlite3 '" + path + "' < " + script + " 2>&1") : "write failed";
    unlink(script);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

inline unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

inline std::string StoreFolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

inline bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Calls pump until the condition holds; false after a minute, so a fault fails the test
// instead of hanging it.
inline bool PumpUntil(const std::function<void()>& pump, const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pump();
        usleep(1000);
    }
    return true;
}

} // namespace hvn::test
