#include "core/Assertions.h"

#include "core/ReportHook.h"

#include <cstdio>
#include <cstdlib>

namespace hvn {

void AssertionFailed(const char* expression, const char* file, int line)
{
    // The text rather than a format, so the default hook writes "file(line): Assertion failed: ..."
    // on one line; the stack buffer keeps a failing check from needing the heap.
    char text[512];
    std::snprintf(text, sizeof text, "Assertion failed: %s", expression);
    Report(text, file, line, nullptr);
    std::fflush(stderr);
    std::abort();
}

} // namespace hvn
