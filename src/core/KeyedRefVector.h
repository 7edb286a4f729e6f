#pragma once

#include "core/SharedPtr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hvn {

// Shared references under unique 64-bit keys, kept sorted by key (unsigned order) and found by
// binary search. Full storage grows to twice its entries (room for one when empty), so the
// capacities run 1, 2, 4, 8 unless a caller reserved more.
//
// Not synchronised: one thread.
template <typename T>
class KeyedRefVector {
public:
    struct Entry {
        uint64_t key = 0;
        SharedPtr<T> reference;
    };

    // Takes the reference over. A key already present keeps its entry, the offered reference is
    // released, and the answer is (its position, false); otherwise the entry goes to its sorted
    // place and the answer is (that position, true).
    std::pair<size_t, bool> Insert(uint64_t key, SharedPtr<T> reference)
    {
        const size_t at = LowerBound(key);
        if (at < m_entries.size() && m_entries[at].key == key) {
            reference.Reset();
            return {at, false};
        }
        if (m_entries.size() == m_entries.capacity())
            m_entries.reserve(m_entries.empty() ? 1 : 2 * m_entries.size());
        m_entries.insert(m_entries.begin() + std::ptrdiff_t(at), Entry {key, std::move(reference)});
        return {at, true};
    }

    // The position of the key's entry, or Size() when absent.
    [[nodiscard]] size_t Find(uint64_t key) const
    {
        const size_t at = LowerBound(key);
        return at < m_entries.size() && m_entries[at].key == key ? at : m_entries.size();
    }

    // Removes the entry at the position (the ones behind it move down, order kept).
    void EraseAt(size_t position) { m_entries.erase(m_entries.begin() + std::ptrdiff_t(position)); }
    // Releases every reference; the storage stays.
    void Clear() { m_entries.clear(); }
    void Reserve(size_t n) { m_entries.reserve(n); }

    [[nodiscard]] size_t Size() const { return m_entries.size(); }
    [[nodiscard]] bool IsEmpty() const { return m_entries.empty(); }
    [[nodiscard]] size_t Capacity() const { return m_entries.capacity(); }
    [[nodiscard]] Entry& operator[](size_t i) { return m_entries[i]; }
    [[nodiscard]] const Entry& operator[](size_t i) const { return m_entries[i]; }

private:
    [[nodiscard]] size_t LowerBound(uint64_t key) const
    {
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                   [](const Entry& entry, uint64_t k) { return entry.key < k; });
        return size_t(it - m_entries.begin());
    }

    std::vector<Entry> m_entries;
};

} // namespace hvn
