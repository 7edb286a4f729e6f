#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"

#include <cstdint>
#include <utility>

namespace hvn {

// Entries {id, reference} kept sorted by ascending id with unique ids.
//
// Not synchronised: its owner's thread.
template <typename T>
class IdSortedVector {
public:
    struct Entry {
        int32_t id = 0;
        SharedRef<T> value;
    };

    // The value of the id's entry, inserted empty at its place when the id is new. The pointer is
    // valid until the next insertion.
    SharedRef<T>* Insert(int32_t id)
    {
        size_t at = LowerBound(id);
        if (at < m_entries.Size() && m_entries.Data()[at].id == id)
            return &m_entries.Data()[at].value;
        m_entries.EmplaceBack();
        Entry* data = m_entries.Data();
        for (size_t i = m_entries.Size() - 1; i > at; --i)
            std::swap(data[i], data[i - 1]);
        data[at].id = id;
        return &data[at].value;
    }

    // Null when the id has no entry.
    [[nodiscard]] const SharedRef<T>* Find(int32_t id) const
    {
        size_t at = LowerBound(id);
        return at < m_entries.Size() && m_entries.Data()[at].id == id ? &m_entries.Data()[at].value : nullptr;
    }

    void Reserve(size_t n) { m_entries.Reserve(n); }
    void Swap(IdSortedVector& other) { std::swap(m_entries, other.m_entries); }
    [[nodiscard]] size_t Size() const { return m_entries.Size(); }
    [[nodiscard]] const Entry& At(size_t i) const { return m_entries.Data()[i]; }

private:
    [[nodiscard]] size_t LowerBound(int32_t id) const
    {
        size_t low = 0;
        size_t high = m_entries.Size();
        while (low < high) {
            size_t middle = low + (high - low) / 2;
            if (m_entries.Data()[middle].id < id)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    Vector<Entry> m_entries;
};

} // namespace hvn
