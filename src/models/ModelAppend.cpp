#include "core/Allocator.h"
#include "models/Model.h"
#include "models/SaturatingCast.h"

#include <bit>
#include <cstring>

namespace hvn {

namespace {

// Bone ids of the weld; 0xFFFF marks a position whose first vertex had no bone.
constexpr uint16_t kNoBone = 0xFFFF;
// The weld never hands out a bone slot above this one.
constexpr uint8_t kLastWeldSlot = 55;

// Exact positions: +0 equals -0 and a NaN coordinate matches nothing. The hash mixes the three
// coordinates scaled by large constants, truncated toward zero.
[[gnu::always_inline]] inline uint64_t HashPosition(float x, float y, float z)
{
    const int64_t hx = SaturatingInt64(x * 73856096.0f);
    const int64_t hy = SaturatingInt64(y * 19349652.0f);
    const int64_t hz = SaturatingInt64(z * 83492792.0f);
    return uint64_t(hx ^ hy ^ hz);
}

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
    static_assert(sizeof(Slot) == 16);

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
    // every vertex.
    struct View {
        Slot* slots;
        uint64_t mask;
        uint32_t shift;
        uint16_t stamp;

        // Where the search for a position starts.
        [[nodiscard]] uint64_t HomeSlot(float x, float y, float z) const
        {
            return (HashPosition(x, y, z) * 0x9E3779B97F4A7C15ull) >> shift;
        }
        // Asks for a home slot's line ahead of its search: the table is larger than the caches
        // and the positions visit it at random.
        void Prefetch(uint64_t home) const { __builtin_prefetch(&slots[home], 1); }

        // The slot of the position, whose home slot is `home`; a new one holding `bone` (and
        // inserted true) when it is not in yet.
        [[gnu::always_inline]] Slot& FindOrInsert(uint64_t home, float x, float y, float z, uint16_t bone,
                                                  bool& inserted) const
        {
            for (uint64_t index = home;; index = (index + 1) & mask) {
                Slot& slot = slots[index];
                if (slot.stamp != stamp) {
                    slot = Slot {x, y, z, bone, stamp};
                    inserted = true;
                    return slot;
                }
                if (slot.x == x && slot.y == y && slot.z == z) {
                    inserted = false;
                    return slot;
                }
            }
        }
    };

    [[nodiscard]] View Current() const { return View {m_slots, m_mask, m_shift, m_stamp}; }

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

void Model::WeldSeamBones()
{
    PositionMap& map = ThreadPositionMap();
    bool anyBones = false;
    uint64_t positions = 0;
    for (const MeshPartRef& modelPart : meshParts) {
        anyBones = anyBones || modelPart->geometry->boneSlotCount > 1;
        positions += modelPart->geometry->positions.Size();
    }
    if (!anyBones || !map.Begin(positions))
        return;

    for (MeshPartRef& modelPart : meshParts) {
        MeshGeometry& geometry = *modelPart->geometry;
        // Slot to bone id; the first pair of a slot wins. A slot without a pair has no bone.
        uint16_t boneOfSlot[256];
        std::memset(boneOfSlot, 0xFF, sizeof boneOfSlot);
        bool slotNamed[256] = {};
        for (const BoneMapEntry& entry : geometry.boneMap.entries) {
            if (entry.slot < 256 && !slotNamed[entry.slot]) {
                slotNamed[entry.slot] = true;
                boneOfSlot[entry.slot] = entry.key;
            }
        }
        // Slot 0 is no bone, whatever pair names it.
        boneOfSlot[0] = kNoBone;
        VertexPosition* vertices = geometry.positions.Data();
        const size_t count = geometry.positions.Size();
        const PositionMap::View view = map.Current();
        // Home slots are computed kAhead vertices early and their lines prefetched, so the
        // searches find them in the cache.
        constexpr size_t kAhead = 16;
        static_assert((kAhead & (kAhead - 1)) == 0);
        uint64_t homes[kAhead];
        for (size_t i = 0; i < kAhead && i < count; ++i) {
            homes[i] = view.HomeSlot(vertices[i].x, vertices[i].y, vertices[i].z);
            view.Prefetch(homes[i]);
        }
        auto weldOne = [&](VertexPosition& v, uint64_t home) {
            const uint16_t ownBone = boneOfSlot[v.boneSlot];
            bool inserted = false;
            const PositionMap::Slot& slot = view.FindOrInsert(home, v.x, v.y, v.z, ownBone, inserted);
            if (inserted) [[likely]]
                return;
            const uint16_t bone = slot.bone;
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
        // The vertices with one kAhead further on, then the last kAhead without.
        const size_t ahead = count > kAhead ? count - kAhead : 0;
        for (size_t i = 0; i < ahead; ++i) {
            const uint64_t home = homes[i & (kAhead - 1)];
            const VertexPosition& next = vertices[i + kAhead];
            homes[i & (kAhead - 1)] = view.HomeSlot(next.x, next.y, next.z);
            view.Prefetch(homes[i & (kAhead - 1)]);
            weldOne(vertices[i], home);
        }
        for (size_t i = ahead; i < count; ++i)
            weldOne(vertices[i], homes[i & (kAhead - 1)]);
    }
}

} // namespace hvn
