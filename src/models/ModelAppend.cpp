#include "core/Allocator.h"
#include "models/Model.h"
#include "models/SaturatingCast.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#define KILN_WELD_RECORDS 1
#include <emmintrin.h>
#endif

namespace hvn {

namespace {

// Bone ids of the weld; 0xFFFF marks a position whose first vertex had no bone.
constexpr uint16_t kNoBone = 0xFFFF;
// The weld never hands out a bone slot above this one.
constexpr uint8_t kLastWeldSlot = 55;

#if !defined(KILN_WELD_RECORDS)
// Exact positions: +0 equals -0 and a NaN coordinate matches nothing. The hash mixes the three
// coordinates scaled by large constants, truncated toward zero.
[[gnu::always_inline]] inline uint64_t HashPosition(float x, float y, float z)
{
    const int64_t hx = SaturatingInt64(x * 73856096.0f);
    const int64_t hy = SaturatingInt64(y * 19349652.0f);
    const int64_t hz = SaturatingInt64(z * 83492792.0f);
    return uint64_t(hx ^ hy ^ hz);
}
#else
// The bits of a record's coordinates once +0 has been added to them, which turns -0 into +0 (so
// equal positions have equal bits, NaN aside), x and y in one word.
// zLane holds z in its first lane, so that a store of z may take it from there.
struct PositionBits {
    uint64_t xy;
    uint32_t z;
    __m128i zLane;
};

[[gnu::always_inline]] inline PositionBits BitsOf(__m128 normalised)
{
    const __m128i bits = _mm_castps_si128(normalised);
    const __m128i zLane = _mm_shuffle_epi32(bits, 2);
    return PositionBits {uint64_t(_mm_cvtsi128_si64(bits)), uint32_t(_mm_cvtsi128_si32(zLane)), zLane};
}

// The hash of a position from those bits: z is spread over 64 bits by an odd 31-bit factor (one
// multiply by an immediate) and mixed into x and y; the table takes the top bits of a Fibonacci
// product of the result.
[[gnu::always_inline]] inline uint64_t HashBits(uint64_t xy, uint32_t z)
{
    return xy ^ (uint64_t(z) * 0x5BD1E995ull);
}

[[gnu::always_inline]] inline uint64_t HashBits(const PositionBits& bits)
{
    return HashBits(bits.xy, bits.z);
}
#endif

// The weld's map from an exact position to the first vertex there. Every vertex of a weld has an
// entry, numbered from 1 in the order the weld visits the vertices: the vertex itself when the
// weld moves no coordinate by more than a sign of zero, else a copy of its record as it was
// before the weld moved it, which the weld writes as it reads the vertex, whether or not the
// position is new (so the map needs no list of its own to append to). The first vertex at a
// position is never changed by the weld. An open-addressing table of 4-byte slots over a
// power-of-two size finds the entry of each position's first vertex. A slot holds, from the top,
// the weld's stamp, a part of the position's hash and the entry's number: a slot is in use when
// it carries the weld's stamp, and most slots of other positions are passed by on their hash
// part without reading their entries. The stamps of the welds between two clearings rise, so a
// slot is in use exactly when it is not below the weld's stamp bits. The table is a quarter of
// the size a slot holding the whole position would need; its lines are asked for well ahead of
// their searches, so a table at most a quarter full (most homes free, most taken ones followed by
// a free slot) costs less than the probes of a fuller one. The calling thread keeps both between
// welds; a weld sizes them once for all of its vertices, so it neither allocates per vertex nor
// rehashes, and stamps instead of clearing the table: it is cleared when the stamps run out or
// their width changes.
class PositionMap {
public:
    // The record of a vertex as the weld compares it: the bone of its slot is looked up in its
    // part's table only when a later vertex lies at its position.
    using Entry = VertexPosition;

    // Welds of more vertices than this are refused as though memory had run out: the entry
    // numbers, at least one stamp bit and the table index must share the slot and the hash.
    static constexpr uint64_t kMaxPositions = uint64_t(1) << 30;
    // The stamp's width when the entry numbers leave room for it; a weld of more vertices has
    // what room is left, at least one bit.
    static constexpr uint32_t kStampBits = 8;

    PositionMap() = default;
    PositionMap(const PositionMap&) = delete;
    PositionMap& operator=(const PositionMap&) = delete;
    ~PositionMap()
    {
        MemFree(m_slots);
        MemFree(m_entries);
        MemFree(m_parts);
    }

    // Starts a weld of `positions` vertices over `parts` parts; false when memory runs out.
    [[nodiscard]] bool Begin(uint64_t positions, size_t parts)
    {
        if (positions > kMaxPositions)
            return false;
        if (parts > m_partCount) {
            auto* tables = static_cast<PartTable*>(MemAlloc(parts * sizeof(PartTable)));
            if (tables == nullptr)
                return false;
            MemFree(m_parts);
            m_parts = tables;
            m_partCount = parts;
        }
        uint64_t size = 64;
        while (size < 4 * positions)
            size *= 2;
        // Entry numbers run from 1 to `positions`.
        const uint32_t numberBits = uint32_t(std::bit_width(positions));
        const uint32_t stampBits = std::min(kStampBits, 32 - numberBits);
        if (size > m_size) {
            auto* slots = static_cast<uint32_t*>(MemAlloc(size * sizeof(uint32_t)));
            if (slots == nullptr)
                return false;
            MemFree(m_slots);
            m_slots = slots;
            m_size = size;
            // Cleared once, for stamps of this weld's width from 1 on.
            std::memset(m_slots, 0, size * sizeof(uint32_t));
            m_stampBits = stampBits;
            m_stamp = 0;
        }
        if (positions > m_entryCount) {
            auto* entries = static_cast<Entry*>(MemAlloc(positions * sizeof(Entry)));
            if (entries == nullptr)
                return false;
            MemFree(m_entries);
            m_entries = entries;
            m_entryCount = positions;
        }
        m_shift = 64 - uint32_t(std::countr_zero(size));
        m_mask = size - 1;
        m_numberBits = numberBits;
        // Stamp 0 is never given, so a cleared slot is free in every weld, and the stamps rise
        // until the table is cleared again. Slots of a weld whose stamp had another width could
        // carry any stamp in the bits this weld reads.
        if (stampBits != m_stampBits || ++m_stamp == uint32_t(1) << stampBits) {
            std::memset(m_slots, 0, m_size * sizeof(uint32_t));
            m_stampBits = stampBits;
            m_stamp = 1;
        }
        return true;
    }

    // The table as one weld reads and fills it. A weld works on a copy of these fields in a
    // local: its stores of vertex bytes could otherwise alias the map's own fields and reload
    // them on every vertex. Slots are found by their index, which the processor scales in the
    // address of the load and the store.
    struct View {
        uint32_t* slots;
        Entry* entries;
        uint64_t mask;
        // The shift that brings a hash product's home bits to the top of its low 64 - 32 bits:
        // the home index above bit 32, the 32 bits below the home under it.
        uint32_t windowShift;
        // The bits of a shifted hash product that a home keeps: the index and the hash part.
        uint64_t homeMask;
        // The weld's stamp in the slot bits that carry it, the bits below clear.
        uint32_t stamp;
        // The slot bits that carry the hash part, and those of the entry number.
        uint32_t hashBits;
        uint32_t numberMask;

        // Where the search for a position starts: the home slot's index above bit 32 and, under
        // it, the position's hash part in the slot bits that carry it (the other bits clear), so
        // a slot is the home's low word with the stamped entry number added. One word, so the
        // ring of homes the weld works out ahead is stored and read in one move a vertex.
        struct Home {
            uint64_t top;
        };
#if defined(KILN_WELD_RECORDS)
        [[nodiscard]] Home HomeOf(const PositionBits& bits) const { return HomeOfHash(HashBits(bits)); }
        [[nodiscard]] Home HomeOfHash(uint64_t hash) const
        {
            return Home {((hash * 0x9E3779B97F4A7C15ull) >> windowShift) & homeMask};
        }
#else
        [[nodiscard]] Home HomeOf(const VertexPosition& v) const
        {
            const uint64_t hash = HashPosition(v.x, v.y, v.z);
            return Home {((hash * 0x9E3779B97F4A7C15ull) >> windowShift) & homeMask};
        }
#endif
        // The index of the home slot.
        [[nodiscard]] static uint64_t IndexOf(const Home& home) { return home.top >> 32; }
        // The position's hash part, in the slot bits that carry it.
        [[nodiscard]] static uint32_t HashPartOf(const Home& home) { return uint32_t(home.top); }
        // Asks for a home slot's line ahead of its search: the positions visit the table at random.
        void Prefetch(const Home& home) const { __builtin_prefetch(slots + IndexOf(home), 1); }

        // The search past a taken home: the number of an earlier vertex at the position of
        // `record`, whose slot value (the stamp, the hash part and its number) is `value`, or 0
        // when there is none, that value then taking the first free slot. `entryAt` gives the
        // entry of a number. The fields come as values, so that the weld's loop keeps its own
        // copies in registers.
        template <typename EntryAt>
        [[gnu::always_inline]] static uint32_t Search(uint32_t* slots, uint64_t mask, uint32_t stamp,
                                                      uint32_t numberMask, uint64_t home, uint32_t value,
                                                      const Entry& record, EntryAt&& entryAt)
        {
            const uint32_t tag = stamp | (uint32_t(home) & ~numberMask);
            for (uint64_t at = home >> 32;; at = (at + 1) & mask) {
                uint32_t& slot = slots[at];
                if (slot < stamp) {
                    slot = value;
                    return 0;
                }
                if ((slot & ~numberMask) == tag) {
                    const uint32_t number = slot & numberMask;
                    // Ordered equality: +0 equals -0 and NaN equals nothing.
                    if (SamePosition(entryAt(number), record))
                        return number;
                }
            }
        }

        [[nodiscard]] static bool SamePosition(const Entry& a, const Entry& b)
        {
#if defined(KILN_WELD_RECORDS)
            return (_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(&a.x), _mm_loadu_ps(&b.x))) & 7) == 7;
#else
            return a.x == b.x && a.y == b.y && a.z == b.z;
#endif
        }
    };

    // A part's bone ids by slot (kNoBone for a slot without a pair), the number of its first
    // vertex less one (a vertex belongs to the last part whose first index is not above its own)
    // and its vertices.
    struct PartTable {
        uint16_t boneOfSlot[256];
        uint64_t firstEntry;
        const VertexPosition* vertices;
    };
    // The tables of the weld's parts, in part order.
    [[nodiscard]] PartTable* Parts() const { return m_parts; }

    [[nodiscard]] View Current() const
    {
        // From the top: the stamp, the hash part and the number; Begin keeps the number below 32
        // bits and the stamp at one bit at least.
        const uint32_t numberMask = (uint32_t(1) << m_numberBits) - 1;
        const uint32_t stampShift = 32 - m_stampBits;
        const uint32_t stampMask = ~uint32_t(0) << stampShift;
        const uint32_t hashBits = ~(stampMask | numberMask);
        return View {m_slots,
                     m_entries,
                     m_mask,
                     m_shift - 32,
                     ~uint64_t(0) << 32 | hashBits,
                     m_stamp << stampShift,
                     hashBits,
                     numberMask};
    }

private:
    uint32_t* m_slots = nullptr;
    uint64_t m_size = 0;
    Entry* m_entries = nullptr;
    uint64_t m_entryCount = 0;
    uint64_t m_mask = 0;
    uint32_t m_shift = 64;
    uint32_t m_numberBits = 0;
    uint32_t m_stampBits = 0;
    uint32_t m_stamp = 0;
    PartTable* m_parts = nullptr;
    size_t m_partCount = 0;
};

// The calling thread's weld map: made on the thread's first weld, released when the thread ends.
PositionMap& ThreadPositionMap()
{
    thread_local PositionMap map;
    return map;
}

bool IsValidBox(const BoundingBox& box)
{
    return box.max.x >= box.min.x && box.max.y >= box.min.y && box.max.z >= box.min.z;
}

} // namespace

void Model::Append(const Model& other)
{
    if (state == ModelState::Empty)
        state = other.state;
    else if (other.state != ModelState::Empty && other.state < state)
        state = other.state;
    if (IsValidBox(other.bounds))
        BoundingBox::AddBox(bounds, other.bounds);

    for (const MeshPartRef& modelPart : other.meshParts)
        meshParts.PushBack(MeshPartPool::Clone(*modelPart, this, GeometrySharing::DeepCopy));
    for (const QuadBatchPartRef& modelPart : other.quadParts)
        quadParts.PushBack(QuadBatchPartPool::Clone(*modelPart, this, GeometrySharing::DeepCopy));
    for (const SharedPtr<ModelPointRecord>& record : other.triangleAttachments)
        triangleAttachments.PushBack(record);
    for (const SharedPtr<ModelPointRecord>& record : other.pointAttachments)
        pointAttachments.PushBack(record);
    for (uint32_t id : other.sourceIds)
        sourceIds.PushBack(id);
}

namespace {

// How the weld moves the records it reads: not at all, by +0 on every axis (which still turns -0
// into +0, as Translate does) or by any other offset.
enum class WeldMove { None, Zero, Offset };

// The weld of every mesh part; unless Move is None, each record is also moved by `shift` (its x,
// y and z lanes, the slot bytes kept) in the same pass, once its entry has kept the position as
// it was, so the weld still compares the positions as they were. Settled coordinates (no -0 and
// no signalling NaN) are hashed as they are, and a zero move of them writes nothing. False when
// there is nothing to weld or no memory for the map: the positions are then untouched.
static_assert(sizeof(VertexPosition) == 16 && offsetof(VertexPosition, x) == 0 && offsetof(VertexPosition, z) == 8);

template <WeldMove Move, MeshCoordinates Coordinates>
bool WeldMeshParts(Vector<MeshPartRef>& meshParts, [[maybe_unused]] const float* shift)
{
    PositionMap& map = ThreadPositionMap();
    bool anyBones = false;
    uint64_t positions = 0;
    for (const MeshPartRef& modelPart : meshParts) {
        anyBones = anyBones || modelPart->geometry->boneSlotCount > 1;
        positions += modelPart->geometry->positions.Size();
    }
    if (!anyBones || !map.Begin(positions, meshParts.Size()))
        return false;

    // Unless the weld moves records by an offset, a vertex's record keeps the position the weld
    // compares (signs of zero aside, which compare equal) and the first vertex at a position is
    // never changed: the vertices are their own entries.
    constexpr bool kInPlace = Move != WeldMove::Offset;
    // Settled coordinates are their own +0 sums: their bits are hashed as they are, and a zero
    // move leaves them as they are.
    constexpr bool kSettled = Coordinates == MeshCoordinates::Settled;
#if defined(KILN_WELD_RECORDS)
    const __m128 offset = Move == WeldMove::Offset ? _mm_setr_ps(shift[0], shift[1], shift[2], 0.0f) : _mm_setzero_ps();
#endif
    const PositionMap::View view = map.Current();
    PositionMap::PartTable* const tables = map.Parts();
    PositionMap::Entry* const entries = view.entries;
    uint32_t* const slots = view.slots;
    const uint32_t stamp = view.stamp;
    uint64_t firstEntry = 0;
    for (size_t part = 0; part < meshParts.Size(); ++part) {
        MeshGeometry& geometry = *meshParts[part]->geometry;
        // Slot to the bone id of the part's entries of that slot; the first pair of a slot wins.
        // A slot without a pair has no bone. The table is made before the part's first vertex,
        // so bone pairs the weld adds to the part later do not change it.
        PositionMap::PartTable& table = tables[part];
        std::fill(std::begin(table.boneOfSlot), std::end(table.boneOfSlot), kNoBone);
        table.firstEntry = firstEntry;
        bool slotNamed[256] = {};
        for (const BoneMapEntry& entry : geometry.boneMap.entries) {
            if (entry.slot < 256 && !slotNamed[entry.slot]) {
                slotNamed[entry.slot] = true;
                table.boneOfSlot[entry.slot] = entry.key;
            }
        }
        // Slot 0 is no bone, whatever pair names it.
        table.boneOfSlot[0] = kNoBone;
        VertexPosition* const vertices = geometry.positions.Data();
        const size_t count = geometry.positions.Size();
        table.vertices = vertices;
        // The part's vertex i has entry number firstEntry + i + 1, and its slot value is its
        // home's hash part plus the stamped number. Its entry lies a fixed distance from it.
        const uint32_t stampedFirst = view.stamp | uint32_t(firstEntry + 1);
        const uintptr_t toEntry =
            reinterpret_cast<uintptr_t>(entries + firstEntry) - reinterpret_cast<uintptr_t>(vertices);
        auto entryOf = [toEntry](VertexPosition* v) {
            return reinterpret_cast<PositionMap::Entry*>(reinterpret_cast<uintptr_t>(v) + toEntry);
        };
        firstEntry += count;

        // The table of the part of the vertex of index `index` (number less one): most often
        // this part's.
        auto ownerOf = [&](uint64_t index) {
            if (index >= table.firstEntry)
                return static_cast<const PositionMap::PartTable*>(&table);
            return static_cast<const PositionMap::PartTable*>(
                std::upper_bound(tables, tables + part, index,
                                 [](uint64_t i, const PositionMap::PartTable& t) { return i < t.firstEntry; }) -
                1);
        };
        // The entry of a vertex number, `owner` set to its part's table: its copy, or the vertex
        // itself when the weld moves nothing but signs of zero.
        auto entryAt = [&](uint32_t number, const PositionMap::PartTable*& owner) -> const PositionMap::Entry& {
            owner = ownerOf(number - 1);
            if constexpr (kInPlace)
                return owner->vertices[number - 1 - owner->firstEntry];
            else
                return entries[number - 1];
        };
        // A vertex that lies where an earlier one lies takes that one's bone.
        auto follow = [&](VertexPosition& v, uint16_t bone) {
            if (bone == kNoBone) {
                v.boneSlot = 0;
            } else if (const BoneMapEntry* entry = geometry.boneMap.Find(bone)) {
                v.boneSlot = uint8_t(entry->slot);
            } else if (geometry.boneSlotCount <= kLastWeldSlot) {
                (void)geometry.boneMap.Insert(bone, geometry.boneSlotCount);
                v.boneSlot = geometry.boneSlotCount;
                ++geometry.boneSlotCount;
            }
        };
        // Reads a vertex ahead of its weld: keeps a copy of its record as its entry when it is to
        // be moved by an offset, works out its home and asks for the home's line, and moves it.
        // The weld of one vertex changes no other vertex (nor its entry), and it reads its own
        // position from its entry (or, moved by no more than a sign of zero, from itself), so the
        // vertex may be moved before it is welded.
        auto readAhead = [&](VertexPosition& v) {
#if defined(KILN_WELD_RECORDS)
            if constexpr (kSettled && Move != WeldMove::Offset) {
                // Two plain loads: nothing is written back and no lane of the record is needed.
                uint64_t xy;
                uint32_t z;
                std::memcpy(&xy, &v.x, sizeof xy);
                std::memcpy(&z, &v.z, sizeof z);
                const PositionMap::View::Home home = view.HomeOfHash(HashBits(xy, z));
                view.Prefetch(home);
                return home;
            }
            const __m128 record = _mm_loadu_ps(&v.x);
            if constexpr (!kInPlace)
                _mm_storeu_ps(&entryOf(&v)->x, record);
            // +0 added turns -0 into +0 and leaves every other value as it is (a NaN, which
            // matches nothing, may change), so equal positions hash alike. It is also the
            // move by a zero offset.
            const __m128 normalised = kSettled ? record : _mm_add_ps(record, _mm_setzero_ps());
            const PositionBits bits = BitsOf(normalised);
            const PositionMap::View::Home home = view.HomeOf(bits);
            view.Prefetch(home);
            // x and y, then z: the slot bytes are not written, so their lane of the sum (whatever
            // float their bits make) is dropped and they keep every bit. The coordinates moved by
            // a zero offset are the bits the hash was read from.
            if constexpr (Move == WeldMove::Zero) {
                _mm_storel_pi(reinterpret_cast<__m64*>(&v.x), normalised);
                _mm_store_ss(&v.z, _mm_castsi128_ps(bits.zLane));
            } else if constexpr (Move == WeldMove::Offset) {
                const __m128 moved = _mm_add_ps(record, offset);
                _mm_storel_pi(reinterpret_cast<__m64*>(&v.x), moved);
                _mm_store_ss(&v.z, _mm_movehl_ps(moved, moved));
            }
#else
            if constexpr (!kInPlace)
                *entryOf(&v) = v;
            const PositionMap::View::Home home = view.HomeOf(v);
            view.Prefetch(home);
            if constexpr (Move == WeldMove::Offset || (Move == WeldMove::Zero && !kSettled)) {
                v.x += shift[0];
                v.y += shift[1];
                v.z += shift[2];
            }
#endif
            return home;
        };
        // Vertex i takes its home slot when that is free (most positions are new and most homes
        // free: the straight road); otherwise the search finds an earlier vertex at its position,
        // whose bone it takes, or a free slot further on.
        auto weldOne = [&](VertexPosition& v, uint32_t number, const PositionMap::View::Home& home) {
            uint32_t& slot = slots[PositionMap::View::IndexOf(home)];
            const uint32_t value = PositionMap::View::HashPartOf(home) + number;
            if (slot < stamp) [[likely]] {
                slot = value;
                return;
            }
            // Most taken homes hold another position's hash part and are followed by a free slot:
            // the search's first two steps, without its set-up.
            if (((slot ^ value) & ~view.numberMask) != 0) {
                uint32_t& next = slots[(PositionMap::View::IndexOf(home) + 1) & view.mask];
                if (next < stamp) {
                    next = value;
                    return;
                }
            }
            const PositionMap::Entry& record = kInPlace ? v : *entryOf(&v);
            // The part of the last entry compared, which is the earlier vertex's when one is found.
            const PositionMap::PartTable* owner = nullptr;
            const PositionMap::Entry* match = nullptr;
            auto compared = [&](uint32_t earlier) -> const PositionMap::Entry& {
                match = &entryAt(earlier, owner);
                return *match;
            };
            const uint32_t first =
                PositionMap::View::Search(slots, view.mask, stamp, view.numberMask, home.top, value, record, compared);
            // The earlier vertex's bone: its entry's slot's in its part's table.
            if (first != 0)
                follow(v, owner->boneOfSlot[match->boneSlot]);
        };
        // Homes are worked out kAhead vertices early and their lines prefetched, so the searches
        // find them in the cache: a ring holds the homes of the next kAhead vertices, and each
        // vertex's slot in it takes the home of the vertex kAhead further on. The table's lines
        // mostly come from beyond the nearer caches, so the look-ahead spans several blocks.
        constexpr size_t kAhead = 64;
        constexpr size_t kBlock = 16;
        static_assert(kAhead % kBlock == 0);
        PositionMap::View::Home homes[kAhead];
        const size_t lead = std::min(count, kAhead);
        for (size_t i = 0; i < lead; ++i)
            homes[i] = readAhead(vertices[i]);
        // v walks the vertices and number its stamped entry number.
        VertexPosition* v = vertices;
        VertexPosition* const end = vertices + count;
        uint32_t number = stampedFirst;
        // Whole blocks of kBlock vertices first, each vertex's place in its block known in the
        // code, so the ring is read at fixed offsets from the block's part of it.
        PositionMap::View::Home* ring = homes;
        for (; size_t(end - v) >= kAhead + kBlock; v += kBlock, number += uint32_t(kBlock)) {
#pragma GCC unroll 16
            for (size_t k = 0; k < kBlock; ++k) {
                const PositionMap::View::Home ahead = readAhead(v[kAhead + k]);
                const PositionMap::View::Home home = ring[k];
                ring[k] = ahead;
                weldOne(v[k], number + uint32_t(k), home);
            }
            ring = ring + kBlock == homes + kAhead ? homes : ring + kBlock;
        }
        // v is a whole number of blocks in: its ring slot is the next block's first.
        for (size_t at = size_t(ring - homes); v != end; ++v, ++number, at = (at + 1) % kAhead) {
            const PositionMap::View::Home home = homes[at];
            if (size_t(end - v) > kAhead)
                homes[at] = readAhead(v[kAhead]);
            weldOne(*v, number, home);
        }
    }
    return true;
}

} // namespace

void Model::WeldSeamBones(MeshCoordinates coordinates)
{
    if (coordinates == MeshCoordinates::Settled)
        (void)WeldMeshParts<WeldMove::None, MeshCoordinates::Settled>(meshParts, nullptr);
    else
        (void)WeldMeshParts<WeldMove::None, MeshCoordinates::Any>(meshParts, nullptr);
}

void Model::WeldSeamBonesAndTranslate(float x, float y, float z, MeshCoordinates coordinates)
{
    const float shift[3] = {x, y, z};
    // +0 on every axis (not -0, which keeps every coordinate as it is).
    const bool zero =
        std::bit_cast<uint32_t>(x) == 0 && std::bit_cast<uint32_t>(y) == 0 && std::bit_cast<uint32_t>(z) == 0;
    bool welded;
    if (zero && coordinates == MeshCoordinates::Settled) {
        // The move changes no bit of the mesh positions, whether or not there is anything to weld.
        (void)WeldMeshParts<WeldMove::None, MeshCoordinates::Settled>(meshParts, nullptr);
        TranslateAllButMeshPositions(x, y, z);
        return;
    }
    if (zero)
        welded = WeldMeshParts<WeldMove::Zero, MeshCoordinates::Any>(meshParts, shift);
    else if (coordinates == MeshCoordinates::Settled)
        welded = WeldMeshParts<WeldMove::Offset, MeshCoordinates::Settled>(meshParts, shift);
    else
        welded = WeldMeshParts<WeldMove::Offset, MeshCoordinates::Any>(meshParts, shift);
    if (!welded) {
        Translate(x, y, z);
        return;
    }
    TranslateAllButMeshPositions(x, y, z);
}

} // namespace hvn
