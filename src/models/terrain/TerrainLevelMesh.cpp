#include "models/terrain/TerrainLevelMesh.h"

#include "core/HeapShared.h"
#include "models/terrain/TerrainMesh.h"
#include "models/terrain/TileShapes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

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

// `chosen` when `take`, else `other`, by a conditional move rather than a branch: the callers
// choose among values that differ from record to record, where a guessed branch is often wrong,
// and the compilers keep such a choice as a branch (or spend several instructions on a mask).
template <typename T>
[[gnu::always_inline]] inline T Choose(bool take, T chosen, T other)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "a conditional move takes a 32- or 64-bit register");
    T result = other;
    asm("test %1, %1\n\tcmovne %2, %0" : "+r"(result) : "r"(take), "r"(chosen) : "cc");
    return result;
}

// `first` and `second` become `chosenFirst` and `chosenSecond` when `take` is not 0, by one test
// and two conditional moves: as Choose, for two values chosen on the same condition.
template <typename T, typename U>
[[gnu::always_inline]] inline void ChooseBoth(uint32_t take, T& first, T chosenFirst, U& second, U chosenSecond)
{
    static_assert((sizeof(T) == 4 || sizeof(T) == 8) && (sizeof(U) == 4 || sizeof(U) == 8),
                  "a conditional move takes a 32- or 64-bit register");
    asm("test %2, %2\n\tcmovne %3, %0\n\tcmovne %4, %1"
        : "+r"(first), "+r"(second)
        : "r"(take), "r"(chosenFirst), "r"(chosenSecond)
        : "cc");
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

// The normal and the tile weight (lanes 0..3) times 127, truncated toward zero into four signed
// bytes, saturating (NaN gives 0). The products are formed in double precision: a float product
// could round up to the next whole number and truncate one higher.
uint32_t PackNormalFogLanes(__m128 values)
{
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

uint32_t PackNormalFog(const TerrainVertex& v)
{
    return PackNormalFogLanes(_mm_setr_ps(v.nx, v.ny, v.nz, v.header.tileWeight));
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

// The slot map's entries by material id: a level's vertices name a handful of materials over and
// over, and a tree search costs more than the packing. Ids below kDirectIds are answered from a
// table filled from the map when the resolver is made (the map holds few entries), others from
// the few last asked.
class SlotResolver {
public:
    explicit SlotResolver(const TextureSlotMap* slotMap) : m_slotMap(slotMap)
    {
        if (slotMap == nullptr)
            return;
        // Id -1 (entry 0) stays absent.
        for (auto it = slotMap->lower_bound(0); it != slotMap->end() && it->first < int32_t(kDirectIds); ++it) {
            const TextureSlotEntry& entry = it->second;
            m_known[size_t(it->first) + 1] = {Word({entry.settingsSlot, entry.attributeA, entry.attributeB}), 1};
        }
    }

    // The header's values with those of its material's entry, when the map has one.
    SlotValues Resolve(const TerrainAttributes& header) { return Resolve(header.textureId, SlotValuesOf(header)); }

    // The entry's values of material `textureId`, else `values`.
    SlotValues Resolve(int32_t textureId, SlotValues values)
    {
        return m_slotMap == nullptr ? values : Values(ResolveWord(textureId, Word(values)));
    }

    // The same with the values as one word: the slot, then A and B in the upper two bytes.
    uint32_t ResolveWord(int32_t textureId, uint32_t values)
    {
        // Ids -1 .. 255 from the table, chosen without a branch: ids differ from record to record.
        const auto index = uint32_t(textureId) + 1u;
        if (index < kDirectIds + 1) {
            const Known& known = m_known[index];
            return Choose(known.present != 0, known.values, values);
        }
        if (m_slotMap == nullptr)
            return values;
        const TextureSlotEntry* entry = Find(textureId);
        return entry != nullptr ? Word({entry->settingsSlot, entry->attributeA, entry->attributeB}) : values;
    }

    static uint32_t Word(SlotValues values)
    {
        return uint32_t(values.slot) | uint32_t(values.attributeA) << 16 | uint32_t(values.attributeB) << 24;
    }

private:
    // An id's values as one word, and whether the map has it.
    struct Known {
        uint32_t values = 0;
        uint32_t present = 0;
    };

    static SlotValues Values(uint32_t word)
    {
        return {uint16_t(word & 0xFFFF), uint8_t((word >> 16) & 0xFF), uint8_t(word >> 24)};
    }

    static constexpr size_t kDirectIds = 256;
    static constexpr size_t kRemembered = 8;

    const TextureSlotEntry* Search(int32_t id) const
    {
        auto found = m_slotMap->find(id);
        return found != m_slotMap->end() ? &found->second : nullptr;
    }

    // An id beyond the table.
    const TextureSlotEntry* Find(int32_t id)
    {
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
    // Entry 0 is id -1, which is never in the map.
    std::array<Known, kDirectIds + 1> m_known {};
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


// What a vertex's record gives its triangle's words, found once per record rather than per
// vertex, written as whole words (a record assembled from bytes and read back as words would
// stall on the read) and read field by field, each a load of its own: the plain colour with its
// top byte first; the settings slot with the property bytes A and B above it; the texture scale
// byte, the tint nibbles, and the slot as the third vertex's slot word spreads it.
//
// One vector register, made and stored whole: a record returned in two integer registers is
// stored as two halves, and the 16-byte copy of it that follows (into a piece or a grid point)
// cannot take its bytes from those two stores and waits until they have reached the cache.
struct MaterialPack {
    // The colour in the low four bytes, the slot and property bytes in the next four; the scale
    // byte, the tint byte, two unused bytes and the spread slot in the high half.
    __m128i words = _mm_setzero_si128();

    static MaterialPack Of(uint64_t colourSlot, uint64_t scaleTintSlot)
    {
        return {_mm_set_epi64x(int64_t(scaleTintSlot), int64_t(colourSlot))};
    }

    [[nodiscard]] uint32_t Colour() const { return Field<uint32_t>(0); }
    [[nodiscard]] uint32_t Slot() const { return Field<uint16_t>(4); }
    [[nodiscard]] uint32_t AttributeA() const { return Field<uint8_t>(6); }
    [[nodiscard]] uint32_t AttributeB() const { return Field<uint8_t>(7); }
    [[nodiscard]] uint32_t Scale() const { return Field<uint8_t>(8); }
    [[nodiscard]] uint32_t Tint() const { return Field<uint8_t>(9); }
    // The slot's low byte, and its high byte two bytes above.
    [[nodiscard]] uint32_t SpreadSlot() const { return Field<uint32_t>(12); }

private:
    // The little-endian field at byte `offset`, read from memory on its own rather than shifted
    // out of a loaded word.
    template <typename T>
    [[nodiscard]] T Field(size_t offset) const
    {
        static_assert(std::endian::native == std::endian::little);
        T value;
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(&words) + offset, sizeof(value));
        return value;
    }
};
static_assert(sizeof(MaterialPack) == 16);

// `fallback` stands for the slot values the vertex's own header holds: a vertex made at a grid
// point or inside a tile copies a record's material but not its slot values (they stay 0), a
// record copied whole into a vertex brings its own.
// Inline: it runs for nearly every record of a level.
[[gnu::always_inline]] inline MaterialPack PackMaterial(const TerrainAttributes& header, SlotValues fallback,
                                                        SlotResolver& slots)
{
    const uint32_t values = slots.ResolveWord(header.textureId, SlotResolver::Word(fallback));
    // As SaturateTruncated, without a branch (scales differ from record to record): the larger
    // of a NaN and 0 is 0.
    const __m128d product = _mm_set_sd(8.0 * double(header.textureScale));
    const __m128d scale = _mm_min_sd(_mm_max_sd(product, _mm_setzero_pd()), _mm_set_sd(255.0));
    const uint32_t slot = values & 0xFFFFu;
    const uint32_t spread = (slot & 0xFFu) | (slot >> 8) << 16;
    return MaterialPack::Of(uint64_t(__builtin_bswap32(header.plainColour)) | uint64_t(values) << 32,
                            uint64_t(uint32_t(_mm_cvttsd_si32(scale)) | uint32_t(TintNibbles(header)) << 8)
                                | uint64_t(spread) << 32);
}

[[gnu::always_inline]] inline MaterialPack PackCopiedMaterial(const TerrainAttributes& header, SlotResolver& slots)
{
    return PackMaterial(header, SlotValues {}, slots);
}

// The fog byte of the normal-and-fog word: the tile weight times 127 as PackNormalFog forms it,
// without a branch (NaN gives 0).
uint32_t FogByte(float weight)
{
    const __m128d product = _mm_set_sd(127.0 * double(weight));
    __m128d clamped = _mm_min_sd(_mm_max_sd(product, _mm_set_sd(-128.0)), _mm_set_sd(127.0));
    clamped = _mm_and_pd(clamped, _mm_cmpord_sd(product, product));
    return uint32_t(uint8_t(int8_t(_mm_cvttsd_si32(clamped)))) << 24;
}

// A vertex ready to be written: its position words and bound, its normal-and-fog word and its
// record's material.
struct PackVertex {
    __m128 bound;
    uint64_t position;
    uint32_t normalFog;
    const MaterialPack* material;
};

// A grid point of the level as every corner vertex made there shares it: position, bound and
// normal bytes, and the record that takes the point from a start it beats, with its material.
// Two whole cache lines: at the 16-byte alignment an allocation promises, a point may straddle three.
struct alignas(64) PointPack {
    __m128 bound;
    uint64_t position = 0;
    uint32_t normal = 0;
    // The ground stands below the water here.
    bool underWater = false;
    // The tile weight is a finite number.
    bool finiteWeight = true;
    // The challenger's competition values as ChallengerKey gives them; the lowest without one.
    int64_t challengerKey = std::numeric_limits<int64_t>::min();
    const TerrainAttributes* challenger = nullptr;
    MaterialPack challengerMaterial;
    // The fog byte of the challenger's tile weight, made again when a split tile gives its
    // layers the cell's weight.
    uint32_t challengerFog = 0;
    // What an inner vertex interpolates from the point, as the doubles it takes, in the pairs
    // it reads them: the ground height and the tile weight, or the higher of the ground and the
    // water and the weight again; the normal.
    std::array<double, 2> groundWeight {};
    std::array<double, 2> higherWeight {};
    std::array<double, 3> normalVector {};
};
static_assert(sizeof(PointPack) == 128);
static_assert(offsetof(PointPack, higherWeight) == offsetof(PointPack, groundWeight) + 2 * sizeof(double));

// A grid point's challenger takes a vertex from a piece's record when its priority is higher, or
// equal and it wins ties, and the record may be overridden: when the challenger's key is at
// least the piece's. One comparison of two keys made once, rather than three per vertex.
int64_t ChallengerKey(int32_t priority, bool winsTies)
{
    return 2 * int64_t(priority) + int64_t(winsTies);
}

// Beyond every challenger's key when the record may not be overridden.
int64_t PieceKey(int32_t priority, bool mayOverride)
{
    return mayOverride ? 2 * int64_t(priority) + 1 : std::numeric_limits<int64_t>::max();
}

// An inner vertex of a tile before its record is known.
struct InnerPack {
    __m128 bound;
    uint64_t position = 0;
    uint32_t normal = 0;
    // The fog byte of its tile weight, found once for the tile's triangles that share it.
    uint32_t fog = 0;
};

void PackVertexPosition(const TerrainVertex& v, double tile, uint64_t& position, __m128& bound)
{
    const auto tileUnits = int32_t(tile);
    const __m128i tileOffsets = _mm_setr_epi32(tileUnits, 0, tileUnits, 0);
    if (!PackPositionFast(v, tileOffsets, position, bound))
        PackPosition(v, tile, position, bound);
}

// A candidate's priority widened, below every priority where there is no candidate: one
// comparison then finds both the first candidate and a higher one.
constexpr int64_t kNoCandidate = std::numeric_limits<int64_t>::min();

// What the level build's point pass reads of one cell: the record each of its corners offers
// that could take a point from a start, with its priority (kNoCandidate where none). One whole
// cache line: at the 16-byte alignment an allocation promises, a sample may straddle two.
struct alignas(64) CellSample {
    std::array<const TerrainAttributes*, 4> candidates {};
    std::array<int64_t, 4> priorities {kNoCandidate, kNoCandidate, kNoCandidate, kNoCandidate};
};
static_assert(sizeof(CellSample) == 64);

// And whether the cell is in use, its heights and tile weight (0 when unused) and whether its
// tile takes part in the corner selections: what a point reads of its neighbours too.
struct alignas(16) HeightSample {
    int32_t height = 0;
    int32_t secondHeight = 0;
    float tileWeight = 0.0f;
    uint8_t used = 0;
    uint8_t takesPart = 0;
};
static_assert(sizeof(HeightSample) == 16);

// Builds a level's cells straight into packed vertices, doing for each tile what its shape
// processor's Emit and the vertex makers do, with every grid point's position, normal and
// challenger and every record's material found once. Only for the shape processors of the
// shape table, each of which it knows by its shape number.
class LevelPacker {
public:
    LevelPacker(TerrainMesh& mesh, SlotResolver& slots)
        : m_mesh(mesh), m_slots(slots), m_tile(double(mesh.tileSize)),
          m_defaultMaterial(PackCopiedMaterial(DefaultTerrainAttributes(), slots))
    {
        m_lowest = _mm_loadu_ps(mesh.boundsMin.data());
        m_highest = _mm_loadu_ps(mesh.boundsMax.data());
    }

    // Whether the grid points of a level of this size fit the packer's.
    static bool Fits(int32_t gridSize) { return gridSize >= 1 && gridSize + 2 <= kTerrainCornerGridSize; }

    // Reads what grid points 1 .. gridSize + 1 on both axes, the corners of the level's tiles,
    // are found from, in one walk over the level's cells: each cell's heights, tile weight and
    // the records its four corners offer, read once; every point's normal and the record that
    // may take it are then found from those of its cells, as the mesh's corner caches would
    // find them, by MakePoints or row by row by BeginRow. The walk also hands `visit` each cell
    // 1 .. gridSize on both axes (null where the grid has none) with its x and z, before its
    // records are read, so a caller's own pass over the cells rides along instead of reading
    // the grid again. Only for a level that Fits.
    template <typename Visit>
    void Sample(Visit&& visit)
    {
        const int32_t gridSize = m_mesh.gridSize;
        m_side = gridSize + 2;
        const auto side = size_t(m_side);
        thread_local std::vector<PointPack> threadPoints;
        thread_local std::vector<CellSample> threadSamples;
        thread_local std::vector<HeightSample> threadHeights;
        constexpr size_t kMostPoints = size_t(kTerrainCornerGridSize) * kTerrainCornerGridSize;
        if (threadPoints.size() < kMostPoints)
            threadPoints.resize(kMostPoints);
        if (threadSamples.size() < kMostPoints)
            threadSamples.resize(kMostPoints);
        if (threadHeights.size() < kMostPoints)
            threadHeights.resize(kMostPoints);
        m_points = threadPoints.data();
        m_samples = threadSamples.data();
        m_heights = threadHeights.data();
        CellSample* const samples = threadSamples.data();
        HeightSample* const heights = threadHeights.data();

        // Cells 0 .. gridSize + 1 on both axes, row by row as the grid holds them (x selects the
        // row), their samples kept z-row by z-row.
        TerrainCellGrid* grid = m_mesh.cells ? &*m_mesh.cells : nullptr;
        bool whole = grid != nullptr && grid->size() >= side;
        for (size_t x = 0; whole && x < side; ++x)
            whole = (*grid)[x].size() >= side;
        const TerrainAttributes& standIn = DefaultTerrainAttributes();
        // Every member is stored on its own: a sample assigned from a cleared one is copied
        // through the stack, and the copy's unaligned read of the last bytes cannot take them
        // from the stores that just cleared them.
        auto clearOffers = [](CellSample& into) {
            into.candidates = {};
            into.priorities = {kNoCandidate, kNoCandidate, kNoCandidate, kNoCandidate};
        };
        auto sample = [&](const TerrainCell* cell, CellSample& into, HeightSample& heightsInto) {
            if (cell == nullptr || cell->inUse == 0) {
                clearOffers(into);
                heightsInto.height = 0;
                heightsInto.secondHeight = 0;
                heightsInto.tileWeight = 0.0f;
                heightsInto.used = 0;
                heightsInto.takesPart = 0;
                return;
            }
            heightsInto.used = 1;
            m_anyAssigned |= cell->assignedGroup > 0;
            heightsInto.height = cell->height;
            heightsInto.secondHeight = cell->secondHeight;
            heightsInto.tileWeight = cell->header.tileWeight;
            heightsInto.takesPart = uint8_t(cell->shapeProcessor != nullptr);
            if (cell->shapeProcessor == nullptr) {
                clearOffers(into);
                return;
            }
            // Each corner's record is the cell's own, a layer's or the pick between the layers,
            // as the shape's corner sources name them; each of those is found once for the four
            // corners. Against a starting record, one that is invisible or may not override
            // never wins: such a record offers no candidate. Tested without short-circuit
            // branches, reading a stand-in for a missing layer: the records differ from tile to
            // tile, and guessed branches would often be wrong.
            const TerrainAttributes* const header = &cell->header;
            const TerrainAttributes* const first = cell->HasFirstLayer() ? &cell->firstLayer.header : nullptr;
            const TerrainAttributes* const second = cell->HasSecondLayer() ? &cell->secondLayer.header : nullptr;
            const TerrainAttributes& firstRead = first != nullptr ? *first : standIn;
            const TerrainAttributes& secondRead = second != nullptr ? *second : standIn;
            // A record that offers no candidate keeps its pointer: its priority is never taken.
            struct Offer {
                const TerrainAttributes* record;
                int64_t priority;
            };
            auto offer = [](const TerrainAttributes* record, const TerrainAttributes& read) {
                const bool candidate = (record != nullptr) & read.IsVisible() & (read.mayOverride != 0);
                return Offer {record, Choose<int64_t>(candidate, read.priority, kNoCandidate)};
            };
            // As SelectAttributes(false, {first, second}): the second takes the pick when it is
            // visible and the first is absent, or it may override with a higher priority; and
            // the other way round.
            const bool secondWins = (second != nullptr) & secondRead.IsVisible()
                                    & ((first == nullptr)
                                       | ((secondRead.mayOverride != 0) & (secondRead.priority > firstRead.priority)));
            const bool firstWins = (first != nullptr) & firstRead.IsVisible()
                                   & ((second == nullptr)
                                      | ((firstRead.mayOverride != 0) & (firstRead.priority > secondRead.priority)));
            const Offer firstOffer = offer(first, firstRead);
            const Offer secondOffer = offer(second, secondRead);
            auto pick = [](bool take, const Offer& taken, const Offer& other) {
                return Offer {Choose(take, taken.record, other.record), Choose(take, taken.priority, other.priority)};
            };
            // By CornerSource: the cell, the first layer, the second and the two picks.
            const std::array<Offer, 5> offers {offer(header, *header), firstOffer, secondOffer,
                                               pick(secondWins, secondOffer, firstOffer),
                                               pick(firstWins, firstOffer, secondOffer)};
            const uint32_t codes = CornerCodes(*cell->shapeProcessor, cell->rotation);
            for (size_t k = 0; k < 4; ++k) {
                const Offer& corner = offers[(codes >> (3 * k)) & 7u];
                into.candidates[k] = corner.record;
                into.priorities[k] = corner.priority;
            }
        };
        const size_t last = side - 1;
        for (size_t x = 0; x < side; ++x) {
            TerrainCell* row = whole ? (*grid)[x].data() : nullptr;
            auto cellAt = [&](size_t z) { return row != nullptr ? row + z : m_mesh.GetCell(int32_t(x), int32_t(z)); };
            // Kept z-row by z-row, as the point rows read them: a point row then reads three
            // runs of samples, two of which the row before it read.
            auto into = [&](const TerrainCell* cell, size_t z) {
                sample(cell, samples[z * side + x], heights[z * side + x]);
            };
            // The border cells apart: the visit takes only the level's own.
            into(cellAt(0), 0);
            if (x >= 1 && x < last) {
                for (size_t z = 1; z < last; ++z) {
                    TerrainCell* cell = cellAt(z);
                    visit(cell, int32_t(x), int32_t(z));
                    into(cell, z);
                }
            } else {
                for (size_t z = 1; z < last; ++z)
                    into(cellAt(z), z);
            }
            into(cellAt(last), last);
        }
    }

    // Finds every grid point at once, for a level built in several passes.
    void MakePoints()
    {
        m_ring = false;
        for (size_t z = 1; z < size_t(m_side); ++z)
            MakePointRow(z, m_points + z * size_t(m_side));
    }

    // Finds the grid points a row at a time as the level's one pass asks for them, into two
    // rows that take turns: each point is written just before its tiles read it, and read
    // while it is still near.
    void UsePointRows()
    {
        m_ring = true;
        m_rowsMade = 0;
    }

    // Readies tile row z's grid points, those of point rows z and z + 1. With the point rows
    // taking turns, rows are asked for in increasing z.
    void BeginRow(int32_t z)
    {
        const auto row = size_t(z);
        if (m_ring) {
            for (size_t made = std::max(m_rowsMade + 1, row); made <= row + 1; ++made)
                MakePointRow(made, RingRow(made));
            m_rowsMade = row + 1;
            m_row = RingRow(row);
            m_nextRow = RingRow(row + 1);
        } else {
            m_row = m_points + row * size_t(m_side);
            m_nextRow = m_row + m_side;
        }
    }

    // Writes tile (x, z)'s triangles from `out` and `extras` on (room for 12 vertices); answers
    // the number of vertices written.
    size_t Cell(TerrainCell& cell, int32_t x, int32_t z, PackedTerrainVertex* out, PackedTerrainPosition* extras)
    {
        m_out = out;
        m_extras = extras;
        m_written = 0;
        // Corners C0 .. C3 lie at (x, z), (x, z + 1), (x + 1, z + 1) and (x + 1, z), as
        // kTileCorners places them; the points are kept z-row by z-row, the tile row's two
        // readied by BeginRow.
        PointPack* const near = m_row + x;
        PointPack* const far = m_nextRow + x;
        m_corners = {near, far, far + 1, near + 1};
        TerrainCellLayer* first = cell.HasFirstLayer() ? &cell.firstLayer : nullptr;
        TerrainCellLayer* second = cell.HasSecondLayer() ? &cell.secondLayer : nullptr;
        const TileShapeProcessor& processor = *cell.shapeProcessor;
        switch (processor.Shape()) {
        case 0:
        case 1:
            Quad(cell, first, second, x, z, processor.Shape() == 0);
            break;
        case 6:
            Half(cell, first, second, x, z);
            break;
        case 7:
        case 8:
            CutCorner(cell, first, second, x, z, static_cast<const CornerShape&>(processor).CornerIsFirstLayer());
            break;
        default:
            Fan(cell, first, second, x, z, static_cast<const FanShape&>(processor));
            break;
        }
        return m_written;
    }

    // Whether a cell in use that Sample read has a region id above 0.
    bool AnyAssigned() const { return m_anyAssigned; }

    void StoreBounds(std::array<float, 4>& boundsMin, std::array<float, 4>& boundsMax) const
    {
        std::array<float, 4> low;
        std::array<float, 4> high;
        _mm_storeu_ps(low.data(), m_lowest);
        _mm_storeu_ps(high.data(), m_highest);
        for (size_t axis = 0; axis < 3; ++axis) {
            boundsMin[axis] = low[axis];
            boundsMax[axis] = high[axis];
        }
    }

private:
    static bool Draws(const TerrainAttributes* record) { return record != nullptr && record->IsVisible(); }
    static const TerrainAttributes* HeaderOf(const TerrainCellLayer* layer) { return layer != nullptr ? &layer->header : nullptr; }

    static void CopyTileValues(const TerrainCell& cell, TerrainCellLayer* layer)
    {
        if (layer == nullptr)
            return;
        layer->header.tileValue = cell.header.tileValue;
        layer->header.tileWeight = cell.header.tileWeight;
    }

    static const TerrainAttributes& CentreAttributes(const TerrainCellLayer* first, const TerrainCellLayer* second)
    {
        return *SelectAttributes(false, {&DefaultTerrainAttributes(), HeaderOf(first), HeaderOf(second)});
    }

    // A record as its vertices use it: its competition values, its fog byte and the materials
    // its vertices take: copied at corners, whole at inner vertices when it may not be
    // overridden (the centre's otherwise).
    struct Piece {
        // As PieceKey gives it.
        int64_t key;
        uint32_t mayOverride;
        uint32_t fog;
        MaterialPack copied;
        MaterialPack whole;
    };

    // Corner k of tile (x, z) made from the piece's record.
    [[gnu::always_inline]] PackVertex At(int32_t k, const Piece& piece) const
    {
        const PointPack& point = *m_corners[size_t(k & 3)];
        // Chosen by conditional moves rather than by a branch: whether the challenger wins
        // differs from vertex to vertex, and a guessed branch would often be wrong.
        const auto taken = uint32_t(point.challengerKey >= piece.key);
        uint32_t fog = piece.fog;
        const MaterialPack* material = &piece.copied;
        ChooseBoth(taken, fog, point.challengerFog, material, &point.challengerMaterial);
        return {point.bound, point.position, point.normal | fog, material};
    }

    // What MakeInnerVertex makes inside tile (x, z) at offset (ox, oz), in the same double
    // precision steps, from the tile's four grid points as found once per build.
    InnerPack MakeInner(int32_t x, int32_t z, float ox, float oz) const
    {
        const double fx = double(ox);
        const double fz = double(oz);
        // The weights of the tile's grid points (x, z), (x + 1, z), (x + 1, z + 1) and (x, z + 1),
        // (1 - fx)(1 - fz), (1 + fx)(1 - fz), (1 + fx)(1 + fz) and (1 - fx)(1 + fz), two to a
        // register; every lane takes the steps the scalar sums would, in the same order, so the
        // results are the same to the bit.
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d xs = _mm_set1_pd(fx);
        const __m128d zs = _mm_set1_pd(fz);
        const __m128d minusPlusX = _mm_unpacklo_pd(_mm_sub_pd(one, xs), _mm_add_pd(one, xs));
        const __m128d plusMinusX = _mm_shuffle_pd(minusPlusX, minusPlusX, 1);
        const __m128d weights01 = _mm_mul_pd(minusPlusX, _mm_sub_pd(one, zs));
        const __m128d weights23 = _mm_mul_pd(plusMinusX, _mm_add_pd(one, zs));
        const __m128d weights[4] = {_mm_unpacklo_pd(weights01, weights01), _mm_unpackhi_pd(weights01, weights01),
                                    _mm_unpacklo_pd(weights23, weights23), _mm_unpackhi_pd(weights23, weights23)};
        const std::array<const PointPack*, 4> points {m_corners[0], m_corners[3], m_corners[2], m_corners[1]};
        // Under water everywhere the tile reaches, the ground height is interpolated; once any
        // reached point stands at or above its water, every point takes the higher of the two.
        // Without a branch: the heights differ from tile to tile.
        const auto reached = uint32_t(_mm_movemask_pd(_mm_cmpgt_pd(weights01, _mm_setzero_pd())))
                             | uint32_t(_mm_movemask_pd(_mm_cmpgt_pd(weights23, _mm_setzero_pd()))) << 2;
        const uint32_t below = uint32_t(points[0]->underWater) | uint32_t(points[1]->underWater) << 1
                               | uint32_t(points[2]->underWater) << 2 | uint32_t(points[3]->underWater) << 3;
        // The ground pair, or the higher pair two doubles on.
        const size_t pair = (reached & ~below) == 0 ? 0 : 2;
        // Lanes: the height and the weight; the normal's x and y; its z.
        __m128d heightWeight = _mm_setzero_pd();
        __m128d normalXY = _mm_setzero_pd();
        __m128d normalZ = _mm_setzero_pd();
        for (size_t i = 0; i < 4; ++i) {
            const PointPack& point = *points[i];
            heightWeight =
                _mm_add_pd(heightWeight, _mm_mul_pd(weights[i], _mm_loadu_pd(point.groundWeight.data() + pair)));
            normalXY = _mm_add_pd(normalXY, _mm_mul_pd(weights[i], _mm_loadu_pd(point.normalVector.data())));
            normalZ = _mm_add_sd(normalZ, _mm_mul_sd(weights[i], _mm_load_sd(&point.normalVector[2])));
        }
        return PackInner(x, z, fx, fz, heightWeight, normalXY, normalZ);
    }

    // The same at the midpoint of edge `edge` (kTileEdges), where the two grid points at the
    // edge's ends weigh 2 and the other two 0: their terms add nothing to the sums, so the sums
    // are those of the two ends alone, provided the others' values are finite (0 times an
    // infinite or undefined weight is undefined, and so would be the sum).
    InnerPack MakeEdgeInner(int32_t x, int32_t z, int32_t edge) const
    {
        // Edge 0 joins C0 and C1, edge 1 C1 and C2, and so on round the tile.
        const auto e = size_t(edge & 3);
        const PointPack& a = *m_corners[e];
        const PointPack& b = *m_corners[(e + 1) & 3];
        const TileOffset& offset = kTileEdges[e];
        if (!(m_corners[(e + 2) & 3]->finiteWeight && m_corners[(e + 3) & 3]->finiteWeight))
            return MakeInner(x, z, offset.x, offset.z);
        // Both ends are reached.
        const size_t pair = (a.underWater & b.underWater) ? 0 : 2;
        const __m128d two = _mm_set1_pd(2.0);
        auto sum = [&](const double* fromA, const double* fromB) {
            return _mm_add_pd(_mm_mul_pd(two, _mm_loadu_pd(fromA)), _mm_mul_pd(two, _mm_loadu_pd(fromB)));
        };
        const __m128d heightWeight = sum(a.groundWeight.data() + pair, b.groundWeight.data() + pair);
        const __m128d normalXY = sum(a.normalVector.data(), b.normalVector.data());
        const __m128d normalZ = _mm_add_sd(_mm_mul_sd(two, _mm_load_sd(&a.normalVector[2])),
                                           _mm_mul_sd(two, _mm_load_sd(&b.normalVector[2])));
        return PackInner(x, z, double(offset.x), double(offset.z), heightWeight, normalXY, normalZ);
    }

    // An inner vertex from its offset and its sums: of the height and the tile weight, of the
    // normal's x and y, and of its z, each four times the value.
    InnerPack PackInner(int32_t x, int32_t z, double fx, double fz, __m128d heightWeight, __m128d normalXY,
                        __m128d normalZ) const
    {
        const double tile = double(m_mesh.tileSize);
        TerrainVertex v;
        v.x = float((fx + 1.0) / 2.0 * tile + double(x) * tile);
        v.y = float(_mm_cvtsd_f64(heightWeight) / 4.0);
        v.z = float((fz + 1.0) / 2.0 * tile + double(z) * tile);
        v.nx = float(_mm_cvtsd_f64(normalXY) * 0.25);
        v.ny = float(_mm_cvtsd_f64(_mm_unpackhi_pd(normalXY, normalXY)) * 0.25);
        v.nz = float(_mm_cvtsd_f64(normalZ) * 0.25);
        v.header.tileWeight = 0.0f;
        InnerPack inner;
        PackVertexPosition(v, m_tile, inner.position, inner.bound);
        inner.normal = PackNormalFog(v) & 0x00FFFFFFu;
        inner.fog = FogByte(float(_mm_cvtsd_f64(_mm_unpackhi_pd(heightWeight, heightWeight)) / 4.0));
        return inner;
    }

    // `copied` is the record's copied material when already known; `fog` the fog byte of its
    // tile weight.
    Piece MakePiece(const TerrainAttributes& record, bool hasInner, uint32_t fog, const MaterialPack* copied = nullptr)
    {
        Piece piece {PieceKey(record.priority, record.mayOverride != 0), uint32_t(record.mayOverride != 0), fog,
                     copied != nullptr ? *copied : PackCopiedMaterial(record, m_slots), {}};
        if (hasInner && record.mayOverride == 0)
            piece.whole = PackMaterial(record, SlotValuesOf(record), m_slots);
        return piece;
    }

    // The centre's copied material when `record` is the centre record (a layer is most often
    // both), else null.
    static const MaterialPack* CopiedIfCentre(const TerrainAttributes& record, const TerrainAttributes* centre,
                                              const MaterialPack& centreMaterial)
    {
        return &record == centre ? &centreMaterial : nullptr;
    }

    // The piece's fog or the inner vertex's, chosen without a branch: whether the record may be
    // overridden differs from tile to tile.
    PackVertex Inner(const InnerPack& inner, const Piece& piece, const MaterialPack& centre) const
    {
        uint32_t fog = piece.fog;
        const MaterialPack* material = &piece.whole;
        ChooseBoth(piece.mayOverride, fog, inner.fog, material, &centre);
        return {inner.bound, inner.position, inner.normal | fog, material};
    }

    // Where a tile's triangles go, how many have been written and the bounds they have grown:
    // held in the writing function's locals while it writes, rather than in the packer's
    // members, which the vertex stores could alias and would have read again after every
    // triangle.
    struct TriangleWriter {
        PackedTerrainVertex* out;
        PackedTerrainPosition* extras;
        size_t written;
        __m128 lowest;
        __m128 highest;
    };

    [[nodiscard]] TriangleWriter StartWriting() const { return {m_out, m_extras, 0, m_lowest, m_highest}; }

    void EndWriting(const TriangleWriter& writer)
    {
        m_written = writer.written;
        m_lowest = writer.lowest;
        m_highest = writer.highest;
    }

    // Writes one triangle's three vertices in the order C, B, A.
    [[gnu::always_inline]] static void Triangle(TriangleWriter& writer, const PackVertex& a, const PackVertex& b,
                                                const PackVertex& c)
    {
        const MaterialPack& ma = *a.material;
        const MaterialPack& mb = *b.material;
        const MaterialPack& mc = *c.material;
        const uint32_t slotsAB = ma.Slot() | mb.Slot() << 16;
        const uint32_t slotC = mc.SpreadSlot();
        const uint32_t scales = ma.Scale() | mb.Scale() << 8 | mc.Scale() << 16;
        const uint32_t combined = ((ma.AttributeA() | mb.AttributeA() | mc.AttributeA()) + 2 * ma.AttributeB()
                                   + 4 * mb.AttributeB() + 8 * mc.AttributeB())
                                  & 0xFFu;
        const uint32_t properties = ma.Tint() | mb.Tint() << 8 | mc.Tint() << 16 | combined << 24;
        auto* bytes = reinterpret_cast<unsigned char*>(writer.out + writer.written);
        auto* extraBytes = reinterpret_cast<unsigned char*>(writer.extras + writer.written);
        const PackVertex* order[3] = {&c, &b, &a};
        for (size_t i = 0; i < 3; ++i) {
            const PackVertex& v = *order[i];
            unsigned char* vertex = bytes + i * sizeof(PackedTerrainVertex);
            std::memcpy(vertex, &v.position, sizeof(v.position));
            PutWord(vertex, 2, slotsAB);
            PutWord(vertex, 3, slotC);
            PutWord(vertex, 4, v.normalFog);
            PutWord(vertex, 5, scales);
            PutWord(vertex, 6, v.material->Colour());
            PutWord(vertex, 7, uint32_t(1) << (8 * (2 - i)));
            PutWord(vertex, 8, properties);
            std::memcpy(extraBytes + i * sizeof(PackedTerrainPosition), &v.position, sizeof(v.position));
        }
        writer.lowest = _mm_min_ps(writer.lowest, _mm_min_ps(_mm_min_ps(a.bound, b.bound), c.bound));
        writer.highest = _mm_max_ps(writer.highest, _mm_max_ps(_mm_max_ps(a.bound, b.bound), c.bound));
        writer.written += 3;
    }

    void Quad(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second, int32_t x, int32_t z, bool whole)
    {
        const int32_t r = cell.rotation;
        TriangleWriter writer = StartWriting();
        if (whole) {
            // A whole tile's two triangles share its own record's piece and their two corners.
            if (Draws(&cell.header)) {
                const Piece piece = MakePiece(cell.header, false, FogByte(cell.header.tileWeight));
                const PackVertex c1 = At(1 + r, piece);
                const PackVertex c3 = At(3 + r, piece);
                Triangle(writer, At(0 + r, piece), c3, c1);
                Triangle(writer, c3, At(2 + r, piece), c1);
            }
        } else {
            const TerrainAttributes* lower = HeaderOf(first);
            const TerrainAttributes* upper = HeaderOf(second);
            if (Draws(lower)) {
                const Piece piece = MakePiece(*lower, false, FogByte(lower->tileWeight));
                Triangle(writer, At(0 + r, piece), At(3 + r, piece), At(1 + r, piece));
            }
            if (Draws(upper)) {
                const Piece piece = MakePiece(*upper, false, FogByte(upper->tileWeight));
                Triangle(writer, At(3 + r, piece), At(2 + r, piece), At(1 + r, piece));
            }
        }
        EndWriting(writer);
    }

    // What a tile split along one line through two edge midpoints starts from: both layers
    // given the cell's tile values, the inner vertices at edge `firstEdge` and edge 3 (turned by
    // the cell's rotation), the centre record's copied material they take, and the fog byte of
    // the layers' weight, the cell's.
    struct SplitStart {
        int32_t r;
        InnerPack m1;
        InnerPack m2;
        MaterialPack centreMaterial;
        const TerrainAttributes* centre;
        uint32_t fog;
    };

    [[gnu::always_inline]] SplitStart StartSplit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                                 int32_t x, int32_t z, int32_t firstEdge)
    {
        CopyTileValues(cell, first);
        CopyTileValues(cell, second);
        // A layer of this cell can challenge only at the cell's own corners; where one does, the
        // vertices made from now on take its new weight's fog. Without a branch: the challengers
        // differ from point to point.
        const uint32_t fog = FogByte(cell.header.tileWeight);
        for (PointPack* point : m_corners) {
            const bool layer =
                (int(point->challenger == HeaderOf(first)) | int(point->challenger == HeaderOf(second))) != 0;
            point->challengerFog = Choose(layer, fog, point->challengerFog);
        }
        const int32_t r = cell.rotation;
        const TerrainAttributes& centre = CentreAttributes(first, second);
        return {r, MakeEdgeInner(x, z, firstEdge + r), MakeEdgeInner(x, z, 3 + r), PackCopiedMaterial(centre, m_slots),
                &centre, fog};
    }

    void Half(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second, int32_t x, int32_t z)
    {
        const auto [r, m1, m2, centreMaterial, centre, fog] = StartSplit(cell, first, second, x, z, 1);
        TriangleWriter writer = StartWriting();
        if (first != nullptr && Draws(&first->header)) {
            const Piece piece =
                MakePiece(first->header, true, fog, CopiedIfCentre(first->header, centre, centreMaterial));
            const PackVertex i1 = Inner(m1, piece, centreMaterial);
            const PackVertex c0 = At(0 + r, piece);
            Triangle(writer, i1, At(1 + r, piece), c0);
            Triangle(writer, i1, c0, Inner(m2, piece, centreMaterial));
        }
        if (second != nullptr && Draws(&second->header)) {
            const Piece piece =
                MakePiece(second->header, true, fog, CopiedIfCentre(second->header, centre, centreMaterial));
            const PackVertex i1 = Inner(m1, piece, centreMaterial);
            const PackVertex c3 = At(3 + r, piece);
            Triangle(writer, i1, Inner(m2, piece, centreMaterial), c3);
            Triangle(writer, i1, c3, At(2 + r, piece));
        }
        EndWriting(writer);
    }

    void CutCorner(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second, int32_t x, int32_t z,
                   bool cornerIsFirstLayer)
    {
        const auto [r, m1, m2, centreMaterial, centre, fog] = StartSplit(cell, first, second, x, z, 0);
        TriangleWriter writer = StartWriting();
        const TerrainAttributes* cornerRecord = HeaderOf(cornerIsFirstLayer ? first : second);
        const TerrainAttributes* restRecord = HeaderOf(cornerIsFirstLayer ? second : first);
        if (Draws(cornerRecord)) {
            const Piece piece =
                MakePiece(*cornerRecord, true, fog, CopiedIfCentre(*cornerRecord, centre, centreMaterial));
            Triangle(writer, Inner(m1, piece, centreMaterial), At(0 + r, piece), Inner(m2, piece, centreMaterial));
        }
        if (Draws(restRecord)) {
            const Piece piece =
                MakePiece(*restRecord, true, fog, CopiedIfCentre(*restRecord, centre, centreMaterial));
            const PackVertex i1 = Inner(m1, piece, centreMaterial);
            const PackVertex i2 = Inner(m2, piece, centreMaterial);
            const PackVertex c2 = At(2 + r, piece);
            Triangle(writer, i1, c2, At(1 + r, piece));
            Triangle(writer, i1, i2, c2);
            Triangle(writer, i2, At(3 + r, piece), c2);
        }
        EndWriting(writer);
    }

    void Fan(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second, int32_t x,
             int32_t z, const FanShape& shape)
    {
        const int32_t r = cell.rotation & 3;
        const TileOffset offset = shape.CentreOffset();
        // The centre offset turned by the rotation: (x, z), (z, -x), (-x, -z), (-z, x) for
        // rotations 0 .. 3, as the processor turns it. Without a branch or a table (rotations
        // differ tile by tile): odd rotations swap the axes, and a negation is a flip of the
        // sign bit.
        const bool swapped = (r & 1) != 0;
        const uint32_t flipX = uint32_t(r & 2) << 30;
        const uint32_t flipZ = uint32_t((r ^ (r >> 1)) & 1) << 31;
        const auto bitsX = std::bit_cast<uint32_t>(offset.x);
        const auto bitsZ = std::bit_cast<uint32_t>(offset.z);
        const float ox = std::bit_cast<float>(Choose(swapped, bitsZ, bitsX) ^ flipX);
        const float oz = std::bit_cast<float>(Choose(swapped, bitsX, bitsZ) ^ flipZ);
        const TerrainAttributes& centre = CentreAttributes(first, second);
        const InnerPack inner = MakeInner(x, z, ox, oz);
        // The two corners of each slot's side, unrotated: the rotation lies in the slot assignment.
        static constexpr std::array<std::array<int32_t, 2>, 4> kSides {{{0, 3}, {3, 2}, {2, 1}, {1, 0}}};
        // A quadrant's record is its layer's material and competition values with the cell's
        // tile value and weight, and has no slot values of its own: both its materials are the
        // layer's copied one. So each present layer's piece is made once, before the slots: which
        // layers the slots name differs from tile to tile, and a piece made on a slot's first
        // use waited on guessed branches. The centre record is one of the layers or the default
        // record, whose material is found once per build.
        const uint32_t fog = FogByte(cell.header.tileWeight);
        // The layer each config entry names and its piece, by table: entries differ from tile to
        // tile.
        static_assert(FanShape::kNone == 0 && FanShape::kSecondLayer == 1 && FanShape::kFirstLayer == 2);
        const std::array<const TerrainCellLayer*, 3> sources {nullptr, second, first};
        // Entry 0 and a missing layer's are never read. A layer's quadrants are drawn when its
        // plain colour is visible; they share its piece and its centre vertex.
        std::array<Piece, 3> pieces;
        std::array<bool, 3> drawn {false, false, false};
        for (size_t entry = 1; entry < sources.size(); ++entry) {
            if (sources[entry] == nullptr)
                continue;
            const TerrainAttributes& from = sources[entry]->header;
            const MaterialPack copied = PackCopiedMaterial(from, m_slots);
            pieces[entry] = Piece {PieceKey(from.priority, from.mayOverride != 0), uint32_t(from.mayOverride != 0), fog,
                                   copied, copied};
            drawn[entry] = (from.plainColour & 0xFFu) != 0;
        }
        const MaterialPack& centreMaterial =
            *Choose(&centre == HeaderOf(first), &pieces[FanShape::kFirstLayer].copied,
                    Choose(&centre == HeaderOf(second), &pieces[FanShape::kSecondLayer].copied, &m_defaultMaterial));
        std::array<PackVertex, 3> centres;
        for (size_t entry = 1; entry < sources.size(); ++entry) {
            if (drawn[entry])
                centres[entry] = Inner(inner, pieces[entry], centreMaterial);
        }
        TriangleWriter writer = StartWriting();
        for (size_t slot = 0; slot < 4; ++slot) {
            const int32_t entry = shape.Config()[(slot + size_t(r)) & 3];
            // A config entry naming a missing layer gives an absent quadrant.
            const size_t named = uint32_t(entry) < sources.size() ? size_t(entry) : 0;
            if (!drawn[named])
                continue;
            const Piece& piece = pieces[named];
            Triangle(writer, centres[named], At(kSides[slot][0], piece), At(kSides[slot][1], piece));
        }
        EndWriting(writer);
    }

    // The sources of a cell's corners (three bits each, C0 lowest) by its shape and rotation,
    // asked of each processor once per build.
    uint32_t CornerCodes(const TileShapeProcessor& processor, int32_t rotation)
    {
        ShapeCorners& known = m_shapeCorners[processor.Shape() % m_shapeCorners.size()];
        if (known.processor != &processor) {
            known.processor = &processor;
            for (int32_t turn = 0; turn < 4; ++turn) {
                const std::array<CornerSource, 4> sources = processor.CornerSources(turn);
                uint32_t codes = 0;
                for (size_t k = 0; k < 4; ++k)
                    codes |= uint32_t(sources[k]) << (3 * k);
                known.codes[size_t(turn)] = uint16_t(codes);
            }
        }
        // Only the rotation's two low bits count.
        return known.codes[size_t(rotation & 3)];
    }

    PointPack* RingRow(size_t row) const { return m_points + (row & 1) * size_t(m_side); }

    // Finds grid points (1 .. gridSize + 1, z) into `points` (x-indexed).
    void MakePointRow(size_t z, PointPack* points)
    {
        const auto side = size_t(m_side);
        const size_t gridSize = side - 2;
        const CellSample* const samples = m_samples;
        const HeightSample* const heights = m_heights;
        // The tiles sharing a point, in the order a corner selection considers them, as offsets
        // (x, z) from the point, with the corner of each that lies on the point.
        struct Sharer {
            size_t dx;
            size_t dz;
            size_t corner;
        };
        static constexpr std::array<Sharer, 4> kSharers {{{0, 0, 0}, {1, 1, 2}, {0, 1, 1}, {1, 0, 3}}};
        // The points' normals first, from the heights of each point's neighbours along each
        // axis (the square's own edges, grid lines 1 and gridSize + 1, keep a flat slope) over
        // their length, two points at a time: each lane takes the scalar steps, and the short
        // loop lets the square roots and divisions of many points overlap.
        auto slope = [](const HeightSample& a, const HeightSample& b) {
            return (a.used & b.used) != 0 ? double(a.height) - double(b.height) : 0.0;
        };
        const bool insideZ = z >= 2 && z <= gridSize;
        // Point x's slopes; 0 for the one past the row's end that completes the last pair.
        auto slopeX = [&](size_t x) {
            return x >= 2 && x <= gridSize ? slope(heights[z * side + x - 1], heights[z * side + x + 1]) : 0.0;
        };
        auto slopeZ = [&](size_t x) {
            return insideZ && x < side ? slope(heights[(z - 1) * side + x], heights[(z + 1) * side + x]) : 0.0;
        };
        // The normal of point x in floats 4x .. 4x + 2, the fourth 0; 0 for a length of 0.
        alignas(16) std::array<float, 4 * (kTerrainCornerGridSize + 1)> normals;
        const __m128d dy = _mm_set1_pd(2.0 * double(m_mesh.tileSize));
        for (size_t x = 1; x < side; x += 2) {
            // Gathered in registers: two scalar stores read back as one pair would wait.
            const __m128d dx = _mm_setr_pd(slopeX(x), slopeX(x + 1));
            const __m128d dz = _mm_setr_pd(slopeZ(x), slopeZ(x + 1));
            const __m128d length =
                _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz)));
            const __m128d some = _mm_cmpneq_pd(length, _mm_setzero_pd());
            auto over = [&](__m128d value) { return _mm_cvtpd_ps(_mm_and_pd(_mm_div_pd(value, length), some)); };
            const __m128 xy = _mm_unpacklo_ps(over(dx), over(dy));
            const __m128 z0 = _mm_unpacklo_ps(over(dz), _mm_setzero_ps());
            _mm_store_ps(&normals[4 * x], _mm_movelh_ps(xy, z0));
            _mm_store_ps(&normals[4 * x + 4], _mm_movehl_ps(z0, xy));
        }
        for (size_t x = 1; x < side; ++x) {
            const HeightSample& own = heights[z * side + x];
            // The record that takes the point from a start it beats: the first of the highest
            // priority among the sharing tiles' candidates; it wins an equal priority too when
            // it came from the first tile that takes part. Chosen by selections rather than by
            // skipping tiles, as the candidates differ from point to point. A tile that takes no
            // part has no candidates.
            const TerrainAttributes* record = nullptr;
            int64_t priority = kNoCandidate;
            uint64_t winsTies = 0;
            uint32_t first = 1;
            for (const Sharer& sharer : kSharers) {
                const size_t at = (z - sharer.dz) * side + (x - sharer.dx);
                const uint32_t part = heights[at].takesPart;
                const uint64_t firstTile = part & first;
                first &= part ^ 1u;
                const TerrainAttributes* candidate = samples[at].candidates[sharer.corner];
                const int64_t candidatePriority = samples[at].priorities[sharer.corner];
                // One comparison for the three moves.
                asm("cmp %4, %1\n\tcmovl %3, %0\n\tcmovl %4, %1\n\tcmovl %5, %2"
                    : "+r"(record), "+r"(priority), "+r"(winsTies)
                    : "r"(candidate), "r"(candidatePriority), "r"(firstTile)
                    : "cc");
            }

            PointPack& point = points[x];
            TerrainVertex v;
            v.x = float(int64_t(x) * m_mesh.tileSize);
            v.y = float(own.height);
            v.z = float(int64_t(z) * m_mesh.tileSize);
            PackVertexPosition(v, m_tile, point.position, point.bound);
            const __m128 normal = _mm_load_ps(&normals[4 * x]);
            point.normal = PackNormalFogLanes(normal) & 0x00FFFFFFu;
            _mm_storeu_pd(point.normalVector.data(), _mm_cvtps_pd(normal));
            _mm_store_sd(&point.normalVector[2], _mm_cvtps_pd(_mm_movehl_ps(normal, normal)));
            point.underWater = own.height < own.secondHeight;
            point.finiteWeight = std::isfinite(own.tileWeight);
            point.groundWeight = {double(own.height), double(own.tileWeight)};
            point.higherWeight = {double(std::max(own.height, own.secondHeight)), double(own.tileWeight)};
            // Never taken without a record; the stand-in keeps the choice free of a branch.
            point.challenger = record != nullptr ? record : &DefaultTerrainAttributes();
            point.challengerKey = record != nullptr ? ChallengerKey(int32_t(priority), winsTies != 0)
                                                    : std::numeric_limits<int64_t>::min();
            // Neighbouring points are often taken by the same record: its material is packed
            // again only for another.
            if (record != nullptr && record != m_lastRecord) {
                m_lastMaterial = PackCopiedMaterial(*record, m_slots);
                m_lastRecord = record;
            }
            if (record != nullptr)
                point.challengerMaterial = m_lastMaterial;
            point.challengerFog = FogByte(point.challenger->tileWeight);
        }
    }

    TerrainMesh& m_mesh;
    SlotResolver& m_slots;
    double m_tile;
    // The default record's copied material, which a tile's centre takes when no layer beats it.
    MaterialPack m_defaultMaterial;
    struct ShapeCorners {
        const TileShapeProcessor* processor = nullptr;
        std::array<uint16_t, 4> codes {};
    };
    std::array<ShapeCorners, 16> m_shapeCorners {};
    // The cells' samples, z-row by z-row.
    const CellSample* m_samples = nullptr;
    const HeightSample* m_heights = nullptr;
    PointPack* m_points = nullptr;
    int32_t m_side = 0;
    // Whether the points are found row by row into two rows taking turns, and the last row made.
    bool m_ring = false;
    size_t m_rowsMade = 0;
    // The point rows of the tile row being written: its own z and the next.
    PointPack* m_row = nullptr;
    PointPack* m_nextRow = nullptr;
    // The record the last point was taken by, and its copied material.
    const TerrainAttributes* m_lastRecord = nullptr;
    MaterialPack m_lastMaterial;
    // The grid points of the tile being written, at its corners C0 .. C3.
    std::array<PointPack*, 4> m_corners {};
    __m128 m_lowest;
    __m128 m_highest;
    PackedTerrainVertex* m_out = nullptr;
    PackedTerrainPosition* m_extras = nullptr;
    size_t m_written = 0;
    bool m_anyAssigned = false;
};

// Vertices one tile emits at most.
constexpr size_t kCellRoom = 12;

// Asks for the lines of a cell the building pass reads: its own record and its two layers, not
// the water layer. The passes walk x within a z-row while the grid keeps x-rows, so the cells
// they take one after another lie a whole row apart, where the processor's own prefetching does
// not look.
void PrefetchCell(const TerrainCell& cell)
{
    const auto* bytes = reinterpret_cast<const char*>(&cell);
    // The water layer is the last member.
    constexpr size_t kRead = sizeof(TerrainCell) - sizeof(TerrainCellLayer);
    for (size_t offset = 0; offset < kRead; offset += 64)
        __builtin_prefetch(bytes + offset);
    __builtin_prefetch(bytes + kRead - 1);
}

// How many cells ahead along a z-row the passes ask for.
constexpr int32_t kPrefetchCells = 2;

// The most vertices LevelPacker::Cell writes for a tile of this processor: a quad two triangles,
// a split tile four, a fan one for each slot its config fills. Read from the processor rather
// than chosen by its shape: shapes differ from tile to tile, and the choice was a guessed jump.
size_t MostVertices(const TileShapeProcessor& processor)
{
    return 3 * size_t(processor.MostTriangles());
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
    // Their vertices stay until the packer has been prepared: it writes every byte of each slot
    // it uses, so the slots the last build left need no clearing.
    mesh.packedVertices = std::move(record.packedVertices);
    mesh.vertexExtras = std::move(record.vertexExtras);
    size_t room = size_t(std::max(gridSize, 0)) * size_t(std::max(gridSize, 0)) * kCellRoom;
    mesh.packedVertices.reserve(room);
    mesh.vertexExtras.reserve(room);

    // GetCell without the call: the passes below ask for every cell.
    TerrainCellGrid* grid = mesh.cells ? &*mesh.cells : nullptr;
    // The passes below ask for cells 1 .. gridSize on both axes; a grid holding all of them is
    // read without the checks.
    const auto asked = size_t(std::max(gridSize, 0)) + 1;
    bool whole = grid != nullptr && grid->size() >= asked;
    for (size_t x = 0; whole && x < asked; ++x)
        whole = (*grid)[x].size() >= asked;
    auto cellAt = [grid, whole](int32_t x, int32_t z) -> TerrainCell* {
        if (whole)
            return &(*grid)[size_t(x)][size_t(z)];
        if (grid == nullptr || x < 0 || z < 0 || size_t(x) >= grid->size())
            return nullptr;
        std::vector<TerrainCell>& row = (*grid)[size_t(x)];
        return size_t(z) < row.size() ? &row[size_t(z)] : nullptr;
    };

    // Counting pass: every cell in use settles its group. It rides along the packer's walk over
    // the cells, row by row as the grid holds them (a walk along z-rows would take cells a whole
    // row apart, which the processor's prefetching does not follow), so the grid is read once
    // for both; a level the packer cannot take is walked here. The groups are then counted in
    // the order the building pass takes them, z-row by z-row, so the table fills in that order.
    (void)mesh.groups.Range(0);
    int32_t largestGroup = 0;
    TerrainGroupRange* counted = nullptr;
    // The most vertices the cells can emit, by their shapes.
    size_t needed = 0;
    const auto columns = size_t(std::max(gridSize, 0));
    // Each cell's group, z-row by z-row; kNotInUse for a missing cell or one not in use.
    constexpr int32_t kNotInUse = std::numeric_limits<int32_t>::min();
    thread_local std::vector<int32_t> threadGroups;
    if (threadGroups.size() < columns * columns)
        threadGroups.resize(columns * columns);
    int32_t* const groups = threadGroups.data();
    auto countCell = [groups, columns, &needed](TerrainCell* cell, int32_t x, int32_t z) {
        int32_t& group = groups[size_t(z - 1) * columns + size_t(x - 1)];
        group = kNotInUse;
        if (cell == nullptr || cell->inUse == 0)
            return;
        if (cell->group == -1)
            cell->group = 0;
        if (cell->assignedGroup != -1)
            cell->group = cell->assignedGroup;
        group = cell->group;
        if (cell->shapeProcessor != nullptr)
            needed += MostVertices(*cell->shapeProcessor);
    };

    // The heights, shapes and layers stay as they are while the level is built, so every grid
    // point's normal and the records its four tiles offer for it are found once: by the packer,
    // or for a level it cannot take by the mesh's caches.
    SlotResolver slots(slotMap);
    LevelPacker packer(mesh, slots);
    bool packed = false;
    if (LevelPacker::Fits(gridSize)) {
        packer.Sample(countCell);
        packed = true;
    } else {
        for (int32_t x = 1; x <= gridSize; ++x) {
            for (int32_t z = 1; z <= gridSize; ++z)
                countCell(cellAt(x, z), x, z);
        }
    }
    for (size_t i = 0; i < columns * columns; ++i) {
        const int32_t group = groups[i];
        if (group == kNotInUse)
            continue;
        // Linked cells that no region took (group 1) are drawn too: the range runs up to
        // the largest group of any cell, not only to the largest region id.
        largestGroup = std::max(largestGroup, group);
        // Neighbouring cells mostly share a group: its range is looked up again only on a change.
        if (counted == nullptr || counted->groupId != group)
            counted = &mesh.groups.Range(group);
        counted->cellCount += 1;
    }

    // Building pass: one contiguous range per group, in increasing id. A level of one group is
    // written in one pass, which finds the grid points as it goes; one of several finds them
    // all first.
    if (packed && mesh.groups.Size() == 1)
        packer.UsePointRows();
    else if (packed)
        packer.MakePoints();
    if (!packed) {
        mesh.CacheCornerNormals();
        mesh.CacheCornerOffers();
    }
    const double tile = double(mesh.tileSize);
    // Room for every tile's most, given back once the level is written.
    size_t written = 0;
    if (packed) {
        mesh.packedVertices.resize(needed);
        mesh.vertexExtras.resize(needed);
    } else {
        mesh.packedVertices.clear();
        mesh.vertexExtras.clear();
    }
    for (int32_t g = 0; packed && g <= largestGroup; ++g) {
        TerrainGroupRange* range = mesh.groups.FindValue(g);
        if (range == nullptr)
            continue;
        range->firstVertex = int32_t(written);
        // The range's counts and cell bounds are kept here while the cells are written: the
        // vertex stores could alias the range.
        const size_t groupFirst = written;
        std::array<int32_t, 4> bounds {range->minX, range->maxX, range->minZ, range->maxZ};
        for (int32_t z = 1; z <= gridSize; ++z) {
            // The first and last x of the row's cells that emitted triangles (0 for none): x
            // rises along the row, so they bound the row's cells.
            int32_t rowFirst = 0;
            int32_t rowLast = 0;
            packer.BeginRow(z);
            for (int32_t x = 1; whole && x <= std::min(kPrefetchCells, gridSize); ++x)
                PrefetchCell(*cellAt(x, z));
            for (int32_t x = 1; x <= gridSize; ++x) {
                if (whole && x + kPrefetchCells <= gridSize)
                    PrefetchCell(*cellAt(x + kPrefetchCells, z));
                TerrainCell* cell = cellAt(x, z);
                if (cell == nullptr || cell->inUse == 0 || cell->group != g || cell->shapeProcessor == nullptr)
                    continue;
                const size_t count = packer.Cell(*cell, x, z, mesh.packedVertices.data() + written,
                                                 mesh.vertexExtras.data() + written);
                written += count;
                if (count >= 3) {
                    rowFirst = rowFirst != 0 ? rowFirst : x;
                    rowLast = x;
                }
            }
            if (rowLast != 0) {
                bounds[0] = std::min(bounds[0], rowFirst - 1);
                bounds[1] = std::max(bounds[1], rowLast - 1);
                bounds[2] = std::min(bounds[2], z - 1);
                bounds[3] = std::max(bounds[3], z - 1);
            }
        }
        const auto triangleCount = int32_t((written - groupFirst) / 3);
        mesh.triangleCount += triangleCount;
        range->triangleCount += triangleCount;
        range->minX = bounds[0];
        range->maxX = bounds[1];
        range->minZ = bounds[2];
        range->maxZ = bounds[3];
    }
    if (packed) {
        mesh.packedVertices.resize(written);
        mesh.vertexExtras.resize(written);
        packer.StoreBounds(mesh.boundsMin, mesh.boundsMax);
    }
    // A level the packer cannot take is built processor by processor.
    for (int32_t g = 0; !packed && g <= largestGroup; ++g) {
        TerrainGroupRange* range = mesh.groups.FindValue(g);
        if (range == nullptr)
            continue;
        range->firstVertex = int32_t(mesh.packedVertices.size());
        for (int32_t z = 1; z <= gridSize; ++z) {
            for (int32_t x = 1; x <= gridSize; ++x) {
                TerrainCell* cell = cellAt(x, z);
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
    // The packer's walk has seen cells 0 .. gridSize + 1 on both axes while they were near; the
    // rest of the grid, if any, is looked at here.
    bool anyAssigned = packed && packer.AnyAssigned();
    const size_t seen = packed ? size_t(gridSize) + 2 : 0;
    if (level.cells) {
        const TerrainCellGrid& cells = *level.cells;
        for (size_t x = 0; !anyAssigned && x < cells.size(); ++x) {
            const std::vector<TerrainCell>& row = cells[x];
            const size_t from = x < seen ? std::min(seen, row.size()) : 0;
            anyAssigned = std::any_of(row.begin() + ptrdiff_t(from), row.end(), assigned);
        }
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
