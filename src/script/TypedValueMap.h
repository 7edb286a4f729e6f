#pragma once

#include "core/AnyValue.h"
#include "core/HashTable.h"

#include <cstdint>

namespace hvn {

// Keys of the typed-value map: hashed by the value's own hash function; equal when the base types
// are the same and the values are equal for that type (int32 for int, int64 for long, bytes for
// string, the level and three floats for a coordinate, where two floats are equal unless one is
// less or greater than the other).
struct TypedValueKeyTraits {
    static uint64_t Hash(const TypedValue& key) { return key.value.Hash(); }
    static bool Equal(const TypedValue& a, const TypedValue& b);
};

// A hash map from a typed value to a typed value that starts empty. Main thread only (string
// values belong to the thread that built them).
class TypedValueMap {
public:
    using Table = HashTable<TypedValue, TypedValue, TypedValueKeyTraits>;
    struct Result {
        TypedValue* entry;
        bool inserted;
    };

    // The mapped value of key, inserted empty when the key is new.
    Result FindOrInsert(const TypedValue& key);
    // Null when the key is absent.
    [[nodiscard]] TypedValue* Find(const TypedValue& key) const;
    [[nodiscard]] uint64_t Size() const { return m_table.Size(); }

private:
    Table m_table;
};

} // namespace hvn
