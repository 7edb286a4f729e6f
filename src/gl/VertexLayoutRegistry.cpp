/*
 * Maps format hashes to borrowed formats in a vector kept sorted by hash, with one entry for each
 * hash. Register, Unregister and Find share one binary search, and InsertAt keeps the order when
 * an entry is added. The instance pointer is atomic, but the entries have no lock.
 */
#include "gl/VertexLayoutRegistry.h"

#include "gl/VertexAttributeSet.h"

#include <algorithm>
#include <atomic>

namespace hvn {

namespace {

std::atomic<VertexLayoutRegistry*> g_registry {nullptr};

// The renderer registers a handful of long-lived formats.
constexpr size_t kInitialRoom = 16;

// Answers the first entry whose hash is not below the wanted one, or the end, so callers must
// still check that the hash matches.
auto LowerBound(const std::vector<VertexLayoutRegistry::Entry>& entries, uint32_t hash)
{
    return std::lower_bound(entries.begin(), entries.end(), hash,
                            [](const VertexLayoutRegistry::Entry& entry, uint32_t wanted) { return entry.hash < wanted; });
}

}

VertexLayoutRegistry* VertexLayoutRegistry::Instance()
{
    return g_registry.load(std::memory_order_acquire);
}

VertexLayoutRegistry& VertexLayoutRegistry::CreateInstance()
{
    if (VertexLayoutRegistry* registry = Instance())
        return *registry;
    auto* registry = new VertexLayoutRegistry();
    registry->m_entries.reserve(kInitialRoom);
    g_registry.store(registry, std::memory_order_release);
    return *registry;
}

void VertexLayoutRegistry::DestroyInstance()
{
    delete g_registry.exchange(nullptr, std::memory_order_acq_rel);
}

void VertexLayoutRegistry::Register(const VertexAttributeSet& format)
{
    uint32_t hash = format.Hash();
    auto it = LowerBound(m_entries, hash);
    size_t position = static_cast<size_t>(it - m_entries.begin());
    // A new entry starts without a format and is filled below, which also fills an existing entry
    // that has none. The position is an index because an insert may invalidate the iterator.
    if (it == m_entries.end() || it->hash != hash)
        position = InsertAt(position, Entry {hash, nullptr});
    Entry& entry = m_entries[position];
    if (!entry.format)
        entry.format = &format;
}

void VertexLayoutRegistry::Unregister(const VertexAttributeSet& format)
{
    // The hash must still be the one registered, so this has to come before the format's Clear,
    // which sets it to 0.
    auto it = LowerBound(m_entries, format.Hash());
    if (it != m_entries.end() && it->hash == format.Hash() && it->format)
        m_entries.erase(it);
}

const VertexAttributeSet* VertexLayoutRegistry::Find(uint32_t hash) const
{
    auto it = LowerBound(m_entries, hash);
    return it != m_entries.end() && it->hash == hash ? it->format : nullptr;
}

size_t VertexLayoutRegistry::InsertAt(size_t hint, const Entry& entry)
{
    size_t count = m_entries.size();
    // Appends when the hash is above every stored one: with 10, 20 and 30 present, 40 with hint 3
    // goes to the end.
    if (hint >= count && (count == 0 || m_entries.back().hash < entry.hash)) {
        m_entries.push_back(entry);
        return count;
    }
    // The hint holds only if the hash lies strictly between its neighbours: 25 with hint 2 fits
    // between 20 and 30. Strict tests keep duplicates out.
    if (hint < count && entry.hash < m_entries[hint].hash && (hint == 0 || m_entries[hint - 1].hash < entry.hash)) {
        m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(hint), entry);
        return hint;
    }
    // A wrong hint or a hash already present ends up here, so a bad hint costs a search but cannot
    // break the order.
    auto it = LowerBound(m_entries, entry.hash);
    if (it != m_entries.end() && it->hash == entry.hash)
        return static_cast<size_t>(it - m_entries.begin());
    return static_cast<size_t>(m_entries.insert(it, entry) - m_entries.begin());
}

}
