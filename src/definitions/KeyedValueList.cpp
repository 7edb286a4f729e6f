/*
 * Keeps a vector of parameters ordered by key, so that Insert and Find can both locate a key with
 * the same binary search.
 */
#include "definitions/KeyedValueList.h"

#include <utility>

namespace hvn {

size_t KeyedValueList::LowerBound(int32_t key) const
{
    size_t low = 0;
    size_t high = m_values.Size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (m_values.Data()[middle].key < key)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool KeyedValueList::Insert(KeyedValue&& value)
{
    size_t at = LowerBound(value.key);
    if (at < m_values.Size() && m_values.Data()[at].key == value.key)
        return false;
    m_values.EmplaceBack(std::move(value));
    // Rotate the new last element down to its place.
    KeyedValue* data = m_values.Data();
    // With keys 2, 5, 9 and a new 4, at is 1 and two swaps carry 4 from index 3 to index 1, while
    // 5 and 9 keep their order.
    for (size_t i = m_values.Size() - 1; i > at; --i)
        std::swap(data[i], data[i - 1]);
    return true;
}

const KeyedValue* KeyedValueList::Find(int32_t key) const
{
    size_t at = LowerBound(key);
    if (at < m_values.Size() && m_values.Data()[at].key == key)
        return &m_values.Data()[at];
    return nullptr;
}

} // namespace hvn
