/*
 * Keeps a vector sorted by key so that a lookup is a binary search. Insert tests the caller's hint
 * first and searches only when it does not fit; both ways lead to the same position.
 */
#include "script/SortedKeyVector.h"

#include <algorithm>

namespace hvn {

namespace {

bool KeyBelow(const SortedKeyVector::Element& e, int32_t key) { return e.key < key; }

} // namespace

SortedKeyVector::Element* SortedKeyVector::Insert(size_t hint, const Element& element)
{
    size_t n = m_elements.size();
    size_t position = 0;
    // The hint is right when it is the first place whose key is not below the new one.
    bool hintFits = hint <= n && (hint == 0 || m_elements[hint - 1].key < element.key)
                    && (hint == n || m_elements[hint].key >= element.key);
    // With keys 10, 20, 30 and new key 25, hint 2 fits (20 < 25 <= 30); hint 0 does not, and the
    // search finds 2.
    if (hintFits)
        position = hint;
    else
        position = size_t(std::lower_bound(m_elements.begin(), m_elements.end(), element.key, KeyBelow) - m_elements.begin());
    if (position < n && m_elements[position].key == element.key)
        return &m_elements[position];
    return &*m_elements.insert(m_elements.begin() + std::ptrdiff_t(position), element);
}

const SortedKeyVector::Element* SortedKeyVector::Find(int32_t key) const
{
    auto it = std::lower_bound(m_elements.begin(), m_elements.end(), key, KeyBelow);
    return it != m_elements.end() && it->key == key ? &*it : nullptr;
}

} // namespace hvn
