#pragma once

// Which instance number this process has when several clients run for one user. The number is
// the offset 0..15 of the byte this process holds a POSIX record lock on in "instance.lock"; the
// lock ends with the process. Instance 0 is the primary instance.
//
// Process-wide state without a lock: main thread only (start-up).

#include <cstdint>

namespace hvn {

class InstanceLock {
public:
    static constexpr int32_t kMaxInstances = 16;

    // Switches locking off before anything asks for the number; the number is then 0.
    static void Disable();
    // Determines the number; it stays -1 when all sixteen bytes are held by other processes, the
    // lock file cannot be opened, or there is no user folder (HOME unset).
    static void Acquire();
    // The number, acquiring it first whenever it is still -1.
    [[nodiscard]] static int32_t InstanceNumber();
};

} // namespace hvn
