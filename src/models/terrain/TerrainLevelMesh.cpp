#include "models/terrain/TerrainLevelMesh.h"

#include "core/HeapShared.h"
#include "models/terrain/TerrainMesh.h"
#include "models/terrain/TileShapes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace hvn {

namespace {

// Packed positions are offset so that a square of 64 tiles of 512 units fits 16 bits.
constexpr int64_t kPositionOffset = 16383;

template <typename T>
T Saturate(int64_t value)
{
    return T(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Truncates toward zero into the target type, saturating at its ends (NaN gives 0). The cast
// truncates; no libm call on the per-vertex path.
template <typename T>
T SaturateTruncated(double value)
{
    if (value != value)
        return T(0);
    double low = double(std::numeric_limits<T>::min());
    double high = double(std::numeric_limits<T>::max());
    return T(int64_t(value < low ? low : value > high ? high : value));
}

// The exact floor, saturated to the range of int64_t.
int64_t FloorToInt(double value)
{
    if (!(value > -9.0e18))
        return std::numeric_limits<int64_t>::min();
    if (value > 9.0e18)
        return std::numeric_limits<int64_t>::max();
    auto truncated = int64_t(value);
    // Without a branch: the comparison waits on two conversions and would stall a guess.
    return truncated - int64_t(double(truncated) > value);
}

// The floor of a float whose floor fits 31 bits, without leaving single precision: below 2^23
// the truncation converts back exactly, and above it the float is already whole. False for NaN
// and for values out of that range.
bool FloorFits(float value, int32_t& floor)
{
    if (!(value > -2.0e9f && value < 2.0e9f))
        return false;
    const auto truncated = int32_t(value);
    floor = truncated - int32_t(float(truncated) > value);
    return true;
}

uint8_t TintNibbles(const TerrainAttributes& header)
{
    return uint8_t((header.greyAmount & 0xF0) | (header.brightness >> 4));
}

void PutWord(unsigned char* record, size_t index, uint32_t word)
{
    std::memcpy(record + index * sizeof(uint32_t), &word, sizeof(word));
}

// The atlas values a vertex is packed with: its settings slot code and material property bytes.
struct SlotValues {
    uint16_t slot = 0;
    uint8_t attributeA = 0;
    uint8_t attributeB = 0;
};

SlotValues SlotValuesOf(const TerrainAttributes& header)
{
    return {header.materialSlot, header.attributeA, header.attributeB};
}

// The slot map's entries by material id, each id's tree search made once per build: a level's
// vertices name a handful of materials over and over, and a search costs more than the packing.
// Ids below kDirectIds are answered from a table, others from the few last asked.
class SlotResolver {
public:
    explicit SlotResolver(const TextureSlotMap* slotMap) : m_slotMap(slotMap) { m_direct.fill(kUnknown); }

    // The header's values with those of its material's entry, when the map has one.
    SlotValues Resolve(const TerrainAttributes& header)
    {
        SlotValues values = SlotValuesOf(header);
        if (header.textureId == -1 || m_slotMap == nullptr)
            return values;
        const TextureSlotEntry* entry = Find(header.textureId);
        if (entry != nullptr)
            values = {entry->settingsSlot, entry->attributeA, entry->attributeB};
        return values;
    }

private:
    static constexpr size_t kDirectIds = 256;
    static constexpr size_t kRemembered = 8;
    // Marks a direct entry not yet searched for; never dereferenced.
    static inline const TextureSlotEntry* const kUnknown = reinterpret_cast<const TextureSlotEntry*>(uintptr_t(1));

    const TextureSlotEntry* Search(int32_t id) const
    {
        auto found = m_slotMap->find(id);
        return found != m_slotMap->end() ? &found->second : nullptr;
    }

    const TextureSlotEntry* Find(int32_t id)
    {
        if (id >= 0 && size_t(id) < kDirectIds) {
            const TextureSlotEntry*& direct = m_direct[size_t(id)];
            if (direct == kUnknown)
                direct = Search(id);
            return direct;
        }
        for (size_t i = 0; i < m_count; ++i) {
            if (m_ids[i] == id)
                return m_entries[i];
        }
        const TextureSlotEntry* entry = Search(id);
        const size_t slot = m_count < kRemembered ? m_count++ : m_next++ % kRemembered;
        m_ids[slot] = id;
        m_entries[slot] = entry;
        return entry;
    }

    const TextureSlotMap* m_slotMap;
    std::array<const TextureSlotEntry*, kDirectIds> m_direct;
    std::array<int32_t, kRemembered> m_ids {};
    std::array<const TextureSlotEntry*, kRemembered> m_entries {};
    size_t m_count = 0;
    size_t m_next = 0;
};

// Writes a triangle's three packed vertices and positions, in the order C, B, A, at `out` and
// `extras`, and grows the bounds. `slots` are A's, B's and C's atlas values.
void PackTriangleAt(PackedTerrainVertex* out, PackedTerrainPosition* extras, double tile, const TerrainVertex& a,
                    const TerrainVertex& b, const TerrainVertex& c, const std::array<SlotValues, 3>& slots,
                    std::array<float, 4>& boundsMin, std::array<float, 4>& boundsMax)
{
    // Each vertex is nine little-endian words.
    static_assert(std::endian::native == std::endian::little);
    static_assert(sizeof(PackedTerrainVertex) == 9 * sizeof(uint32_t));
    static_assert(sizeof(PackedTerrainPosition) == 2 * sizeof(uint32_t));
    const uint32_t slotsAB = uint32_t(slots[0].slot) | uint32_t(slots[1].slot) << 16;
    const uint32_t slotC = uint32_t(slots[2].slot & 0xFF) | uint32_t(slots[2].slot >> 8) << 16;
    const uint32_t scales = uint32_t(SaturateTruncated<uint8_t>(8.0 * double(a.header.textureScale)))
                            | uint32_t(SaturateTruncated<uint8_t>(8.0 * double(b.header.textureScale))) << 8
                            | uint32_t(SaturateTruncated<uint8_t>(8.0 * double(c.header.textureScale))) << 16;
    const auto combined = uint8_t((slots[0].attributeA | slots[1].attributeA | slots[2].attributeA)
                                  + 2 * slots[0].attributeB + 4 * slots[1].attributeB + 8 * slots[2].attributeB);
    const uint32_t properties = uint32_t(TintNibbles(a.header)) | uint32_t(TintNibbles(b.header)) << 8
                                | uint32_t(TintNibbles(c.header)) << 16 | uint32_t(combined) << 24;

    const auto tileUnits = int64_t(tile);
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    auto* extraBytes = reinterpret_cast<unsigned char*>(extras);
    // The bounds are kept in locals: the byte writes below could alias them.
    std::array<float, 4> lowest = boundsMin;
    std::array<float, 4> highest = boundsMax;
    const TerrainVertex* order[3] = {&c, &b, &a};
    for (int32_t i = 0; i < 3; ++i) {
        const TerrainVertex& v = *order[i];
        int64_t x;
        int64_t y;
        int64_t z;
        int32_t floorX;
        int32_t floorY;
        int32_t floorZ;
        if (FloorFits(v.x, floorX) && FloorFits(v.y, floorY) && FloorFits(v.z, floorZ)) {
            // The tile is a whole number, so the floor of the difference is the difference of
            // the floor.
            x = int64_t(floorX) - tileUnits;
            y = floorY;
            z = int64_t(floorZ) - tileUnits;
        } else {
            x = FloorToInt(double(v.x) - tile);
            y = FloorToInt(double(v.y));
            z = FloorToInt(double(v.z) - tile);
        }
        const auto px = uint16_t(Saturate<int16_t>(x - kPositionOffset));
        const auto py = uint16_t(Saturate<int16_t>(y));
        const auto pz = uint16_t(Saturate<int16_t>(z - kPositionOffset));
        const uint32_t normalFog = uint32_t(uint8_t(SaturateTruncated<int8_t>(double(v.nx) * 127.0)))
                                   | uint32_t(uint8_t(SaturateTruncated<int8_t>(double(v.ny) * 127.0))) << 8
                                   | uint32_t(uint8_t(SaturateTruncated<int8_t>(double(v.nz) * 127.0))) << 16
                                   | uint32_t(uint8_t(SaturateTruncated<int8_t>(double(v.header.tileWeight) * 127.0)))
                                         << 24;
        // Written in the order C, B, A: the first written is C, whose weight is the third byte.
        // Word by word, straight into the arrays: a record gathered on the stack and copied out
        // stalls on its byte stores.
        unsigned char* vertex = bytes + size_t(i) * sizeof(PackedTerrainVertex);
        const uint32_t position = uint32_t(px) | uint32_t(py) << 16;
        const uint32_t positionZ = uint32_t(pz);
        PutWord(vertex, 0, position);
        PutWord(vertex, 1, positionZ);
        PutWord(vertex, 2, slotsAB);
        PutWord(vertex, 3, slotC);
        PutWord(vertex, 4, normalFog);
        PutWord(vertex, 5, scales);
        // The plain colour with its top byte first.
        PutWord(vertex, 6, __builtin_bswap32(v.header.plainColour));
        PutWord(vertex, 7, uint32_t(1) << (8 * (2 - i)));
        PutWord(vertex, 8, properties);
        unsigned char* extra = extraBytes + size_t(i) * sizeof(PackedTerrainPosition);
        PutWord(extra, 0, position);
        PutWord(extra, 1, positionZ);

        const float bound[3] = {float(x), float(y), float(z)};
        for (size_t axis = 0; axis < 3; ++axis) {
            lowest[axis] = std::min(lowest[axis], bound[axis]);
            highest[axis] = std::max(highest[axis], bound[axis]);
        }
    }
    boundsMin = lowest;
    boundsMax = highest;
}

}

TerrainGroupRange& TerrainGroupTable::Range(int32_t groupId)
{
    auto result = FindOrInsert(groupId);
    if (result.inserted)
        result.iterator->value.groupId = groupId;
    return result.iterator->value;
}

void TerrainGroupTable::InsertRange(const TerrainGroupTable& other)
{
    for (auto it = other.begin(); it != other.end(); ++it) {
        auto result = FindOrInsert(it->key);
        if (result.inserted)
            result.iterator->value = it->value;
    }
}

void PackTriangle(TerrainMesh& mesh, const TerrainVertex& a, const TerrainVertex& b, const TerrainVertex& c)
{
    const size_t first = mesh.packedVertices.size();
    mesh.packedVertices.resize(first + 3);
    mesh.vertexExtras.resize(first + 3);
    PackTriangleAt(mesh.packedVertices.data() + first, mesh.vertexExtras.data() + first, double(mesh.tileSize), a, b,
                   c, {SlotValuesOf(a.header), SlotValuesOf(b.header), SlotValuesOf(c.header)}, mesh.boundsMin,
                   mesh.boundsMax);
}

void BuildLevelMesh(TerrainLevelGrids& level, int32_t levelIndex, int32_t gridSize, const TextureSlotMap* slotMap,
                    TerrainLevelMeshData& record)
{
    TerrainMesh mesh;
    mesh.gridSize = gridSize;
    mesh.tileSize = gridSize > 0 ? (64 / gridSize) << 9 : 0;
    mesh.cells = level.cells;
    mesh.levelIndex = levelIndex;
    mesh.textureSlotMap = slotMap;
    mesh.groups.Clear();
    // A record built again lends its arrays' storage, so rebuilding a level allocates nothing.
    mesh.packedVertices = std::move(record.packedVertices);
    mesh.vertexExtras = std::move(record.vertexExtras);
    mesh.packedVertices.clear();
    mesh.vertexExtras.clear();
    size_t room = size_t(std::max(gridSize, 0)) * size_t(std::max(gridSize, 0)) * 12;
    mesh.packedVertices.reserve(room);
    mesh.vertexExtras.reserve(room);

    // Counting pass: every cell in use settles its group.
    (void)mesh.groups.Range(0);
    int32_t largestGroup = 0;
    for (int32_t z = 1; z <= gridSize; ++z) {
        for (int32_t x = 1; x <= gridSize; ++x) {
            TerrainCell* cell = mesh.GetCell(x, z);
            if (cell == nullptr || cell->inUse == 0)
                continue;
            if (cell->group == -1)
                cell->group = 0;
            if (cell->assignedGroup != -1)
                cell->group = cell->assignedGroup;
            // Linked cells that no region took (group 1) are drawn too: the range runs up to
            // the largest group of any cell, not only to the largest region id.
            largestGroup = std::max(largestGroup, cell->group);
            mesh.groups.Range(cell->group).cellCount += 1;
        }
    }

    // Building pass: one contiguous range per group, in increasing id. The heights, shapes and
    // layers stay as they are while the level is built, so every grid point's normal and the
    // records its four tiles offer for it are found once.
    mesh.CacheCornerNormals();
    mesh.CacheCornerOffers();
    SlotResolver slots(slotMap);
    const double tile = double(mesh.tileSize);
    for (int32_t g = 0; g <= largestGroup; ++g) {
        TerrainGroupRange* range = mesh.groups.FindValue(g);
        if (range == nullptr)
            continue;
        range->firstVertex = int32_t(mesh.packedVertices.size());
        for (int32_t z = 1; z <= gridSize; ++z) {
            for (int32_t x = 1; x <= gridSize; ++x) {
                TerrainCell* cell = mesh.GetCell(x, z);
                if (cell == nullptr || cell->inUse == 0 || cell->group != g || cell->shapeProcessor == nullptr)
                    continue;
                const std::vector<TerrainVertex>& triangles = cell->shapeProcessor->Emit(
                    *cell, cell->HasFirstLayer() ? &cell->firstLayer : nullptr,
                    cell->HasSecondLayer() ? &cell->secondLayer : nullptr, x, z, mesh);
                // The cell's vertices are appended at once and packed in place.
                const size_t triangleCount = triangles.size() / 3;
                const size_t first = mesh.packedVertices.size();
                mesh.packedVertices.resize(first + 3 * triangleCount);
                mesh.vertexExtras.resize(first + 3 * triangleCount);
                PackedTerrainVertex* out = mesh.packedVertices.data() + first;
                PackedTerrainPosition* extras = mesh.vertexExtras.data() + first;
                for (size_t i = 0; i < 3 * triangleCount; i += 3) {
                    const TerrainVertex& a = triangles[i];
                    const TerrainVertex& b = triangles[i + 1];
                    const TerrainVertex& c = triangles[i + 2];
                    PackTriangleAt(out + i, extras + i, tile, a, b, c,
                                   {slots.Resolve(a.header), slots.Resolve(b.header), slots.Resolve(c.header)},
                                   mesh.boundsMin, mesh.boundsMax);
                }
                mesh.triangleCount += int32_t(triangleCount);
                range->triangleCount += int32_t(triangleCount);
                if (triangles.size() >= 3) {
                    range->minX = std::min(range->minX, x - 1);
                    range->maxX = std::max(range->maxX, x - 1);
                    range->minZ = std::min(range->minZ, z - 1);
                    range->maxZ = std::max(range->maxZ, z - 1);
                }
            }
        }
    }

    record.heights = level.heights;
    record.tileFlags = level.tileFlags;
    if (levelIndex == 0) {
        record.surfaceHeights = level.surfaceHeights;
        record.secondHeightFlags = level.secondHeightFlags;
    }
    record.boundsMin = mesh.boundsMin;
    record.boundsMax = mesh.boundsMax;
    record.packedVertices = std::move(mesh.packedVertices);
    record.vertexExtras = std::move(mesh.vertexExtras);
    record.gridSize = gridSize;
    record.tileSize = mesh.tileSize;
    record.groups.Clear();
    record.groups.InsertRange(mesh.groups);

    record.firstSlotValue = -1;
    if (slotMap != nullptr) {
        for (const auto& [id, entry] : *slotMap) {
            if (entry.attributeValue != -1) {
                record.firstSlotValue = entry.attributeValue;
                break;
            }
        }
    }

    record.assignedGroups = {};
    auto assigned = [](const TerrainCell& cell) { return cell.inUse != 0 && cell.assignedGroup > 0; };
    bool anyAssigned = false;
    if (level.cells) {
        for (const std::vector<TerrainCell>& row : *level.cells)
            anyAssigned = anyAssigned || std::any_of(row.begin(), row.end(), assigned);
    }
    if (anyAssigned) {
        TerrainByteGrid rows(level.cells->size());
        for (size_t x = 0; x < level.cells->size(); ++x) {
            const std::vector<TerrainCell>& row = (*level.cells)[x];
            rows[x].assign(row.size(), 0);
            for (size_t z = 0; z < row.size(); ++z) {
                if (assigned(row[z]))
                    rows[x][z] = uint8_t(row[z].assignedGroup);
            }
        }
        record.assignedGroups = MakeHeapShared<TerrainByteGrid>(std::move(rows));
    }
}

}
