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
    const auto z = uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(bits, bits)));
    return xy ^ (uint64_t(z) * 0xC2B2AE3D27D4EB4Full);
}
#endif

// The weld's map from an exact position to the bone id of its first vertex: open addressing over
// a power-of-two table that the calling thread keeps between welds. A weld sizes it once for all
// of its positions (at most half full), so it neither allocates per vertex nor rehashes, and
// stamps instead of clearing it: a slot is in use when it carries the weld's stamp.
class PositionMap {
public:
    struct Slot {
        float x;
        float y;
        float z;
        uint16_t bone;
        uint16_t stamp;
    };
    static_assert(sizeof(Slot) == 16 && offsetof(Slot, bone) == 12 && offsetof(Slot, stamp) == 14);

    PositionMap() = default;
    PositionMap(const PositionMap&) = delete;
    PositionMap& operator=(const PositionMap&) = delete;
    ~PositionMap() { MemFree(m_slots); }

    // Starts a weld of up to `positions` positions; false when memory runs out.
    [[nodiscard]] bool Begin(uint64_t positions)
    {
        uint64_t size = 64;
        while (size < 2 * positions)
            size *= 2;
        if (size > m_size) {
            auto* slots = static_cast<Slot*>(MemAllocAlign8(size * sizeof(Slot)));
            if (slots == nullptr)
                return false;
            MemFree(m_slots);
            m_slots = slots;
            m_size = size;
            m_stamp = 0;
            std::memset(m_slots, 0, size * sizeof(Slot));
        }
        if (++m_stamp == 0) {
            std::memset(m_slots, 0, m_size * sizeof(Slot));
            m_stamp = 1;
        }
        m_shift = 64 - uint32_t(std::countr_zero(size));
        m_mask = size - 1;
        return true;
    }

    // The table as one weld reads it. A weld works on a copy of these fields in locals: its
    // stores of vertex bytes could otherwise alias the map's own fields and reload them on
    // every vertex. Slots are found by their byte offset in the table, which the searches add
    // to its start without scaling an index first.
    struct View {
        std::byte* slots;
        uint64_t offsetMask;
        uint32_t shift;
        uint16_t stamp;

        // The byte offset of the slot where the search for a vertex's position starts.
        [[nodiscard]] uint64_t HomeOffset(const VertexPosition& v) const
        {
#if defined(KILN_WELD_RECORDS)
            const uint64_t hash = HashRecord(_mm_loadu_ps(&v.x));
#else
            const uint64_t hash = HashPosition(v.x, v.y, v.z);
#endif
            return ((hash * 0x9E3779B97F4A7C15ull) >> shift) * sizeof(Slot);
        }
        // Asks for a home slot's line ahead of its search: the table is larger than the caches
        // and the positions visit it at random.
        void Prefetch(uint64_t home) const { __builtin_prefetch(slots + home, 1); }

        // The last four bytes of a new slot: the bone id and the weld's stamp.
        [[nodiscard]] uint32_t Tail(uint16_t bone) const { return uint32_t(bone) | uint32_t(stamp) << 16; }

        // The slot of the position, whose home slot lies at `home`; a new one ending in `tail`
        // (and inserted true) when it is not in yet.
#if defined(KILN_WELD_RECORDS)
        // FindOrInsert of a whole record (x, y and z lanes; the slot bytes are not compared).
        [[gnu::always_inline]] const Slot& FindOrInsert(uint64_t home, __m128 record, uint32_t tail,
                                                        bool& inserted) const
        {
            // Most positions are new to the map and most homes free: the first probe of those is
            // the straight road.
            if (auto& first = *reinterpret_cast<Slot*>(slots + home); first.stamp != stamp) [[likely]] {
                _mm_storeu_ps(&first.x, record);
                std::memcpy(&first.bone, &tail, sizeof tail);
                inserted = true;
                return first;
            }
            for (uint64_t at = home;; at = (at + sizeof(Slot)) & offsetMask) {
                auto& slot = *reinterpret_cast<Slot*>(slots + at);
                if (slot.stamp != stamp) {
                    _mm_storeu_ps(&slot.x, record);
                    std::memcpy(&slot.bone, &tail, sizeof tail);
                    inserted = true;
                    return slot;
                }
                // Ordered equality: +0 equals -0 and NaN equals nothing.
                if ((_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(&slot.x), record)) & 7) == 7) {
                    inserted = false;
                    return slot;
                }
            }
        }
#else
        [[gnu::always_inline]] const Slot& FindOrInsert(uint64_t home, float x, float y, float z, uint32_t tail,
                                                        bool& inserted) const
        {
            for (uint64_t at = home;; at = (at + sizeof(Slot)) & offsetMask) {
                auto& slot = *reinterpret_cast<Slot*>(slots + at);
                if (slot.stamp != stamp) {
                    slot = Slot {x, y, z, uint16_t(tail), uint16_t(tail >> 16)};
                    inserted = true;
                    return slot;
                }
                if (slot.x == x && slot.y == y && slot.z == z) {
                    inserted = false;
                    return slot;
                }
            }
        }
#endif
    };

    [[nodiscard]] View Current() const
    {
        return View {reinterpret_cast<std::byte*>(m_slots), m_mask * sizeof(Slot), m_shift, m_stamp};
    }

private:
    Slot* m_slots = nullptr;
    uint64_t m_size = 0;
    uint64_t m_mask = 0;
    uint32_t m_shift = 64;
    uint16_t m_stamp = 0;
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
    if (!anyBones || !map.Begin(positions))
        return false;

#if defined(KILN_WELD_RECORDS)
    const __m128 offset = Shifted ? _mm_setr_ps(shift[0], shift[1], shift[2], 0.0f) : _mm_setzero_ps();
#endif
    for (MeshPartRef& modelPart : meshParts) {
        MeshGeometry& geometry = *modelPart->geometry;
        const PositionMap::View view = map.Current();
        // Slot to the tail of a new map slot, which holds the slot's bone id; the first pair of a
        // slot wins. A slot without a pair has no bone.
        uint32_t tailOfSlot[256];
        const uint32_t noBone = view.Tail(kNoBone);
        std::fill(std::begin(tailOfSlot), std::end(tailOfSlot), noBone);
        bool slotNamed[256] = {};
        for (const BoneMapEntry& entry : geometry.boneMap.entries) {
            if (entry.slot < 256 && !slotNamed[entry.slot]) {
                slotNamed[entry.slot] = true;
                tailOfSlot[entry.slot] = view.Tail(entry.key);
            }
        }
        // Slot 0 is no bone, whatever pair names it.
        tailOfSlot[0] = noBone;
        VertexPosition* vertices = geometry.positions.Data();
        const size_t count = geometry.positions.Size();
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
        auto weldOne = [&](VertexPosition& v, uint64_t home) {
            const uint32_t tail = tailOfSlot[v.boneSlot];
#if defined(KILN_WELD_RECORDS)
            const __m128 record = _mm_loadu_ps(&v.x);
            if constexpr (Shifted) {
                // x and y, then z: the slot bytes are not written, so they never go through
                // floating-point arithmetic.
                const __m128 moved = _mm_add_ps(record, offset);
                _mm_storel_pi(reinterpret_cast<__m64*>(&v.x), moved);
                _mm_store_ss(&v.z, _mm_movehl_ps(moved, moved));
            }
            bool inserted = false;
            const PositionMap::Slot& slot = view.FindOrInsert(home, record, tail, inserted);
#else
            const float x = v.x, y = v.y, z = v.z;
            if constexpr (Shifted) {
                v.x = x + shift[0];
                v.y = y + shift[1];
                v.z = z + shift[2];
            }
            bool inserted = false;
            const PositionMap::Slot& slot = view.FindOrInsert(home, x, y, z, tail, inserted);
#endif
            if (!inserted) [[unlikely]]
                follow(v, slot.bone);
        };
        // Home slots are worked out kAhead vertices early and their lines prefetched, so the
        // searches find them in the cache: a ring holds the homes of the next kAhead vertices,
        // and each vertex's slot in it takes the home of the vertex kAhead further on. A vertex's
        // home is read from its position before any vertex is welded or moved past it, as the
        // weld of one vertex changes no other.
        constexpr size_t kAhead = 16;
        uint64_t homes[kAhead];
        const size_t lead = std::min(count, kAhead);
        for (size_t i = 0; i < lead; ++i) {
            homes[i] = view.HomeOffset(vertices[i]);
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
                const uint64_t ahead = view.HomeOffset(v[k + kAhead]);
                view.Prefetch(ahead);
                const uint64_t home = homes[k];
                homes[k] = ahead;
                weldOne(v[k], home);
            }
        }
        // v is a whole number of blocks in: its ring slot is the first.
        size_t ring = 0;
        for (; v != aheadEnd; ++v, ring = (ring + 1) % kAhead) {
            const uint64_t ahead = view.HomeOffset(v[kAhead]);
            view.Prefetch(ahead);
            const uint64_t home = homes[ring];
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
