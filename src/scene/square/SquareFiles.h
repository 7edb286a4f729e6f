#pragma once

#include "archive/ArchiveStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hvn {

class ArchiveHandle;
class ArchiveStore;

// The per-square files of the map archive: group (square x | square z << 7), file 0 and 1 the
// scenery placements, 7 the point lights, 8 the feature records. Main thread only.
class SquareFileSource {
public:
    static constexpr uint32_t kMapArchive = 5;
    static constexpr uint32_t kPlacementFile0 = 0;
    static constexpr uint32_t kPlacementFile1 = 1;
    static constexpr uint32_t kLightFile = 7;
    static constexpr uint32_t kFeatureFile = 8;

    [[nodiscard]] static uint32_t Group(int32_t squareX, int32_t squareZ)
    {
        return uint32_t(squareX) | uint32_t(squareZ) << 7;
    }

    virtual ~SquareFileSource() = default;
    // Ready with the file's bytes in `out`; Pending while it is being fetched; NotFound.
    [[nodiscard]] virtual ArchiveStatus Fetch(uint32_t group, uint32_t file, std::vector<uint8_t>& out) = 0;
    // Asks for the whole group (or one file of it) without the data; Ready once it is cached.
    [[nodiscard]] virtual ArchiveStatus RequestGroup(uint32_t group) = 0;
    [[nodiscard]] virtual ArchiveStatus RequestFile(uint32_t group, uint32_t file) = 0;
};

// The files through the archive store, with the store's default request options.
class ArchiveSquareFiles final : public SquareFileSource {
public:
    ArchiveSquareFiles(ArchiveStore& store, ArchiveHandle& handle) : m_store(store), m_handle(handle) { }

    [[nodiscard]] ArchiveStatus Fetch(uint32_t group, uint32_t file, std::vector<uint8_t>& out) override;
    [[nodiscard]] ArchiveStatus RequestGroup(uint32_t group) override;
    [[nodiscard]] ArchiveStatus RequestFile(uint32_t group, uint32_t file) override;

private:
    ArchiveStore& m_store;
    ArchiveHandle& m_handle;
};

// How a zone-mapped square takes its tiles from other squares: per level, an 8 x 8 grid of
// zones (8 x 8 tiles each) with a one-zone border, and the squares the zones come from. A cell
// of level -1 takes nothing.
struct ZoneCopyCell {
    int32_t level { -1 };
    int32_t sourceZoneX { 0 };
    int32_t sourceZoneZ { 0 };
    uint8_t rotation { 0 };
    int32_t sourceIndex { 0 };
};

struct ZoneCopyPlan {
    static constexpr int32_t kSide = 10;

    // Row r (x) and column c (z) of the grid including its border, 0..9.
    [[nodiscard]] const ZoneCopyCell& Cell(int32_t level, int32_t row, int32_t column) const
    {
        return cells[size_t(level * kSide * kSide + row * kSide + column)];
    }
    [[nodiscard]] ZoneCopyCell& Cell(int32_t level, int32_t row, int32_t column)
    {
        return cells[size_t(level * kSide * kSide + row * kSide + column)];
    }

    std::vector<std::pair<int32_t, int32_t>> sourceSquares;
    std::array<ZoneCopyCell, size_t(4 * kSide * kSide)> cells {};
};

// The scene's tile flags by level and world tile: -1 where no square is loaded.
class TileFlagLookup {
public:
    static constexpr int32_t kRaisedBit = 0x02;
    static constexpr int32_t kCoveredBit = 0x04;

    virtual ~TileFlagLookup() = default;
    [[nodiscard]] virtual int32_t Flags(int32_t level, int32_t tileX, int32_t tileZ) const = 0;

    [[nodiscard]] bool IsRaised(int32_t tileX, int32_t tileZ) const
    {
        const int32_t flags = Flags(1, tileX, tileZ);
        return flags != -1 && (flags & kRaisedBit) != 0;
    }
};

} // namespace hvn
