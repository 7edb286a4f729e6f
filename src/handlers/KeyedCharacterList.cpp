/*
 * Keeps one entry per key in a sorted vector and finds it by binary search. Set and Remove share
 * LowerBound; Find repeats the search because LowerBound is not const.
 */
#include "handlers/KeyedCharacterList.h"

#include <algorithm>

namespace hvn {

std::vector<KeyedCharacterList::Entry>::iterator KeyedCharacterList::LowerBound(int32_t key)
{
    return std::lower_bound(m_entries.begin(), m_entries.end(), key,
                            [](const Entry& e, int32_t k) { return e.key < k; });
}

void KeyedCharacterList::Set(int32_t key, std::shared_ptr<const void> character)
{
    // On a miss the iterator is the insertion point: with keys 2 and 7, key 5 goes before 7.
    auto it = LowerBound(key);
    if (it != m_entries.end() && it->key == key)
        it->character = std::move(character);
    else
        m_entries.insert(it, Entry {key, std::move(character)});
}

bool KeyedCharacterList::Remove(int32_t key)
{
    auto it = LowerBound(key);
    if (it == m_entries.end() || it->key != key)
        return false;
    m_entries.erase(it);
    return true;
}

// The pointer refers into the vector, so do not keep it across Set or Remove.
const KeyedCharacterList::Entry* KeyedCharacterList::Find(int32_t key) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry& e, int32_t k) { return e.key < k; });
    return it != m_entries.end() && it->key == key ? &*it : nullptr;
}

} // namespace hvn
