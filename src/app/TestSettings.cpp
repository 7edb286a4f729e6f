#include "app/TestSettings.h"

#include <cerrno>
#include <cstdlib>

namespace hvn {

namespace {

int64_t ReadPositive(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0)
        return 0;
    return value;
}

} // namespace

TestSettings TestSettings::Read()
{
    return {ReadPositive("KILN_TEST_LAUNCHER_WAIT_MS"), ReadPositive("KILN_TEST_CLOSE_AFTER_MS"),
            ReadPositive("KILN_TEST_LIST_STARTUP_STEPS"), ReadPositive("KILN_TEST_REPORT_EXIT_THREADS")};
}

} // namespace hvn
