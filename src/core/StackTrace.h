#pragma once

#include <cstdint>

namespace hvn {

// Records the return addresses of the calling thread's active frames, innermost first, into
// values[0 .. max - 1]. The first `skip` frames (this function and the caller's own helpers) are
// dropped. Answers how many addresses are left after the skip; entries from there up to max are
// zeroed. A result of 0 or less means no frames (it is negative when skip exceeds the depth, and
// then nothing is zeroed).
//
// Any thread may call it at any time. It allocates nothing, so the allocator may call it from
// inside an allocation. It walks the stack with the compiler's unwind tables, so it needs no frame
// pointers.
int32_t CaptureStackTrace(int32_t skip, int32_t max, uint64_t* values);

}
