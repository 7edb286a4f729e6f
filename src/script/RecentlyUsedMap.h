#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

namespace hvn {

// A map that keeps at most `capacity` entries (0: no bound) and drops the least recently used
// first. Finding an entry makes it the most recently used. Main thread only.
template <typename Key, typename Value>
class RecentlyUsedMap {
public:
    explicit RecentlyUsedMap(uint32_t capacity)
        : m_capacity(capacity)
    {
    }

    // The value of key, now the most recently used; null when it is not there.
    [[nodiscard]] Value* Find(const Key& key)
    {
        auto found = m_byKey.find(key);
        if (found == m_byKey.end())
            return nullptr;
        m_nodes.splice(m_nodes.begin(), m_nodes, found->second);
        return &found->second->second;
    }

    // Inserts (or replaces) key as the most recently used entry, after dropping the least
    // recently used ones that would exceed the capacity.
    void Insert(const Key& key, Value value)
    {
        if (auto found = m_byKey.find(key); found != m_byKey.end()) {
            m_nodes.erase(found->second);
            m_byKey.erase(found);
        }
        if (m_capacity != 0) {
            while (m_nodes.size() >= m_capacity) {
                m_byKey.erase(m_nodes.back().first);
                m_nodes.pop_back();
            }
        }
        m_nodes.emplace_front(key, std::move(value));
        m_byKey[key] = m_nodes.begin();
    }

    [[nodiscard]] size_t Size() const { return m_nodes.size(); }

private:
    uint32_t m_capacity;
    // Most recently used at the front.
    std::list<std::pair<Key, Value>> m_nodes;
    std::unordered_map<Key, typename std::list<std::pair<Key, Value>>::iterator> m_byKey;
};

} // namespace hvn
