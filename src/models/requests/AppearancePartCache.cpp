/*
 * Keeps built part handles in a list ordered by recency and finds them through a multimap from key
 * hash to list position. A lookup hashes the key once, walks the entries under that hash and
 * confirms with full equality, so two keys with the same hash cannot be taken for each other. List
 * and index must hold the same entries, so both finding and storing remove single entries through
 * one helper that updates the two together. The index can store list iterators because they
 * survive splicing and the removal of other entries.
 */
#include "models/requests/AppearancePartCache.h"

#include <algorithm>

namespace hvn {

namespace {

bool BytesEqual(const Vector<uint8_t>& a, const Vector<uint8_t>& b)
{
    // The sizes go first because this form of std::equal reads as many bytes from b as a has.
    return a.Size() == b.Size() && std::equal(a.begin(), a.end(), b.begin());
}

// FNV-1a over the words given.
struct KeyHasher {
    uint64_t value = 14695981039346656037ull;
    void Add(uint64_t word)
    {
        for (int b = 0; b < 8; ++b) {
            value ^= (word >> (8 * b)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
    void AddBytes(const Vector<uint8_t>& bytes)
    {
        // The length goes in ahead of the bytes, so a colour row {1} with an empty material row
        // feeds different words than the two swapped.
        Add(bytes.Size());
        for (uint8_t b : bytes) {
            value ^= b;
            value *= 1099511628211ull;
        }
    }
    void AddShorts(const Vector<uint16_t>& shorts)
    {
        Add(shorts.Size());
        for (uint16_t s : shorts)
            Add(s);
    }
};

} // namespace

bool AppearancePartKey::operator==(const AppearancePartKey& other) const
{
    if (kind != other.kind || id != other.id || half != other.half || lighting != other.lighting)
        return false;
    if (!BytesEqual(colourRow, other.colourRow) || !BytesEqual(materialRow, other.materialRow))
        return false;
    // With one side unset, the keys are equal only if both are; past this point both can be
    // dereferenced.
    if (!customisation || !other.customisation)
        return !customisation && !other.customisation;
    return customisation.Get() == other.customisation.Get() || SlotCustomisationEqual(*customisation, *other.customisation);
}

uint64_t AppearancePartKey::Hash() const
{
    KeyHasher h;
    h.Add(uint64_t(kind));
    h.Add(id);
    h.Add(half);
    h.Add(lighting);
    h.AddBytes(colourRow);
    h.AddBytes(materialRow);
    h.Add(customisation ? 1 : 0);
    // The translation is left out: its floats compare equal to a NaN, which no hash can follow.
    if (customisation) {
        for (const SlotCustomisation::Half& side : customisation->halves) {
            for (int32_t modelId : side.modelIds)
                h.Add(uint32_t(modelId));
        }
        h.AddShorts(customisation->recolours);
        h.AddShorts(customisation->retextures);
    }
    return h.value;
}

AppearancePartCache::Entries::iterator AppearancePartCache::Locate(const AppearancePartKey& key, uint64_t hash)
{
    auto [first, last] = m_byHash.equal_range(hash);
    for (auto at = first; at != last; ++at) {
        if (at->second->key == key)
            return at->second;
    }
    return m_entries.end();
}

void AppearancePartCache::Erase(Entries::iterator entry)
{
    auto [first, last] = m_byHash.equal_range(entry->hash);
    for (auto at = first; at != last; ++at) {
        // Compares list positions, not keys. The index entry must go before the list node, whose
        // iterator is invalid once erased.
        if (at->second == entry) {
            m_byHash.erase(at);
            break;
        }
    }
    m_entries.erase(entry);
}

AssetHandle* AppearancePartCache::Find(const AppearancePartKey& key)
{
    const Entries::iterator entry = Locate(key, key.Hash());
    if (entry == m_entries.end())
        return nullptr;
    // Adopts a finished build here, so that every player taking the part later gets the model;
    // a failed one is dropped and the part built again.
    (void)entry->handle.IsReady();
    if (!entry->handle.HoldsAnything()) {
        Erase(entry);
        return nullptr;
    }
    // Splicing relinks the node without moving it, so the index's iterator and the returned
    // pointer stay good.
    m_entries.splice(m_entries.begin(), m_entries, entry);
    return &entry->handle;
}

void AppearancePartCache::Put(AppearancePartKey key, const AssetHandle& handle)
{
    const uint64_t hash = key.Hash();
    const Entries::iterator old = Locate(key, hash);
    // Removing the equal entry before the eviction loop spares the others: with a budget of 2
    // holding A and B, putting A again leaves B in place.
    if (old != m_entries.end())
        Erase(old);
    while (m_entries.size() >= m_budget)
        Erase(std::prev(m_entries.end()));
    m_entries.push_front(Entry {std::move(key), hash, handle});
    m_byHash.emplace(hash, m_entries.begin());
}

void AppearancePartCache::Clear()
{
    m_byHash.clear();
    m_entries.clear();
}

} // namespace hvn
