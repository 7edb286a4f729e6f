#pragma once
// Starts one of the python stand-in servers of tools/ for a test and stops it again.
// The stand-in prints "PORT <n>" on its first line; Start waits for it with a time-out.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TreePaths.h"

extern char** environ;

namespace kiln_test {

inline std::string ToolPath(const char* name)
{
    return hvn::test::SourceDir() + "/tools/" + name;
}

class StandIn {
public:
    StandIn() = default;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() { Stop(); }

    // Runs python3 with the tool and its arguments; false when it did not announce a port within
    // timeoutMs.
    bool Start(const char* tool, const std::vector<std::string>& args, int timeoutMs = 10000)
    {
        // Debian's interpreter, not whatever shim comes first on PATH: the tools need only the
        // standard library, and a shim adds start-up time and an extra process between us and the tool.
        std::vector<std::string> words = {"/usr/bin/python3", ToolPath(tool)};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        int rc = posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (rc != 0) {
            close(pipeFds[0]);
            pid_ = -1;
            return false;
        }
        out_ = pipeFds[0];

        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, timeoutMs) <= 0)
                return false;
            char buf[256];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;
            line.append(buf, size_t(n));
        }
        return std::sscanf(line.c_str(), "PORT %d", &port_) == 1 && port_ > 0;
    }

    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

    [[nodiscard]] int Port() const { return port_; }
    // The stand-in's process id while it runs, else -1.
    [[nodiscard]] pid_t Pid() const { return pid_; }
    [[nodiscard]] std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

} // namespace kiln_test
