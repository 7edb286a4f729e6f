#pragma once

#include "core/PooledHashTable.h"
#include "core/SharedPtr.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

// A cache of shared references under 64-bit keys with a recency order and an optional entry
// budget. Every entry costs 1; with a budget, putting a new key when the budget is spent drops
// the least recently used entries first, so the cache never holds more than the budget. A budget
// of 0 means no limit: entries then leave only through Remove, ExpireIdle and Clear.
//
// NodeCount nodes live inside the object (and its bucket array, when the table prime for that
// many nodes fits the room reserved for it); a cache whose budget does not exceed NodeCount
// therefore never allocates per entry. Further nodes come from the program allocator.
//
// The stamp is the cache's own clock: entries record it when they are put or found, and only
// ExpireIdle advances it.
//
// Not synchronised: one thread (the main thread for every cache of the client).
template <typename T, size_t NodeCount>
class LruCache {
public:
    explicit LruCache(int32_t budget) : m_budget(budget), m_remaining(budget), m_map(NodeCount + 1)
    {
        m_anchor.prev = &m_anchor;
        m_anchor.next = &m_anchor;
    }
    LruCache(const LruCache&) = delete;
    LruCache& operator=(const LruCache&) = delete;
    // The map's nodes release their references; the recency links need no clean-up.
    ~LruCache() = default;

    // The entry's value, moved to the most recent end; empty on a miss.
    [[nodiscard]] SharedPtr<T> Find(uint64_t key)
    {
        Entry* entry = m_map.FindValue(key);
        if (entry == nullptr)
            return SharedPtr<T>();
        Unlink(entry);
        entry->stamp = m_stamp;
        LinkNewest(entry);
        return entry->value;
    }

    // The entry's reference, moved to the most recent end and stamped; null on a miss. The
    // pointer stays valid until the next call that puts or drops entries.
    [[nodiscard]] const SharedPtr<T>* FindReference(uint64_t key)
    {
        Entry* entry = m_map.FindValue(key);
        if (entry == nullptr)
            return nullptr;
        Unlink(entry);
        entry->stamp = m_stamp;
        LinkNewest(entry);
        return &entry->value;
    }

    // Stores a copy of value under key as the most recent entry, costing `cost` of the budget
    // (1 for an entry budget; a byte size for a byte budget). A key already present gives its
    // cost back first, so replacing never evicts. Eviction stops once the cache is empty, so one
    // entry dearer than the whole budget is still kept, alone.
    const SharedPtr<T>& Put(const SharedPtr<T>& value, uint64_t key, int32_t cost = 1)
    {
        Remove(key);
        if (m_budget != 0) {
            m_remaining -= cost;
            while (m_remaining < 0 && m_anchor.next != &m_anchor) {
                Entry* oldest = m_anchor.next;
                m_remaining += oldest->cost;
                Unlink(oldest);
                m_map.EraseKey(oldest->keyCopy);
            }
        }
        Entry& entry = m_map.FindOrInsert(key).iterator->value;
        entry.value = value;
        entry.keyCopy = key;
        entry.cost = cost;
        entry.stamp = m_stamp;
        LinkNewest(&entry);
        return entry.value;
    }

    // Drops the entry of the key; a missing key changes nothing.
    void Remove(uint64_t key)
    {
        Entry* entry = m_map.FindValue(key);
        if (entry == nullptr)
            return;
        if (m_budget != 0)
            m_remaining += entry->cost;
        Unlink(entry);
        m_map.EraseKey(key);
    }

    // Drops every entry and restores the whole budget; the stamp is kept.
    void Clear()
    {
        m_map.Clear();
        m_anchor.prev = &m_anchor;
        m_anchor.next = &m_anchor;
        m_remaining = m_budget;
    }

    // Advances the stamp by one, then walks from the least recently used entry and drops the
    // entries at least `age` stamps old that nobody but the cache holds; entries held elsewhere
    // stay where they are. The walk ends at the first entry younger than `age`.
    void ExpireIdle(uint64_t age)
    {
        ++m_stamp;
        Entry* entry = m_anchor.next;
        while (entry != &m_anchor) {
            Entry* next = entry->next;
            if (m_stamp - entry->stamp < age)
                break;
            DropIfUnheld(entry);
            entry = next;
        }
    }

    // Drops every entry that nobody but the cache holds, whatever its age, without advancing
    // the stamp; answers how many went.
    size_t DropUnheld()
    {
        size_t dropped = 0;
        Entry* entry = m_anchor.next;
        while (entry != &m_anchor) {
            Entry* next = entry->next;
            if (DropIfUnheld(entry))
                ++dropped;
            entry = next;
        }
        return dropped;
    }

    [[nodiscard]] size_t Size() const { return m_map.Size(); }
    [[nodiscard]] int32_t Budget() const { return m_budget; }
    [[nodiscard]] int32_t Remaining() const { return m_remaining; }
    [[nodiscard]] uint64_t Stamp() const { return m_stamp; }
    [[nodiscard]] bool Contains(uint64_t key) const { return m_map.FindValue(key) != nullptr; }

    // Calls visit(key, value) from the least to the most recently used entry, without touching
    // the order.
    template <typename Visit>
    void ForEachOldestFirst(Visit&& visit) const
    {
        for (const Entry* entry = m_anchor.next; entry != &m_anchor; entry = entry->next)
            visit(entry->keyCopy, entry->value);
    }

private:
    // The map's value: the reference and the recency links. A node never moves while it is in
    // the map (a rehash only relinks nodes), so the links may point into nodes.
    struct Entry {
        SharedPtr<T> value;
        uint64_t keyCopy = 0;
        int32_t cost = 0;
        uint64_t stamp = 0;
        Entry* prev = nullptr;
        Entry* next = nullptr;
    };

    // The table prime for NodeCount + 1 buckets lies within an eighth above it at every size of
    // the prime table, so this room holds the bucket array without a heap block.
    static constexpr size_t kBucketRoom = NodeCount + NodeCount / 8 + 16;

    // Drops the entry when nobody but the cache holds its value, giving its cost back.
    bool DropIfUnheld(Entry* entry)
    {
        if (entry->value.Block() == nullptr || entry->value.UseCount() != 1)
            return false;
        if (m_budget != 0)
            m_remaining += entry->cost;
        Unlink(entry);
        m_map.EraseKey(entry->keyCopy);
        return true;
    }

    void Unlink(Entry* entry)
    {
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
        entry->prev = nullptr;
        entry->next = nullptr;
    }

    void LinkNewest(Entry* entry)
    {
        entry->prev = m_anchor.prev;
        entry->next = &m_anchor;
        m_anchor.prev->next = entry;
        m_anchor.prev = entry;
    }

    int32_t m_budget;
    int32_t m_remaining;
    PooledHashTable<uint64_t, Entry, NodeCount, kBucketRoom> m_map;
    Entry m_anchor;
    uint64_t m_stamp = 0;
};

} // namespace hvn
