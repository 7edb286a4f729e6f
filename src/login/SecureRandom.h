#pragma once

#include <cstdint>

namespace hvn {

// A 32-bit value for login seeds and random fields: the next output of the calling thread's own
// ISAAC generator, which is seeded on the thread's first call from the kernel's random source
// (a word the kernel does not deliver is drawn from std::random_device instead). Any thread.
[[nodiscard]] uint32_t SecureRandomInt();

} // namespace hvn
