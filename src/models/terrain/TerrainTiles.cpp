/*
 * Reads terrain files made of level sections: a level byte, then kTerrainTileSide *
 * kTerrainTileSide entries of varying length. DecodeTerrainTileFile fills a record for every tile,
 * while TerrainTileScan only collects base and layer ids and can stop and resume between entries.
 * Entries carry no length, so DecodeEntry and ScanEntry have to consume exactly the same bytes,
 * and a format change has to be made in both.
 */
#include "models/terrain/TerrainTiles.h"

#include "models/terrain/TileShapes.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace hvn {

namespace {

// A bounded reader over one terrain file; reading past the end sets a sticky error and yields 0.
class TileReader {
public:
    explicit TileReader(std::span<const uint8_t> bytes, size_t position = 0) : m_bytes(bytes), m_position(position) {}

    [[nodiscard]] bool AtEnd() const { return m_position >= m_bytes.size(); }
    [[nodiscard]] size_t Position() const { return m_position; }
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
        // 0x05 reads as 5, and 0x81 0x23 as 0x8123 - 0x8000 = 291. At the end of the file the
        // two-byte path runs, which sets the error and gives -0x8000.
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

// An entry whose first byte is 0 ends after the height and leaves most of the record as it was.
// Ids are stored plus one, so a stored 0 becomes -1, meaning none.
void DecodeEntry(TileReader& in, TileRecord& tile, TileShapeTable& shapes)
{
    uint8_t f = in.U8();
    tile.height = in.U8();
    tile.extended = f != 0 && (f & kExtendedBit) != 0;
    tile.secondHeight = 0;
    if (f == 0)
        return;
    // Packs bits 1..3 and 5..6 into bits 0..4, leaving out the extended bit between them. For f =
    // 0x36 the parts are 3 and 1 << 3, so flags is 11.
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
        // A byte of 14 is shape 3 with rotation 2. A byte above kLastShapeByte gives a null
        // processor, and reading goes on.
        tile.shapeProcessor = shape <= kLastShapeByte ? shapes.Get(shape >> 2) : nullptr;
        if (tile.extended)
            tile.altBaseId = in.Smart() - 1;
    }
}

} // namespace

// An empty file succeeds and changes nothing. On false, `out` may hold what was decoded before the
// failure. A level that occurs twice is decoded over the same records.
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

namespace {

// A file names the same few definitions thousands of times: a bit per possible id (a smart value
// is below 0x8000) tells a repeat far more cheaply than a set lookup, so each id of a level and
// kind reaches its set once per scan.
constexpr size_t kIdWords = 0x8000 / 64;
// The longest entry: flags, height, second height, base (two bytes), colour, layer (two),
// alternative layer (two), shape, alternative base (two).
constexpr size_t kLongestEntry = 14;

// Reads an entry that lies wholly inside the file, without a bound check per byte.
struct InsideReader {
    const uint8_t* at;

    uint8_t U8() { return *at++; }
    int32_t Smart()
    {
        if (at[0] < 0x80)
            return *at++;
        int32_t value = ((int32_t(at[0]) << 8) | at[1]) - 0x8000;
        at += 2;
        return value;
    }
    void Skip(size_t count) { at += count; }
};

// Ids outside the table go straight to the set; a read past the end can produce one, -0x8000 - 1.
// The others have one bit each: id 130 is bit 2 of word 2 in its slot.
struct IdAdder {
    uint64_t* seen;

    void operator()(std::set<int32_t>& ids, size_t slot, int32_t id) const
    {
        if (id < 0 || id >= 0x8000) {
            ids.insert(id);
            return;
        }
        uint64_t& word = seen[slot * kIdWords + size_t(id) / 64];
        const uint64_t bit = uint64_t(1) << (uint32_t(id) % 64);
        if ((word & bit) != 0)
            return;
        word |= bit;
        ids.insert(id);
    }
};

template <typename Reader>
void ScanEntry(Reader& in, const IdAdder& add, uint8_t level, std::set<int32_t>& bases, std::set<int32_t>& layers)
{
    // Bases use the first kTerrainLevelCount slots and layers the next as many, which is what
    // Start sizes m_seen for.
    const size_t baseSlot = level;
    const size_t layerSlot = kTerrainLevelCount + level;
    uint8_t f = in.U8();
    in.Skip(1);
    if (f == 0)
        return;
    bool extended = (f & kExtendedBit) != 0;
    if (extended)
        in.Skip(1);
    int32_t base = in.Smart() - 1;
    if (base != -1) {
        add(bases, baseSlot, base);
        in.Skip(2);
    }
    int32_t layer = in.Smart() - 1;
    if (extended) {
        int32_t altLayer = in.Smart() - 1;
        if (altLayer != -1)
            add(layers, layerSlot, altLayer);
    }
    if (layer != -1) {
        add(layers, layerSlot, layer);
        in.Skip(1);
        if (extended) {
            int32_t altBase = in.Smart() - 1;
            if (altBase != -1)
                add(bases, baseSlot, altBase);
        }
    }
}

} // namespace

void TerrainTileScan::Start(std::span<const uint8_t> file)
{
    m_file = file;
    m_position = 0;
    m_level = 0;
    m_entriesLeft = 0;
    m_progress = Progress::More;
    m_seen.assign(size_t(2 * kTerrainLevelCount) * kIdWords, 0);
}

// `entries` is a budget, lowered by the entries read. The seen bits persist between calls, so a
// scan has to be given the same id sets until it ends: an id met earlier is not inserted again.
TerrainTileScan::Progress TerrainTileScan::Run(size_t& entries, TerrainIdSets& bases, TerrainIdSets& layers)
{
    auto end = [this](Progress progress) {
        m_progress = progress;
        std::vector<uint64_t>().swap(m_seen);
        return progress;
    };
    // Once ended, the bit table is gone, so later calls repeat the stored result without touching
    // it.
    if (m_progress != Progress::More)
        return m_progress;
    const IdAdder add {m_seen.data()};
    const uint8_t* data = m_file.data();
    const size_t size = m_file.size();
    for (;;) {
        if (m_entriesLeft == 0) {
            // Tested before the budget, so a scan that ends just as the budget runs out reports
            // Done and not More.
            if (m_position >= size)
                return end(Progress::Done);
            if (entries == 0)
                return Progress::More;
            uint8_t level = data[m_position++];
            if (level >= kTerrainLevelCount)
                return end(Progress::Malformed);
            m_level = level;
            m_entriesLeft = kTerrainTileSide * kTerrainTileSide;
        }
        if (entries == 0)
            return Progress::More;
        std::set<int32_t>& levelBases = bases[m_level];
        std::set<int32_t>& levelLayers = layers[m_level];
        const int32_t count = int32_t(std::min<size_t>(entries, size_t(m_entriesLeft)));
        for (int32_t i = 0; i < count; ++i) {
            // With this many bytes left an entry cannot cross the end, so the unchecked reader
            // will do. Only entries close to the end need TileReader and its error test.
            if (size - m_position >= kLongestEntry) {
                InsideReader in {data + m_position};
                ScanEntry(in, add, m_level, levelBases, levelLayers);
                m_position = size_t(in.at - data);
                continue;
            }
            TileReader in(m_file, m_position);
            ScanEntry(in, add, m_level, levelBases, levelLayers);
            if (in.HasError())
                return end(Progress::Malformed);
            m_position = in.Position();
        }
        entries -= size_t(count);
        m_entriesLeft -= count;
    }
}

// The budget exceeds the entry count of any file, so one Run finishes. Ids found before a
// malformed part stay in the sets.
bool ScanTerrainTileIds(std::span<const uint8_t> file, TerrainIdSets& bases, TerrainIdSets& layers)
{
    TerrainTileScan scan(file);
    size_t entries = SIZE_MAX;
    return scan.Run(entries, bases, layers) == TerrainTileScan::Progress::Done;
}

}
