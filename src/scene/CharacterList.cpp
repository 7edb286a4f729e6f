/*
 * Keeps a plain list of unowned character pointers, searched and pruned by address.
 */
#include "scene/CharacterList.h"

#include <algorithm>

namespace hvn {

CharacterList& CharacterList::Global()
{
    static CharacterList list;
    return list;
}

size_t CharacterList::RemoveAll(const Character* character)
{
    const auto kept = std::remove(m_entries.begin(), m_entries.end(), character);
    // Counted before the erase, which shortens the list and invalidates the iterator.
    const auto removed = static_cast<size_t>(m_entries.end() - kept);
    m_entries.erase(kept, m_entries.end());
    return removed;
}

bool CharacterList::Contains(const Character* character) const
{
    return std::find(m_entries.begin(), m_entries.end(), character) != m_entries.end();
}

} // namespace hvn
