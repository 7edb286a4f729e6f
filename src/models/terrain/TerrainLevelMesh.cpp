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

#include <emmintrin.h>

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

// Beyond this every double is whole; it leaves room for the offsets subtracted afterwards.
constexpr double kFloorLimit = 9007199254740992.0;

// The exact floor, saturated to +-2^53; NaN counts as the low end.
int64_t FloorToInt(double value)
{
    if (!(value > -kFloorLimit))
        return -int64_t(kFloorLimit);
    if (value > kFloorLimit)
        return int64_t(kFloorLimit);
    auto truncated = int64_t(value);
    // Without a branch: the comparison waits on two conversions and would stall a guess.
    return truncated - int64_t(double(truncated) > value);
}

// A vertex's packed position words (x and y, then z and the pad) and its position before the
// 16-bit offset, the bounds' values, as floats in lanes 0..2. Fast when the floors of x, y and z
// fit 31 bits (every vertex of a square does): below 2^23 the truncation converts back exactly,
// and above it the float is already whole, so the floor is the truncation less one where that
// lies above the value; 16-bit saturation is the saturating pack. False for NaN and for values
// out of that range.
bool PackPositionFast(const TerrainVertex& v, __m128i tileOffsets, uint64_t& position, __m128& bound)
{
    const __m128 value = _mm_setr_ps(v.x, v.y, v.z, 0.0f);
    const __m128 fits = _mm_and_ps(_mm_cmpgt_ps(value, _mm_set1_ps(-2.0e9f)), _mm_cmplt_ps(value, _mm_set1_ps(2.0e9f)));
    if ((_mm_movemask_ps(fits) & 7) != 7)
        return false;
    const __m128i truncated = _mm_cvttps_epi32(value);
    const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), value));
    // The tile is a whole number, so the floor of the difference is the difference of the floor.
    const __m128i unoffset = _mm_sub_epi32(_mm_add_epi32(truncated, above), tileOffsets);
    const __m128i offset =
        _mm_sub_epi32(unoffset, _mm_setr_epi32(int32_t(kPositionOffset), 0, int32_t(kPositionOffset), 0));
    position = uint64_t(_mm_cvtsi128_si64(_mm_packs_epi32(offset, offset)));
    bound = _mm_cvtepi32_ps(unoffset);
    return true;
}

// The same for any vertex, with exact floors in double precision.
void PackPosition(const TerrainVertex& v, double tile, uint64_t& position, __m128& bound)
{
    const int64_t x = FloorToInt(double(v.x) - tile);
    const int64_t y = FloorToInt(double(v.y));
    const int64_t z = FloorToInt(double(v.z) - tile);
    position = uint64_t(uint16_t(Saturate<int16_t>(x - kPositionOffset)))
               | uint64_t(uint16_t(Saturate<int16_t>(y))) << 16
               | uint64_t(uint16_t(Saturate<int16_t>(z - kPositionOffset))) << 32;
    bound = _mm_setr_ps(float(x), float(y), float(z), 0.0f);
}

// The normal and the tile weight times 127, truncated toward zero into four signed bytes,
// saturating (NaN gives 0). The products are formed in double precision: a float product could
// round up to the next whole number and truncate one higher.
uint32_t PackNormalFog(const TerrainVertex& v)
{
    const __m128 values = _mm_setr_ps(v.nx, v.ny, v.nz, v.header.tileWeight);
    const __m128d scale = _mm_set1_pd(127.0);
    const __m128d low = _mm_set1_pd(-128.0);
    const __m128d high = _mm_set1_pd(127.0);
    auto convert = [&](__m128d pair) {
        // The limits go first: a NaN lane passes both and is then cleared.
        pair = _mm_min_pd(high, _mm_max_pd(low, _mm_mul_pd(pair, scale)));
        return _mm_cvttpd_epi32(_mm_and_pd(pair, _mm_cmpord_pd(pair, pair)));
    };
    const __m128i words =
        _mm_unpacklo_epi64(convert(_mm_cvtps_pd(values)), convert(_mm_cvtps_pd(_mm_movehl_ps(values, values))));
    const __m128i shorts = _mm_packs_epi32(words, words);
    return uint32_t(_mm_cvtsi128_si32(_mm_packs_epi16(shorts, shorts)));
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

    const auto tileUnits = int32_t(tile);
    const __m128i tileOffsets = _mm_setr_epi32(tileUnits, 0, tileUnits, 0);
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    auto* extraBytes = reinterpret_cast<unsigned char*>(extras);
    // The bounds are kept in registers: the byte writes below could alias them.
    __m128 lowest = _mm_loadu_ps(boundsMin.data());
    __m128 highest = _mm_loadu_ps(boundsMax.data());
    const TerrainVertex* order[3] = {&c, &b, &a};
    for (int32_t i = 0; i < 3; ++i) {
        const TerrainVertex& v = *order[i];
        uint64_t position;
        __m128 bound;
        if (!PackPositionFast(v, tileOffsets, position, bound))
            PackPosition(v, tile, position, bound);
        // Written in the order C, B, A: the first written is C, whose weight is the third byte.
        // Word by word, straight into the arrays: a record gathered on the stack and copied out
        // stalls on its byte stores.
        unsigned char* vertex = bytes + size_t(i) * sizeof(PackedTerrainVertex);
        std::memcpy(vertex, &position, sizeof(position));
        PutWord(vertex, 2, slotsAB);
        PutWord(vertex, 3, slotC);
        PutWord(vertex, 4, PackNormalFog(v));
        PutWord(vertex, 5, scales);
        // The plain colour with its top byte first.
        PutWord(vertex, 6, __builtin_bswap32(v.header.plainColour));
        PutWord(vertex, 7, uint32_t(1) << (8 * (2 - i)));
        PutWord(vertex, 8, properties);
        std::memcpy(extraBytes + size_t(i) * sizeof(PackedTerrainPosition), &position, sizeof(position));

        lowest = _mm_min_ps(lowest, bound);
        highest = _mm_max_ps(highest, bound);
    }
    // Lanes 0..2 only: the fourth values stay as they are.
    std::array<float, 4> low;
    std::array<float, 4> high;
    _mm_storeu_ps(low.data(), lowest);
    _mm_storeu_ps(high.data(), highest);
    for (size_t axis = 0; axis < 3; ++axis) {
        boundsMin[axis] = low[axis];
        boundsMax[axis] = high[axis];
    }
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
