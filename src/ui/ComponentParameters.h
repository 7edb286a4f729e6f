#pragma once

#include "core/String.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// The keyed integer and text parameters an interface record gives a component, sorted by their
// 24-bit key with one value per key. Unlike definition parameters, a later value for a key
// replaces the earlier one, which is how records and scripts overwrite a parameter.
//
// Main thread only.
class ComponentParameters {
public:
    struct Value {
        int32_t key = 0;
        bool isText = false;
        int32_t number = 0;
        String text;
    };

    void SetNumber(int32_t key, int32_t number);
    void SetText(int32_t key, String&& text);
    // Drops the key's value; nothing when it has none.
    void Remove(int32_t key);
    // Null when the key has no value.
    [[nodiscard]] const Value* Find(int32_t key) const;
    [[nodiscard]] size_t Size() const { return m_values.Size(); }

private:
    Value& Slot(int32_t key);

    Vector<Value> m_values;
};

} // namespace hvn
