#pragma once

// The random sources and the clock record that the process builds before its entry point and
// keeps until it exits: a default-constructed 32-bit Mersenne Twister, the system random device
// opened with the standard library's default token, and the shared clock record of scene and
// model code (the monotonic time read while the statics were built, and a counter that starts
// at 0). Each is built once, by whichever comes first of its first use and the start-up
// initialiser (app/ExitRoutines.cpp), and destroyed once at exit by the runtime; the random
// device closes its file then.
//
// The process-wide 30-bit generator behind `NextRandom` is `Lcg30::Shared` (core/Lcg30.h).
//
// Main thread only: none of them takes a lock.

#include <cstdint>
#include <random>

namespace hvn {

struct SharedClockRecord {
    uint64_t startNanoseconds = 0; // MonotonicNanoseconds() when the record was built
    uint32_t counter = 0;
};

[[nodiscard]] std::mt19937& ProcessTwister();
[[nodiscard]] std::random_device& ProcessRandomDevice();
[[nodiscard]] SharedClockRecord& SharedClock();

} // namespace hvn
