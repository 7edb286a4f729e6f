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
    return double(truncated) > value ? truncated - 1 : truncated;
}

uint8_t TintNibbles(const TerrainAttributes& header)
{
    return uint8_t((header.greyAmount & 0xF0) | (header.brightness >> 4));
}

void PutWord(unsigned char* record, size_t index, uint32_t word)
{
    std::memcpy(record + index * sizeof(uint32_t), &word, sizeof(word));
}

// The slot map's entries by material id, remembering the last few ids asked: a level's vertices
// name a handful of materials over and over, and each tree search costs more than the packing.
class SlotResolver {
public:
    explicit SlotResolver(const TextureSlotMap* slotMap) : m_slotMap(slotMap) {}

    void Resolve(TerrainAttributes& header)
    {
        if (header.textureId == -1 || m_slotMap == nullptr)
            return;
        const TextureSlotEntry* entry = Find(header.textureId);
        if (entry == nullptr)
            return;
        header.materialSlot = entry->settingsSlot;
        header.attributeA = entry->attributeA;
        header.attributeB = entry->attributeB;
    }

private:
    static constexpr size_t kRemembered = 8;

    const TextureSlotEntry* Find(int32_t id)
    {
        for (size_t i = 0; i < m_count; ++i) {
            if (m_ids[i] == id)
                return m_entries[i];
        }
        auto found = m_slotMap->find(id);
        const TextureSlotEntry* entry = found != m_slotMap->end() ? &found->second : nullptr;
        const size_t slot = m_count < kRemembered ? m_count++ : m_next++ % kRemembered;
        m_ids[slot] = id;
        m_entries[slot] = entry;
        return entry;
    }

    const TextureSlotMap* m_slotMap;
    std::array<int32_t, kRemembered> m_ids {};
    std::array<const TextureSlotEntry*, kRemembered> m_entries {};
    size_t m_count = 0;
    size_t m_next = 0;
};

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
    // Each vertex is nine little-endian words.
    static_assert(std::endian::native == std::endian::little);
    static_assert(sizeof(PackedTerrainVertex) == 9 * sizeof(uint32_t));
    static_assert(sizeof(PackedTerrainPosition) == 2 * sizeof(uint32_t));
    const double tile = double(mesh.tileSize);
    const uint32_t slotsAB = uint32_t(a.header.materialSlot) | uint32_t(b.header.materialSlot) << 16;
    const uint32_t slotC = uint32_t(c.header.materialSlot & 0xFF) | uint32_t(c.header.materialSlot >> 8) << 16;
    const uint32_t scales = uint32_t(SaturateTruncated<uint8_t>(8.0 * double(a.header.textureScale)))
                            | uint32_t(SaturateTruncated<uint8_t>(8.0 * double(b.header.textureScale))) << 8
                            | uint32_t(SaturateTruncated<uint8_t>(8.0 * double(c.header.textureScale))) << 16;
    const auto combined = uint8_t((a.header.attributeA | b.header.attributeA | c.header.attributeA)
                                  + 2 * a.header.attributeB + 4 * b.header.attributeB + 8 * c.header.attributeB);
    const uint32_t properties = uint32_t(TintNibbles(a.header)) | uint32_t(TintNibbles(b.header)) << 8
                                | uint32_t(TintNibbles(c.header)) << 16 | uint32_t(combined) << 24;

    const size_t first = mesh.packedVertices.size();
    mesh.packedVertices.resize(first + 3);
    mesh.vertexExtras.resize(first + 3);
    auto* out = reinterpret_cast<unsigned char*>(mesh.packedVertices.data() + first);
    auto* extras = reinterpret_cast<unsigned char*>(mesh.vertexExtras.data() + first);

    // The bounds are kept in locals: the byte writes below could alias them.
    std::array<float, 4> boundsMin = mesh.boundsMin;
    std::array<float, 4> boundsMax = mesh.boundsMax;
    const TerrainVertex* order[3] = {&c, &b, &a};
    for (int32_t i = 0; i < 3; ++i) {
        const TerrainVertex& v = *order[i];
        const int64_t x = FloorToInt(double(v.x) - tile);
        const int64_t y = FloorToInt(double(v.y));
        const int64_t z = FloorToInt(double(v.z) - tile);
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
        unsigned char* vertex = out + size_t(i) * sizeof(PackedTerrainVertex);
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
        unsigned char* extra = extras + size_t(i) * sizeof(PackedTerrainPosition);
        PutWord(extra, 0, position);
        PutWord(extra, 1, positionZ);

        const float bound[3] = {float(x), float(y), float(z)};
        for (size_t axis = 0; axis < 3; ++axis) {
            boundsMin[axis] = std::min(boundsMin[axis], bound[axis]);
            boundsMax[axis] = std::max(boundsMax[axis], bound[axis]);
        }
    }
    mesh.boundsMin = boundsMin;
    mesh.boundsMax = boundsMax;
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
                for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
                    TerrainVertex a = triangles[i];
                    TerrainVertex b = triangles[i + 1];
                    TerrainVertex c = triangles[i + 2];
                    slots.Resolve(a.header);
                    slots.Resolve(b.header);
                    slots.Resolve(c.header);
                    PackTriangle(mesh, a, b, c);
                    mesh.triangleCount += 1;
                    range->triangleCount += 1;
                }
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
