#pragma once

// A child program with pipes on its standard input and output, for tests that need several
// processes at once. Lines are read with a time-out so a stuck child fails the test.

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hvn::test {

class ChildProcess {
public:
    // Starts the program with the arguments; environment entries "NAME=value" are set and
    // entries "-NAME" are removed in the child.
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        int in[2];
        int out[2];
        // Close-on-exec keeps the parent's ends out of other children, so closing them ends the input.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            for (const std::string& entry : environment) {
                if (entry[0] == '-')
                    unsetenv(entry.c_str() + 1);
                else
                    putenv(const_cast<char*>(entry.c_str()));
            }
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }

    ~ChildProcess() { Finish(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output without its LF; empty after a minute or at the end.
    std::string ReadLine()
    {
        std::string line;
        for (;;) {
            size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd p { m_stdout, POLLIN, 0 };
            if (poll(&p, 1, 60000) <= 0)
                return {};
            char chunk[256];
            ssize_t n = read(m_stdout, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Closes the child's input (ending a "hold") and answers its exit status.
    int Finish()
    {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        if (m_stdout >= 0) {
            close(m_stdout);
            m_stdout = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_status = -1;
    std::string m_buffer;
};

} // namespace hvn::test
