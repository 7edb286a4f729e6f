#pragma once
// How often a thread of this process, found by its kernel name, has gone to sleep: tests that
// must show a thread was not woken compare the count before and after.

#include <dirent.h>

#include <fstream>
#include <string>

namespace kiln_test {

// The times the thread of that kernel name has gone to sleep so far; -1 when there is none.
inline long VoluntarySwitchesOf(const std::string& threadName)
{
    long switches = -1;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != threadName)
            continue;
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches = std::stol(line.substr(line.find(':') + 1));
        }
    }
    if (tasks)
        closedir(tasks);
    return switches;
}

} // namespace kiln_test
