#pragma once

#include "core/AnyValue.h"
#include "core/HashTable.h"
#include "definitions/TypedValueKey.h"

#include <cstdint>

namespace hvn {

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
