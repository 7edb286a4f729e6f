#pragma once

#include "core/AnyValue.h"

#include <cstdint>

namespace hvn {

// Typed values as hash keys: hashed by the value's own hash function; equal when the base types
// are the same and the values are equal for that type (int32 for int, int64 for long, bytes for
// string, the level and three floats for a coordinate, where two floats are equal unless one is
// less or greater than the other). Any thread; the values are only read.
struct TypedValueKeyTraits {
    static uint64_t Hash(const TypedValue& key) { return key.value.Hash(); }
    static bool Equal(const TypedValue& a, const TypedValue& b);
};

} // namespace hvn
