/*
 * Keeps the flag bytes in one vector searched by binary search, so every operation here depends on
 * the order by item id, including that of entries handed in through Assign. Insertions and
 * removals shift later entries, which is what ends the life of earlier references and pointers.
 */
#include "scene/ItemFlagMap.h"

#include <algorithm>

namespace hvn {

namespace {

bool IdBelow(const ItemFlagMap::Entry& entry, int32_t itemId)
{
    return entry.itemId < itemId;
}

} // namespace

ItemFlagMap::FlagBytes ItemFlagMap::FindOrInsert(int32_t itemId)
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), itemId, IdBelow);
    if (at == m_entries.end() || at->itemId != itemId)
        at = m_entries.insert(at, Entry { itemId, 0, 0 });
    return { at->flags, at->extraFlags };
}

const ItemFlagMap::Entry* ItemFlagMap::Find(int32_t itemId) const
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), itemId, IdBelow);
    return at != m_entries.end() && at->itemId == itemId ? &*at : nullptr;
}

bool ItemFlagMap::ClearFlags(int32_t itemId, uint8_t bits)
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), itemId, IdBelow);
    // All of `bits` must be set: with flags 0x01, clearing 0x03 fails and changes nothing, whereas
    // ClearExtraFlags on an extra byte of 0x01 would clear it and erase an otherwise empty entry.
    if (at == m_entries.end() || at->itemId != itemId || (at->flags & bits) != bits)
        return false;
    at->flags = uint8_t(at->flags & ~bits);
    if (at->flags == 0 && at->extraFlags == 0)
        m_entries.erase(at);
    return true;
}

void ItemFlagMap::ClearExtraFlags(int32_t itemId, uint8_t bits)
{
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), itemId, IdBelow);
    if (at == m_entries.end() || at->itemId != itemId || (at->extraFlags & bits) == 0)
        return;
    at->extraFlags = uint8_t(at->extraFlags & ~bits);
    if (at->flags == 0 && at->extraFlags == 0)
        m_entries.erase(at);
}

} // namespace hvn
