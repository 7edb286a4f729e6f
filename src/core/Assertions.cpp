#include "core/Assertions.h"

#include "core/ReportHook.h"

#include <cstdio>
#include <cstdlib>

namespace hvn {

void AssertionFailed(const char* expression, const char* file, int line)
{
    Report(nullptr, file, line, "Assertion failed: %s", expression);
    std::fflush(stderr);
    std::abort();
}

} // namespace hvn
