#pragma once

#include <cstdint>

namespace hvn {

// The calling thread's Linux thread id, read with gettid once per thread and then served from
// thread-local storage, so the per-operation thread test costs no system call. Any thread.
[[nodiscard]] uint64_t CurrentThreadId();

}
