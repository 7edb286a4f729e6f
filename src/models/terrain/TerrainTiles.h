#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace hvn {

class TileShapeProcessor;

// Tiles per side of a square's terrain file, the square's 64 tiles plus one on every side.
constexpr int32_t kTerrainTileSide = 66;
constexpr int32_t kTerrainLevelCount = 4;

// One decoded tile entry of a terrain file.
struct TileRecord {
    // Bits 1-3 of the entry's flags in bits 0-2, bits 5-6 in bits 3-4.
    uint8_t flags = 0;
    // The tile has a second height (a water surface) and an alternative layer.
    bool extended = false;
    uint8_t height = 0;
    uint8_t secondHeight = 0;
    int32_t baseId = -1;
    // 16-bit HSL colour of the base; read only when the tile has a base.
    uint16_t baseColour = 0;
    int32_t layerId = -1;
    uint8_t rotation = 0;
    int32_t altBaseId = -1;
    int32_t altLayerId = -1;
    // The decoding thread's processor of the tile's shape; null without a layer or for a shape
    // number past the table.
    TileShapeProcessor* shapeProcessor = nullptr;
};

// 66 rows of 66 records; empty when no block of the file names the level.
using TileRecordGrid = std::vector<std::vector<TileRecord>>;

// The decoded form of one terrain file: one grid per level.
struct TerrainTileGrids {
    std::array<TileRecordGrid, kTerrainLevelCount> levels;
};

// Ids per level, in ascending order.
using TerrainIdSets = std::array<std::set<int32_t>, kTerrainLevelCount>;

// Decodes a terrain file into `out`. A level named twice overwrites the first block's records
// field by field. False, with `out` holding what was read, when a level byte is above 3 or the
// file ends inside a block, an entry or a smart value. Any thread; the shape processors stored
// are the calling thread's.
[[nodiscard]] bool DecodeTerrainTileFile(std::span<const uint8_t> file, TerrainTileGrids& out);

// Reads a terrain file with the same grammar and adds the base ids and layer ids it names to the
// sets of each block's level; absent ids add nothing. False when the file is malformed (as
// above). Any thread.
[[nodiscard]] bool ScanTerrainTileIds(std::span<const uint8_t> file, TerrainIdSets& bases, TerrainIdSets& layers);

// The same scan cut into parts: each Run reads at most a given number of tile entries and stops
// there, and the next Run goes on from that entry, so that a main thread can spread one file's
// scan over several frames. The ids read so far are in the sets after every Run; the whole scan
// adds exactly what ScanTerrainTileIds adds. The file's bytes must outlive the scan. One thread
// at a time.
class TerrainTileScan {
public:
    enum class Progress : uint8_t {
        More,      // entries are left: Run again
        Done,      // the file was well formed and is read to its end
        Malformed, // the file is rejected (as ScanTerrainTileIds's false); final
    };

    TerrainTileScan() = default;
    explicit TerrainTileScan(std::span<const uint8_t> file) { Start(file); }

    // Begins the scan of `file`, dropping any scan in progress.
    void Start(std::span<const uint8_t> file);
    // Reads up to `entries` tile entries, takes the ones read off `entries` and adds their ids
    // to the sets of their block's level.
    [[nodiscard]] Progress Run(size_t& entries, TerrainIdSets& bases, TerrainIdSets& layers);
    [[nodiscard]] Progress State() const { return m_progress; }

private:
    std::span<const uint8_t> m_file;
    size_t m_position = 0;
    // The level of the block being read and its entries not read yet.
    uint8_t m_level = 0;
    int32_t m_entriesLeft = 0;
    Progress m_progress = Progress::Done;
    // A bit per possible id of each level and kind, kept only while the scan runs.
    std::vector<uint64_t> m_seen;
};

}
