#pragma once
// The one monotonic time source of the process. Every interval, deadline and rate is measured
// against it, so that tests and tools can reason about a single clock.

#include <cstdint>

namespace hvn {

// Monotonic time since an unspecified start, which stays fixed for the life of the process.
// Any thread.
[[nodiscard]] uint64_t MonotonicNanoseconds();
[[nodiscard]] uint64_t MonotonicMicroseconds();
[[nodiscard]] uint64_t MonotonicMilliseconds();

} // namespace hvn
