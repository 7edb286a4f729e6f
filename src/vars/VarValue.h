#pragma once

#include "core/AnyValue.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;
class String;

// The wire forms and helpers of the four variable base types (the core's kVarBaseTypeInt, Long,
// String and Coord descriptors, compared by identity).
//
// Any thread; string values are built and released on one thread (see AnyValue).

enum class VarKind : int32_t { Int = 0, Long = 1, String = 2, Coord = 3, None = -1 };

// The kind of a base-type descriptor; None for null or a descriptor that is not one of the four.
[[nodiscard]] VarKind KindOf(const VarBaseType* baseType);

[[nodiscard]] TypedValue MakeIntValue(int32_t v);
[[nodiscard]] TypedValue MakeLongValue(int64_t v);
[[nodiscard]] TypedValue MakeStringValue(const String& v);
[[nodiscard]] TypedValue MakeCoordValue(const AnyCoord& v);

// The value as the kind's type; only meaningful for the matching kind.
[[nodiscard]] inline int32_t IntOf(const TypedValue& t) { return int32_t(t.value.AsU32()); }
[[nodiscard]] inline int64_t LongOf(const TypedValue& t) { return int64_t(t.value.AsU64()); }

// Copies base type and value; the old value is destroyed after the new one is in place.
void AssignValue(TypedValue& target, const TypedValue& source);

// Same base type and, for int, long and string, the same value or bytes; for a coordinate the
// same level and components. Two empty cells are equal.
[[nodiscard]] bool ValuesEqual(const TypedValue& a, const TypedValue& b);

// Reads one value of the base type at the position and replaces out by it. Int: 4 bytes, long:
// 8 bytes (big-endian), string: Windows-1252 text up to a NUL (converted to UTF-8), coordinate:
// a level byte and three 32-bit integers. A short buffer or a string without its NUL sets the
// buffer's error flag and leaves out unchanged.
void ReadVarValue(const VarBaseType& baseType, TypedValue& out, PacketBuffer& in);
// Appends the value in its base type's write form. A string is written with a leading 0 byte
// that the read form does not consume; a coordinate's components are truncated toward zero. A
// full buffer (or an empty cell) sets the buffer's error flag.
void WriteVarValue(const TypedValue& value, PacketBuffer& out);

} // namespace hvn
