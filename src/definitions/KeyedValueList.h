#pragma once

#include "core/AnyValue.h"
#include "core/String.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// One parameter of a definition: a 24-bit key and a string or 32-bit integer value.
struct KeyedValue {
    int32_t key = 0;
    bool isString = false;
    int32_t number = 0;
    String text;
};

// The parameters of a definition, sorted by key with unique keys: the first value given for a
// key stays. Filled while the definition is decoded, read-only afterwards.
class KeyedValueList {
public:
    // False (and nothing changed) when the key is already present.
    bool Insert(KeyedValue&& value);
    // Null when the key is absent.
    [[nodiscard]] const KeyedValue* Find(int32_t key) const;
    void Reserve(size_t n) { m_values.Reserve(n); }

    [[nodiscard]] size_t Size() const { return m_values.Size(); }
    [[nodiscard]] const KeyedValue& At(size_t i) const { return m_values.Data()[i]; }

private:
    // The first position whose key is not below the key.
    [[nodiscard]] size_t LowerBound(int32_t key) const;

    Vector<KeyedValue> m_values;
};

} // namespace hvn
