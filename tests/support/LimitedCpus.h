#pragma once
// The processors a test's thread may use, and a run of some work on a thread of its own that may
// use only some of them: what is sized from the usable cores can be seen at another count while
// the test's own thread keeps its mask.

#include <sched.h>

#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace kiln_test {

// The processors the calling thread may use, lowest first; empty when they cannot be read.
inline std::vector<int> AllowedCpus()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::vector<int> allowed;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0)
        return allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask))
            allowed.push_back(cpu);
    return allowed;
}

// Runs `work` on a new thread limited to the first `count` of `cpus` and waits for it; false,
// without running `work`, when there are fewer than `count` or the mask could not be set.
template <typename Work>
bool RunOnFirstCpus(const std::vector<int>& cpus, size_t count, Work&& work)
{
    if (count == 0 || count > cpus.size())
        return false;
    bool limited = false;
    std::thread thread([&] {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (size_t i = 0; i < count; ++i)
            CPU_SET(cpus[i], &mask);
        limited = sched_setaffinity(0, sizeof mask, &mask) == 0;
        if (limited)
            std::forward<Work>(work)();
    });
    thread.join();
    return limited;
}

} // namespace kiln_test
