#pragma once

#include "audio/SoundKey.h"
#include "core/PooledHashTable.h"

#include <cstdint>
#include <memory>

namespace hvn {

class Sound;

// The finished sounds by key, least recently used first, charged by size against a byte budget.
// Admitting a sound evicts the least recently used entries until it fits. A sound larger than the
// whole budget is not cached at all (its voices keep it alive while they play it) and evicts
// nothing: emptying the cache for a sound that cannot stay would only lose the others.
//
// 128 entries and their buckets live inside the object; only larger caches allocate. Main thread.
class SoundCache {
public:
    static constexpr uint32_t kDefaultBudget = 41943040;
    static constexpr size_t kInlineEntries = 128;

    // A budget of 0 switches the accounting (and so eviction) off.
    explicit SoundCache(uint32_t budget = kDefaultBudget);
    ~SoundCache();
    SoundCache(const SoundCache&) = delete;
    SoundCache& operator=(const SoundCache&) = delete;

    // The cached sound, moved to the most recently used end; empty on a miss.
    [[nodiscard]] std::shared_ptr<Sound> Find(SoundKey key);
    // Admits the sound under its key, charged `size` bytes, as the most recently used entry; an
    // entry of the same key goes first. False when the sound is larger than the whole budget (it
    // is then not cached).
    bool Admit(SoundKey key, const std::shared_ptr<Sound>& sound, uint32_t size);
    // Drops every entry and restores the budget.
    void Clear();

    // Calls visit(sound) from the least to the most recently used entry. The visit must not
    // change the cache.
    template <typename Visit>
    void ForEachOldestFirst(Visit&& visit) const
    {
        for (const Entry* entry = m_anchor.next; entry != &m_anchor; entry = entry->next)
            visit(entry->sound);
    }

    [[nodiscard]] size_t Size() const { return size_t(m_map.Size()); }
    [[nodiscard]] bool Contains(SoundKey key) const { return m_map.FindValue(key) != nullptr; }
    [[nodiscard]] uint32_t Budget() const { return m_budget; }
    [[nodiscard]] int64_t Remaining() const { return m_remaining; }
    // The size charged for an entry; 0 when absent.
    [[nodiscard]] uint32_t ChargedSize(SoundKey key) const;
    // The key of the least recently used entry; false when empty.
    [[nodiscard]] bool OldestKey(SoundKey& key) const;

private:
    struct Entry {
        std::shared_ptr<Sound> sound;
        SoundKey key = 0;
        uint32_t size = 0;
        Entry* prev = nullptr;
        Entry* next = nullptr;
    };

    void Remove(SoundKey key);
    void Unlink(Entry* entry);
    void LinkNewest(Entry* entry);

    static constexpr size_t kBucketRoom = kInlineEntries + kInlineEntries / 8 + 16;

    uint32_t m_budget;
    int64_t m_remaining;
    PooledHashTable<uint64_t, Entry, kInlineEntries, kBucketRoom> m_map;
    Entry m_anchor;
};

} // namespace hvn
