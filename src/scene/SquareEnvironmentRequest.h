#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <array>
#include <cstdint>
#include <functional>

namespace hvn {

struct ArchiveHandle;
class ArchiveStore;
class EnvironmentRecord;
class ZoneSourceMap;

// The environment record of each of a square's own 8 x 8 zones on levels 0..3: entry [l][r][c]
// belongs to row r + 1 and cell c + 1 of the square's zone source map.
class ZoneEnvironmentGrid {
public:
    std::array<std::array<std::array<SharedPtr<EnvironmentRecord>, 8>, 8>, 4> levels;
};

// The environment file of square (x, z) (archive 5, group x | z << 7, file 6): the default
// record when the square has none, empty while the file is on its way, else a decoded record.
[[nodiscard]] SharedPtr<EnvironmentRecord> FetchEnvironmentRecord(ArchiveStore& store, ArchiveHandle& archive,
                                                                  int32_t squareX, int32_t squareZ);

// Gathers the environment records a map square needs: its own square's record, or, for a square
// assembled zone by zone, the record of every source square arranged by zone. Polled by the
// map-square update until Ready.
//
// Main thread only.
class SquareEnvironmentRequest {
public:
    static constexpr uint32_t kArchive = 5;
    static constexpr uint32_t kFile = 6;
    // Asks for one square's record: the record, or empty while it is pending.
    using Fetcher = std::function<SharedPtr<EnvironmentRecord>(int32_t squareX, int32_t squareZ)>;

    SquareEnvironmentRequest(int32_t x, int32_t z, SharedPtr<ZoneSourceMap> map);

    // A new request from the pool of 48 (the heap beyond).
    [[nodiscard]] static SharedPtr<SquareEnvironmentRequest> Create(int32_t x, int32_t z, SharedPtr<ZoneSourceMap> map);

    // Ready once the result for the square's kind is filled, else Pending (never NotFound).
    [[nodiscard]] ArchiveStatus Load(ArchiveStore& store, ArchiveHandle& archive);
    // The same with another source of records. Every source square is asked on each call, so
    // all files are requested together; the grid is filled only once all are present.
    [[nodiscard]] ArchiveStatus Load(const Fetcher& fetch);

    int32_t squareX;
    int32_t squareZ;
    SharedPtr<ZoneSourceMap> zoneMap;
    SharedPtr<EnvironmentRecord> record;
    SharedPtr<ZoneEnvironmentGrid> zoneGrid;
};

} // namespace hvn
