/*
 * Reads the standard library's steady clock, which never runs backwards; the coarser units are
 * rounded down, so 1999 nanoseconds give 1 microsecond.
 */
#include "core/Clock.h"

#include <chrono>

namespace hvn {

uint64_t MonotonicNanoseconds()
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

uint64_t MonotonicMicroseconds()
{
    return MonotonicNanoseconds() / 1000u;
}

uint64_t MonotonicMilliseconds()
{
    return MonotonicNanoseconds() / 1000000u;
}

} // namespace hvn
