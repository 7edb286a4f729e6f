#pragma once

#include "archive/ArchiveLimits.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class MasterIndexKey;

struct MasterIndexEntry {
    int32_t crc { 0 };
    int32_t version { 0 };
    std::array<uint8_t, 64> digest {};
    uint32_t groupIdCount { 0 };
    uint32_t archiveSize { 0 };
};

enum class MasterIndexResult : uint8_t {
    Ok,
    Truncated,        // shorter than its header, its entries or its own length field says
    NotStored,        // the container type byte is not 0 (the file is always stored)
    TooManyEntries,   // more archives than the store's tables hold
    BadCheckValue,    // the decrypted block is not exactly 65 bytes
    DigestMismatch,   // the block does not carry the digest of the entries
    BigNumberError,   // the big-number library failed (memory)
};

// The root of all archive data: for every archive the CRC-32, version and Whirlpool digest its
// index file must have, how many group ids it spans and its size. Protected by an RSA-signed
// Whirlpool digest; a table that fails its check holds no entries and is never installed.
// Main thread only.
class MasterIndex {
public:
    int32_t LastArchiveId() const { return m_lastArchiveId; }
    uint32_t EntryCount() const { return uint32_t(m_entries.size()); }
    // Null for an archive the table does not list.
    const MasterIndexEntry* Entry(uint32_t archive) const
    {
        return archive < m_entries.size() ? &m_entries[archive] : nullptr;
    }
    // True once a table passed its check (an empty table can pass).
    bool IsVerified() const { return m_verified; }

private:
    friend MasterIndexResult DecodeMasterIndex(MasterIndex&, const MasterIndexKey&, std::span<const uint8_t>);

    int32_t m_lastArchiveId { -1 };
    std::vector<MasterIndexEntry> m_entries;
    bool m_verified { false };
};

// Decodes and checks a master index file (a stored container: type byte, length L, count n,
// n entries of 80 bytes, then the signature block). `out` holds entries only when the check
// passed. Every read is bounded by `data`.
[[nodiscard]] MasterIndexResult DecodeMasterIndex(MasterIndex& out, const MasterIndexKey& key,
                                                  std::span<const uint8_t> data);

// Decodes `data` and, only when it passes, makes it the installed table; on any failure the
// installed table stays as it was.
[[nodiscard]] MasterIndexResult ReplaceMasterIndex(MasterIndex& installed, const MasterIndexKey& key,
                                                   std::span<const uint8_t> data);

const char* MasterIndexResultName(MasterIndexResult result);

} // namespace hvn
