#pragma once

#include <array>
#include <cstdint>

namespace hvn {

// A ring of N input events. A write fills the entry at the write index and advances it; when it
// catches the read index, the oldest unread entry is dropped, so at most N - 1 entries are
// unread. Readers consume by advancing the read index. Main thread only.
template<typename Entry, uint32_t N>
class EventRing {
    static_assert(N >= 2, "a ring needs room for one unread entry");

public:
    static constexpr uint32_t kCapacity = N;

    void Write(const Entry& entry)
    {
        m_entries[m_write] = entry;
        m_write = Next(m_write);
        ++m_written;
        if (m_write == m_read)
            m_read = Next(m_read);
    }

    [[nodiscard]] bool Empty() const { return m_read == m_write; }
    [[nodiscard]] uint32_t UnreadCount() const { return (m_write + N - m_read) % N; }

    // The oldest unread entry, or null.
    [[nodiscard]] const Entry* Oldest() const { return Empty() ? nullptr : &m_entries[m_read]; }

    // The entry written last (unread or not), or null while the ring is empty.
    [[nodiscard]] const Entry* Newest() const { return Empty() ? nullptr : &m_entries[m_write == 0 ? N - 1 : m_write - 1]; }
    // The unread entry written `back` writes before the newest (0: the newest), or null when no
    // unread entry is that old.
    [[nodiscard]] const Entry* Recent(uint32_t back) const
    {
        if (back >= UnreadCount())
            return nullptr;
        return &m_entries[(m_write + N - 1 - back) % N];
    }
    // How many entries were ever written, dropped ones and read ones included.
    [[nodiscard]] uint64_t WrittenCount() const { return m_written; }
    // Takes the oldest unread entry; false when there is none.
    [[nodiscard]] bool Read(Entry& entry)
    {
        if (Empty())
            return false;
        entry = m_entries[m_read];
        m_read = Next(m_read);
        return true;
    }

    // Advances the read index by one entry when one is unread.
    void Skip()
    {
        if (!Empty())
            m_read = Next(m_read);
    }

    // Drops every unread entry.
    void Clear() { m_read = m_write; }

    [[nodiscard]] uint32_t ReadIndex() const { return m_read; }
    [[nodiscard]] uint32_t WriteIndex() const { return m_write; }

private:
    static uint32_t Next(uint32_t index) { return index + 1 == N ? 0 : index + 1; }

    std::array<Entry, N> m_entries {};
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    uint64_t m_written = 0;
};

}
