#pragma once

#include "archive/ArchiveStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hvn {

struct ArchiveHandle;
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
