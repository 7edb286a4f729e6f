#pragma once

#include <cstdio>

namespace hvn {

// The life of the client process: SDL, the application, the worker kinds and the thread pool,
// the application's start, the event loop and the teardown. Answers the process exit code:
// 255 when SDL cannot start, the application's code otherwise (0 after a normal close, not 0
// when the start failed).
//
// Main thread only; called once, by main.
[[nodiscard]] int RunClient(int argc, char** argv);

// The accepted command lines, for "kiln --help". Any thread.
void PrintUsage(FILE* out);

// Where the process entry lies, recorded first thing, for error reports and call stacks.
[[nodiscard]] const void* EntryAddress();

// The threads the process has now, as /proc/self/task lists them. Any thread.
[[nodiscard]] size_t CountProcessThreads();

} // namespace hvn
