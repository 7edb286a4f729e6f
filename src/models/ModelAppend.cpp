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
// The hash of a whole record (its slot bytes ignored), read from the bits of its coordinates: +0
// is added first, which turns -0 into +0 and leaves every other value as it is (a NaN, which
// matches nothing, may change), so equal positions hash alike. z is spread over 64 bits and mixed
// into x and y; the table takes the top bits of a Fibonacci product of the result.
[[gnu::always_inline]] inline uint64_t HashRecord(__m128 record)
{
    const __m128i bits = _mm_castps_si128(_mm_add_ps(record, _mm_setzero_ps()));
    const auto xy = uint64_t(_mm_cvtsi128_si64(bits));
    const auto z = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(bits, 2)));
    return xy ^ (uint64_t(z) * 0xC2B2AE3D27D4EB4Full);
}
#endif

// The weld's map from an exact position to its first vertex. Each new position is appended to a
// list of entries (a copy of the vertex record, whose slot gives the bone through its part's
// table), which the weld writes in order;
// an open-addressing table of 4-byte slots over a power-of-two size finds them. A slot holds, from
// the top, the weld's stamp, a part of the position's hash and the entry's number counted from 1:
// a slot is in use when it carries the weld's stamp, and most slots of other positions are passed
// by on their hash part without reading their entries. The stamps of the welds between two
// clearings rise, so a slot is in use exactly when it is not below the weld's stamp bits. The table is a quarter of the size a slot
// holding the whole position would need, and so stays in the nearer caches while the positions
// visit it at random. The calling thread keeps both between welds; a weld sizes them once for all
// of its positions (the table at most half full), so it neither allocates per vertex nor
// rehashes, and stamps instead of clearing the table: it is cleared when the stamps run out or
// their width changes.
class PositionMap {
public:
    // An entry is the first vertex record at its position, as it was before the weld moved or
    // changed it: the bone of its slot is looked up in its part's table only when a later vertex
    // lies there.
    using Entry = VertexPosition;

    // Welds of more positions than this are refused as though memory had run out: the entry
    // numbers, at least one stamp bit and the table index must share the slot and the hash.
    static constexpr uint64_t kMaxPositions = uint64_t(1) << 30;
    // The stamp's width when the entry numbers leave room for it; a weld of more positions has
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

    // Starts a weld of up to `positions` positions over `parts` parts; false when memory runs out.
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
        while (size < 2 * positions)
            size *= 2;
        if (size > m_size) {
            auto* slots = static_cast<uint32_t*>(MemAlloc(size * sizeof(uint32_t)));
            if (slots == nullptr)
                return false;
            MemFree(m_slots);
            m_slots = slots;
            m_size = size;
            std::memset(m_slots, 0, size * sizeof(uint32_t));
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
        // Entry numbers run from 1 to `positions`.
        m_numberBits = uint32_t(std::bit_width(positions));
        // Stamp 0 is never given, so a cleared slot is free in every weld, and the stamps rise
        // until the table is cleared again. Slots of a weld whose stamp had another width could
        // carry any stamp in the bits this weld reads.
        const uint32_t stampBits = std::min(kStampBits, 32 - m_numberBits);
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
        // Where the next new entry goes.
        Entry* next;
        uint64_t mask;
        // The shift that brings a hash product's home bits to the top of its low 64 - 32 bits:
        // the home index above bit 32, the 32 bits below the home under it.
        uint32_t windowShift;
        // The weld's stamp in the slot bits that carry it, the bits below clear.
        uint32_t stamp;
        // The slot bits that carry the hash part, and those of the entry number.
        uint32_t hashBits;
        uint32_t numberMask;
        // The weld's stamp with the number of the newest entry (0 before the first) in the bits
        // below it: a new entry's slot is this, one up, with its hash part.
        uint32_t stampedNumber;

        // Where the search for a position starts: the top bits of its hash product, the home
        // slot's index above bit 32 and, under it, the 32 bits its slot takes the hash part from.
        // One word, so the ring of homes the weld works out ahead is stored and read in one move
        // a vertex.
        struct Home {
            uint64_t top;
        };
        [[nodiscard]] Home HomeOf(const VertexPosition& v) const
        {
#if defined(KILN_WELD_RECORDS)
            const uint64_t hash = HashRecord(_mm_loadu_ps(&v.x));
#else
            const uint64_t hash = HashPosition(v.x, v.y, v.z);
#endif
            return Home {(hash * 0x9E3779B97F4A7C15ull) >> windowShift};
        }
        // The index of the home slot.
        [[nodiscard]] static uint64_t IndexOf(const Home& home) { return home.top >> 32; }
        // The position's hash part, in the slot bits that carry it.
        [[nodiscard]] uint32_t HashPartOf(const Home& home) const { return uint32_t(home.top) & hashBits; }
        // Asks for a home slot's line ahead of its search: the positions visit the table at random.
        void Prefetch(const Home& home) const { __builtin_prefetch(slots + IndexOf(home), 1); }

        // The entry of the position, whose search starts at `home`; a new one, a copy of the
        // record (and inserted true), when it is not in yet.
#if defined(KILN_WELD_RECORDS)
        // FindOrInsert of a whole record (x, y and z lanes; the slot bytes are not compared).
        [[gnu::always_inline]] const Entry& FindOrInsert(const Home& home, __m128 record, bool& inserted)
        {
            const uint32_t hashPart = HashPartOf(home);
            // The record goes where a new entry would, before the search: a position already in
            // leaves it there for the next new one to overwrite.
            _mm_storeu_ps(&next->x, record);
            for (uint64_t at = IndexOf(home);; at = (at + 1) & mask) {
                uint32_t& slot = slots[at];
                // Most positions are new to the map and most homes free: that is the straight road.
                if (slot < stamp) [[likely]] {
                    ++stampedNumber;
                    slot = hashPart | stampedNumber;
                    inserted = true;
                    return *next++;
                }
                if ((slot & ~numberMask) == (stamp | hashPart)) {
                    const Entry& entry = entries[(slot & numberMask) - 1];
                    // Ordered equality: +0 equals -0 and NaN equals nothing.
                    if ((_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(&entry.x), record)) & 7) == 7) {
                        inserted = false;
                        return entry;
                    }
                }
            }
        }
#else
        [[gnu::always_inline]] const Entry& FindOrInsert(const Home& home, const VertexPosition& record,
                                                         bool& inserted)
        {
            const uint32_t hashPart = HashPartOf(home);
            for (uint64_t at = IndexOf(home);; at = (at + 1) & mask) {
                uint32_t& slot = slots[at];
                if (slot < stamp) {
                    *next = record;
                    ++stampedNumber;
                    slot = hashPart | stampedNumber;
                    inserted = true;
                    return *next++;
                }
                if ((slot & ~numberMask) == (stamp | hashPart)) {
                    const Entry& entry = entries[(slot & numberMask) - 1];
                    if (entry.x == record.x && entry.y == record.y && entry.z == record.z) {
                        inserted = false;
                        return entry;
                    }
                }
            }
        }
#endif
    };

    // A part's bone ids by slot (kNoBone for a slot without a pair) and the index of its first
    // entry: an entry belongs to the last part whose first index is not above its own.
    struct PartTable {
        uint16_t boneOfSlot[256];
        uint64_t firstEntry;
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
        return View {m_slots,
                     m_entries,
                     m_entries,
                     m_mask,
                     m_shift - 32,
                     m_stamp << stampShift,
                     ~(stampMask | numberMask),
                     numberMask,
                     m_stamp << stampShift};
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

// The weld of every mesh part; with Shifted, each record is also moved by `shift` (its x, y and z
// lanes, the slot bytes kept) in the same pass, after its position has been looked up, so the
// weld still compares the positions as they were. False when there is nothing to weld or no
// memory for the map: the positions are then untouched.
static_assert(sizeof(VertexPosition) == 16 && offsetof(VertexPosition, x) == 0 && offsetof(VertexPosition, z) == 8);

template <bool Shifted>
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

#if defined(KILN_WELD_RECORDS)
    const __m128 offset = Shifted ? _mm_setr_ps(shift[0], shift[1], shift[2], 0.0f) : _mm_setzero_ps();
#endif
    PositionMap::View view = map.Current();
    PositionMap::PartTable* const tables = map.Parts();
    const PositionMap::Entry* const entries = view.entries;
    for (size_t part = 0; part < meshParts.Size(); ++part) {
        MeshGeometry& geometry = *meshParts[part]->geometry;
        // Slot to the bone id of the part's entries of that slot; the first pair of a slot wins.
        // A slot without a pair has no bone. The table is made before the part's first vertex,
        // so bone pairs the weld adds to the part later do not change it.
        PositionMap::PartTable& table = tables[part];
        std::fill(std::begin(table.boneOfSlot), std::end(table.boneOfSlot), kNoBone);
        table.firstEntry = uint64_t(view.next - entries);
        bool slotNamed[256] = {};
        for (const BoneMapEntry& entry : geometry.boneMap.entries) {
            if (entry.slot < 256 && !slotNamed[entry.slot]) {
                slotNamed[entry.slot] = true;
                table.boneOfSlot[entry.slot] = entry.key;
            }
        }
        // Slot 0 is no bone, whatever pair names it.
        table.boneOfSlot[0] = kNoBone;
        VertexPosition* vertices = geometry.positions.Data();
        const size_t count = geometry.positions.Size();
        // The bone of an entry: its slot's in its part's table (most often this part's).
        auto boneOf = [&](const PositionMap::Entry& entry) {
            const auto index = uint64_t(&entry - entries);
            const PositionMap::PartTable* owner = &table;
            if (index < table.firstEntry) {
                owner = std::upper_bound(tables, tables + part, index,
                                         [](uint64_t i, const PositionMap::PartTable& t) { return i < t.firstEntry; }) -
                        1;
            }
            return owner->boneOfSlot[entry.boneSlot];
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
        // The vertex is looked up (and its record kept when it is new) before it is moved, so the
        // weld compares the positions as they were.
        auto weldOne = [&](VertexPosition& v, const PositionMap::View::Home& home) {
#if defined(KILN_WELD_RECORDS)
            const __m128 record = _mm_loadu_ps(&v.x);
            bool inserted = false;
            const PositionMap::Entry& first = view.FindOrInsert(home, record, inserted);
            if (!inserted) [[unlikely]]
                follow(v, boneOf(first));
            if constexpr (Shifted) {
                // x and y, then z: the slot bytes are not written, so their lane of the sum
                // (whatever float their bits make) is dropped and they keep every bit, the slot
                // the weld may just have given included.
                const __m128 moved = _mm_add_ps(record, offset);
                _mm_storel_pi(reinterpret_cast<__m64*>(&v.x), moved);
                _mm_store_ss(&v.z, _mm_movehl_ps(moved, moved));
            }
#else
            bool inserted = false;
            const PositionMap::Entry& first = view.FindOrInsert(home, v, inserted);
            if (!inserted)
                follow(v, boneOf(first));
            if constexpr (Shifted) {
                v.x += shift[0];
                v.y += shift[1];
                v.z += shift[2];
            }
#endif
        };
        // Home slots are worked out kAhead vertices early and their lines prefetched, so the
        // searches find them in the cache: a ring holds the homes of the next kAhead vertices,
        // and each vertex's slot in it takes the home of the vertex kAhead further on. A vertex's
        // home is read from its position before any vertex is welded or moved past it, as the
        // weld of one vertex changes no other.
        constexpr size_t kAhead = 16;
        PositionMap::View::Home homes[kAhead];
        const size_t lead = std::min(count, kAhead);
        for (size_t i = 0; i < lead; ++i) {
            homes[i] = view.HomeOf(vertices[i]);
            view.Prefetch(homes[i]);
        }
        // v walks the vertices and ring its slot in the ring; the vertices before aheadEnd have
        // one kAhead further on.
        VertexPosition* v = vertices;
        VertexPosition* const aheadEnd = vertices + (count - lead);
        VertexPosition* const end = vertices + count;
        // Whole blocks of kAhead vertices first, each vertex's ring slot known in the code, so
        // the ring is indexed without arithmetic and the loop counts blocks.
        for (; size_t(aheadEnd - v) >= kAhead; v += kAhead) {
#pragma GCC unroll 16
            for (size_t k = 0; k < kAhead; ++k) {
                const PositionMap::View::Home ahead = view.HomeOf(v[k + kAhead]);
                view.Prefetch(ahead);
                const PositionMap::View::Home home = homes[k];
                homes[k] = ahead;
                weldOne(v[k], home);
            }
        }
        // v is a whole number of blocks in: its ring slot is the first.
        size_t ring = 0;
        for (; v != aheadEnd; ++v, ring = (ring + 1) % kAhead) {
            const PositionMap::View::Home ahead = view.HomeOf(v[kAhead]);
            view.Prefetch(ahead);
            const PositionMap::View::Home home = homes[ring];
            homes[ring] = ahead;
            weldOne(*v, home);
        }
        for (; v != end; ++v, ring = (ring + 1) % kAhead)
            weldOne(*v, homes[ring]);
    }
    return true;
}

} // namespace

void Model::WeldSeamBones()
{
    (void)WeldMeshParts<false>(meshParts, nullptr);
}

void Model::WeldSeamBonesAndTranslate(float x, float y, float z)
{
    const float shift[3] = {x, y, z};
    if (!WeldMeshParts<true>(meshParts, shift)) {
        Translate(x, y, z);
        return;
    }
    TranslateAllButMeshPositions(x, y, z);
}

} // namespace hvn
