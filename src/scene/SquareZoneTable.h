#pragma once

#include "archive/ArchiveStatus.h"
#include "core/LruCache.h"
#include "core/SharedPtr.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

struct ArchiveHandle;
class ArchiveStore;

// The zone value of each of the 64 zones (8 x 8 tiles) of a map square, at index
// zoneX * 8 + zoneZ, and the single value of a square whose file has fewer than two runs (-1
// otherwise). Immutable once decoded.
struct SquareZoneTable {
    std::array<int32_t, 64> values {};
    int32_t uniform { -1 };

    // Decodes the square's run file: runs of a 24-bit value and an 8-bit length, the last one
    // running to entry 64 when its length byte is missing. Runs past entry 63 are cut, a trailing
    // piece shorter than a value is ignored, and entries the file does not reach stay 0.
    [[nodiscard]] static SquareZoneTable Decode(const uint8_t* bytes, size_t size);
};

// The zone tables of the squares recently asked for, in a cache of recently used entries; the
// tables come from archive 23, group 3, file x | z << 7.
//
// Main thread only.
class SquareZoneTableCache {
public:
    static constexpr int32_t kBudget = 64;
    static constexpr uint32_t kArchive = 23;
    static constexpr uint32_t kGroup = 3;

    SquareZoneTableCache(ArchiveStore* store, ArchiveHandle* archive) : m_store(store), m_archive(archive) {}

    // Ready with the table, Pending while the file is on its way, NotFound when the square has
    // no file (nothing cached).
    [[nodiscard]] ArchiveStatus Get(SharedPtr<SquareZoneTable>& out, int32_t squareX, int32_t squareZ);

    LruCache<SquareZoneTable, size_t(kBudget)> entries { kBudget };

private:
    ArchiveStore* m_store;
    ArchiveHandle* m_archive;
};

} // namespace hvn
