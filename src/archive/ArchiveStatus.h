#pragma once

#include <cstdint>

namespace hvn {

// The answer of every archive fetch and lookup. Callers poll again on their next tick when
// they get Pending; NotFound is final for the current indexes.
enum class ArchiveStatus : uint8_t {
    NotFound,
    Pending,
    Ready,
};

} // namespace hvn
