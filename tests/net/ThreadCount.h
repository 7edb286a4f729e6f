#pragma once
// The number of threads of this process, from /proc/self/status, and a bounded wait for it.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace kiln_test {

inline int ThreadCount()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// The thread count to return to after a test's workers end. One thread is started and joined
// first, so that threads a runtime starts along with the first thread (ThreadSanitizer's
// background thread) are already counted.
inline int BaselineThreadCount()
{
    std::thread([] {}).join();
    return ThreadCount();
}

// Waits up to about ten seconds until the process has at most n threads.
inline bool WaitForThreadsAtMost(int n)
{
    for (int i = 0; i < 1000; ++i) {
        if (ThreadCount() <= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ThreadCount() <= n;
}

} // namespace kiln_test
