/*
 * Remembers the words sent to each location in a vector sorted by location. Set walks a value in
 * groups of up to four words, fetches an entry through Find at each 16-word boundary, and stores
 * only the groups that differ. Clear forgets them all, so the next value set counts as changed.
 */
#include "gl/UniformCache.h"

#include <algorithm>
#include <cstring>

namespace hvn {

UniformCache::Entry& UniformCache::Find(int32_t location)
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), location,
                               [](const Entry& entry, int32_t wanted) { return entry.location < wanted; });
    if (it != m_entries.end() && it->location == location)
        return *it;
    Entry fresh;
    fresh.location = location;
    // Inserting at the lower bound keeps the order the search needs; it can move other entries, so
    // references from earlier calls become invalid.
    return *m_entries.insert(it, fresh);
}

bool UniformCache::Set(int32_t location, int32_t count, const void* data)
{
    if (count <= 0)
        return false;
    std::unique_lock<std::mutex> lock;
    if (m_threadSafe)
        lock = std::unique_lock(m_mutex);
    const auto* words = static_cast<const uint8_t*>(data);
    bool changed = false;
    Entry* entry = nullptr;
    for (int32_t w = 0; w < count; w += 4) {
        if (w % kEntryWords == 0)
            entry = &Find(location + w / kEntryWords);
        int32_t slot = w % kEntryWords;
        int32_t group = std::min(4, count - w);
        // With a count of 6 the second group has slot 4 and 2 words, which gives the mask 0x30.
        auto mask = static_cast<uint16_t>(((1u << group) - 1u) << slot);
        size_t bytes = size_t(group) * 4;
        if ((entry->sentWords & mask) != mask || std::memcmp(&entry->words[size_t(slot)], words + size_t(w) * 4, bytes) != 0) {
            std::memcpy(&entry->words[size_t(slot)], words + size_t(w) * 4, bytes);
            entry->sentWords = static_cast<uint16_t>(entry->sentWords | mask);
            changed = true;
        }
    }
    return changed;
}

void UniformCache::Clear()
{
    std::unique_lock<std::mutex> lock;
    if (m_threadSafe)
        lock = std::unique_lock(m_mutex);
    m_entries.clear();
}

}
