#include "models/terrain/TerrainTiles.h"

#include "models/terrain/TileShapes.h"

namespace hvn {

namespace {

// A bounded reader over one terrain file; reading past the end sets a sticky error and yields 0.
class TileReader {
public:
    explicit TileReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    [[nodiscard]] bool AtEnd() const { return m_position >= m_bytes.size(); }
    [[nodiscard]] bool HasError() const { return m_error; }

    uint8_t U8()
    {
        if (m_position >= m_bytes.size()) {
            m_error = true;
            return 0;
        }
        return m_bytes[m_position++];
    }
    uint16_t U16()
    {
        uint16_t high = U8();
        return uint16_t((high << 8) | U8());
    }
    // One byte below 0x80, else a big-endian u16 less 0x8000.
    int32_t Smart()
    {
        if (m_position < m_bytes.size() && m_bytes[m_position] < 0x80)
            return U8();
        return int32_t(U16()) - 0x8000;
    }
    void Skip(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            (void)U8();
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_position = 0;
    bool m_error = false;
};

constexpr uint8_t kExtendedBit = 0x10;
// Shape numbers 0..11 times four plus the rotation.
constexpr int32_t kLastShapeByte = kTileShapeCount * 4 - 1;

void DecodeEntry(TileReader& in, TileRecord& tile, TileShapeTable& shapes)
{
    uint8_t f = in.U8();
    tile.height = in.U8();
    tile.extended = f != 0 && (f & kExtendedBit) != 0;
    tile.secondHeight = 0;
    if (f == 0)
        return;
    tile.flags = uint8_t(((f >> 1) & 0x07) | (((f >> 5) & 0x03) << 3));
    if (tile.extended)
        tile.secondHeight = in.U8();
    tile.baseId = in.Smart() - 1;
    if (tile.baseId != -1)
        tile.baseColour = in.U16();
    int32_t layerPlusOne = in.Smart();
    tile.layerId = layerPlusOne - 1;
    if (tile.extended)
        tile.altLayerId = in.Smart() - 1;
    if (layerPlusOne != 0) {
        int32_t shape = in.U8();
        tile.rotation = uint8_t(shape & 3);
        tile.shapeProcessor = shape <= kLastShapeByte ? shapes.Get(shape >> 2) : nullptr;
        if (tile.extended)
            tile.altBaseId = in.Smart() - 1;
    }
}

} // namespace

bool DecodeTerrainTileFile(std::span<const uint8_t> file, TerrainTileGrids& out)
{
    TileShapeTable& shapes = GetTileShapeTable();
    TileReader in(file);
    while (!in.AtEnd()) {
        uint8_t level = in.U8();
        if (level >= kTerrainLevelCount)
            return false;
        TileRecordGrid& grid = out.levels[level];
        grid.resize(kTerrainTileSide);
        for (std::vector<TileRecord>& row : grid) {
            row.resize(kTerrainTileSide);
            for (TileRecord& tile : row)
                DecodeEntry(in, tile, shapes);
            if (in.HasError())
                return false;
        }
    }
    return !in.HasError();
}

bool ScanTerrainTileIds(std::span<const uint8_t> file, TerrainIdSets& bases, TerrainIdSets& layers)
{
    TileReader in(file);
    while (!in.AtEnd()) {
        uint8_t level = in.U8();
        if (level >= kTerrainLevelCount)
            return false;
        for (int32_t i = 0; i < kTerrainTileSide * kTerrainTileSide && !in.HasError(); ++i) {
            uint8_t f = in.U8();
            in.Skip(1);
            if (f == 0)
                continue;
            bool extended = (f & kExtendedBit) != 0;
            if (extended)
                in.Skip(1);
            int32_t base = in.Smart() - 1;
            if (base != -1) {
                bases[level].insert(base);
                in.Skip(2);
            }
            int32_t layer = in.Smart() - 1;
            if (extended) {
                int32_t altLayer = in.Smart() - 1;
                if (altLayer != -1)
                    layers[level].insert(altLayer);
            }
            if (layer != -1) {
                layers[level].insert(layer);
                in.Skip(1);
                if (extended) {
                    int32_t altBase = in.Smart() - 1;
                    if (altBase != -1)
                        bases[level].insert(altBase);
                }
            }
        }
        if (in.HasError())
            return false;
    }
    return true;
}

}
