#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// Per-item flag bytes of an object group: which of its items are hidden, highlighted or shown
// by which views. Entries are kept sorted by item id; an entry exists while either of its flag
// bytes is non-zero (the clearing operations remove it when both become 0).
//
// Main thread only.
class ItemFlagMap {
public:
    struct Entry {
        int32_t itemId { 0 };
        uint8_t flags { 0 };
        uint8_t extraFlags { 0 };
    };
    // The two flag bytes of one entry, for the caller to set or test bits in.
    struct FlagBytes {
        uint8_t& flags;
        uint8_t& extraFlags;
    };

    // The flag bytes of the item's entry, inserting {item id, 0, 0} at its sorted place when
    // there is none. The bytes stay valid until the next insertion or removal.
    FlagBytes FindOrInsert(int32_t itemId);
    // The item's entry, or null.
    [[nodiscard]] const Entry* Find(int32_t itemId) const;
    // Clears `bits` of the item's flags when all of them are set (false otherwise, nothing
    // changed), removing an entry left without flags.
    bool ClearFlags(int32_t itemId, uint8_t bits);
    // Clears whichever of `bits` the item's extra flags hold, removing an entry left without flags.
    void ClearExtraFlags(int32_t itemId, uint8_t bits);
    // Replaces the entries (kept sorted by the caller) and reserves room.
    void Reserve(size_t count) { m_entries.reserve(count); }
    void Assign(const std::vector<Entry>& entries) { m_entries = entries; }
    void Clear() { m_entries.clear(); }

    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }

    uint8_t active { 0 };
    uint8_t groupState { 0 };
    uint8_t dirty { 0 };

private:
    std::vector<Entry> m_entries;
};

} // namespace hvn
