#include "core/Allocator.h"
#include "core/HashTable.h"
#include "core/NodePool.h"
#include "models/Model.h"
#include "models/SaturatingCast.h"

#include <cstring>

namespace hvn {

namespace {

// Bone ids of the weld; 0xFFFF marks a position whose first vertex had no bone.
constexpr uint16_t kNoBone = 0xFFFF;
// The weld never hands out a bone slot above this one.
constexpr uint8_t kLastWeldSlot = 55;
// Nodes of the calling thread's weld pool before it falls back to the heap.
constexpr size_t kWeldPoolNodes = 4352;

struct WeldPosition {
    float x;
    float y;
    float z;
};

// Exact positions: +0 equals -0 and a NaN coordinate matches nothing. The hash mixes the three
// coordinates scaled by large constants, truncated toward zero.
struct WeldPositionTraits {
    static uint64_t Hash(const WeldPosition& p)
    {
        const int64_t hx = SaturatingInt64(p.x * 73856096.0f);
        const int64_t hy = SaturatingInt64(p.y * 19349652.0f);
        const int64_t hz = SaturatingInt64(p.z * 83492792.0f);
        return uint64_t(hx ^ hy ^ hz);
    }
    static bool Equal(const WeldPosition& a, const WeldPosition& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

using PositionMap = HashTable<WeldPosition, uint16_t, WeldPositionTraits>;
static_assert(sizeof(PositionMap::Node) == 24);

// The calling thread's node pool of the weld: made on the thread's first weld, released when the
// thread ends.
class WeldNodePool {
public:
    WeldNodePool()
    {
        const size_t bytes = kWeldPoolNodes * sizeof(PositionMap::Node);
        m_block = MemAllocAlign8(bytes);
        m_pool.Init(m_block, m_block != nullptr ? bytes : 0, sizeof(PositionMap::Node), 8, NodePool::Overflow::Heap);
    }
    WeldNodePool(const WeldNodePool&) = delete;
    WeldNodePool& operator=(const WeldNodePool&) = delete;
    ~WeldNodePool() { MemFree(m_block); }

    [[nodiscard]] NodePool* Pool() { return m_block != nullptr ? &m_pool : nullptr; }

private:
    void* m_block = nullptr;
    NodePool m_pool;
};

NodePool* ThreadWeldPool()
{
    thread_local WeldNodePool pool;
    return pool.Pool();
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
    NodePool* pool = ThreadWeldPool();
    bool anyBones = false;
    for (const MeshPartRef& modelPart : meshParts)
        anyBones = anyBones || modelPart->geometry->boneSlotCount > 1;
    if (!anyBones)
        return;

    PositionMap map;
    map.SetNodePool(pool);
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
        for (VertexPosition& v : geometry.positions) {
            auto [it, inserted] = map.FindOrInsert(WeldPosition {v.x, v.y, v.z});
            if (inserted) {
                it->value = v.boneSlot == 0 ? kNoBone : boneOfSlot[v.boneSlot];
                continue;
            }
            const uint16_t bone = it->value;
            if (bone == kNoBone) {
                v.boneSlot = 0;
            } else if (const BoneMapEntry* entry = geometry.boneMap.Find(bone)) {
                v.boneSlot = uint8_t(entry->slot);
            } else if (geometry.boneSlotCount <= kLastWeldSlot) {
                (void)geometry.boneMap.Insert(bone, geometry.boneSlotCount);
                v.boneSlot = geometry.boneSlotCount;
                ++geometry.boneSlotCount;
            }
        }
    }
}

} // namespace hvn
