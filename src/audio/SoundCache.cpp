/*
 * Keeps sounds in a hash table whose entries are also linked into a ring through m_anchor, oldest
 * at next and newest at prev. Find and Admit put an entry at the newest end, and Admit evicts from
 * the oldest. The links point straight at the table's entries, so an entry must keep its address
 * while linked.
 */
#include "audio/SoundCache.h"

#include "audio/Sound.h"

namespace hvn {

SoundCache::SoundCache(uint32_t budget)
    : m_budget(budget)
    , m_remaining(budget)
    , m_map(kInlineEntries + 1)
{
    m_anchor.prev = &m_anchor;
    m_anchor.next = &m_anchor;
}

SoundCache::~SoundCache() = default;

std::shared_ptr<Sound> SoundCache::Find(SoundKey key)
{
    Entry* entry = m_map.FindValue(key);
    if (!entry)
        return nullptr;
    Unlink(entry);
    LinkNewest(entry);
    return entry->sound;
}

bool SoundCache::Admit(SoundKey key, const std::shared_ptr<Sound>& sound, uint32_t size)
{
    // Runs before the size check, so a sound refused as too large also loses its older entry.
    Remove(key);
    if (m_budget != 0) {
        if (size > m_budget)
            return false;
        // The balance is signed and may dip below zero: with 30 left, a size of 50 gives -20, and
        // evictions bring it back to 0 or more.
        m_remaining -= size;
        while (m_remaining < 0 && m_anchor.next != &m_anchor)
            Remove(m_anchor.next->key);
    }
    Entry& entry = m_map.FindOrInsert(key).iterator->value;
    entry.sound = sound;
    entry.key = key;
    entry.size = size;
    LinkNewest(&entry);
    return true;
}

void SoundCache::Remove(SoundKey key)
{
    Entry* entry = m_map.FindValue(key);
    if (!entry)
        return;
    if (m_budget != 0)
        m_remaining += entry->size;
    // Unlinked first, as erasing ends the entry's life. The key is a copy, so it survives even
    // when it was read from this entry.
    Unlink(entry);
    m_map.EraseKey(key);
}

void SoundCache::Clear()
{
    m_map.Clear();
    m_anchor.prev = &m_anchor;
    m_anchor.next = &m_anchor;
    m_remaining = m_budget;
}

uint32_t SoundCache::ChargedSize(SoundKey key) const
{
    const Entry* entry = m_map.FindValue(key);
    return entry ? entry->size : 0;
}

bool SoundCache::OldestKey(SoundKey& key) const
{
    if (m_anchor.next == &m_anchor)
        return false;
    key = m_anchor.next->key;
    return true;
}

void SoundCache::Unlink(Entry* entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->prev = nullptr;
    entry->next = nullptr;
}

void SoundCache::LinkNewest(Entry* entry)
{
    entry->prev = m_anchor.prev;
    entry->next = &m_anchor;
    m_anchor.prev->next = entry;
    m_anchor.prev = entry;
}

} // namespace hvn
