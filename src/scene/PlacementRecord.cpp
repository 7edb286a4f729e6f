/*
 * Classes and keys the tile slot of a placement change, reads its transform from a packet and
 * carries it out on a tile's entities. TypeClass and IsOddShape together decide the slot, and both
 * PlacementKey and MatchesTypeClass rest on them. Apply chooses between state change, creation and
 * removal by the mode and then the object id, and acts only through PlacementTarget.
 */
#include "scene/PlacementRecord.h"

#include "core/PacketBuffer.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "scene/square/SceneryPlacement.h"

namespace hvn {

namespace {

bool IsOddShape(uint8_t shape)
{
    return shape == 23 || shape == 24;
}

int32_t g_nextOverridesId = 1;

struct OverridesPoolTag;

} // namespace

int32_t PlacementOverrides::NextId()
{
    return g_nextOverridesId;
}

SharedPtr<PlacementOverrides> PlacementOverrides::Create(std::vector<uint32_t> values,
                                                         std::vector<uint16_t> firstShorts,
                                                         std::vector<uint16_t> secondShorts)
{
    // The first object gets 1, after which NextId reports 2. The counter is a plain integer, so
    // calls must not overlap.
    const int32_t id = g_nextOverridesId++;
    return MakePooledShared<PlacementOverrides, PoolCapacity::kPlacementOverrides, OverridesPoolTag>(
        id, std::move(values), std::move(firstShorts), std::move(secondShorts));
}

bool ReadPlacementTransform(ObjectPlacement& transform, uint8_t shapeByte, PacketBuffer& buffer)
{
    // 0x2A gives rotation 2 and shape 10 with nothing to follow; 0xAA gives the same two values
    // and announces a block.
    transform.rotation = shapeByte & 3;
    transform.shape = (shapeByte >> 2) & 31;
    if ((shapeByte & 0x80) == 0)
        return !buffer.HasError();
    // The block is read apart from transform, so running out of data leaves the caller's other
    // fields as they were; only rotation and shape have changed by then.
    ObjectPlacement block;
    block.shape = transform.shape;
    block.rotation = transform.rotation;
    const uint8_t flags = buffer.ReadU8();
    if ((flags & 0x01) != 0) {
        const float q0 = float(buffer.ReadS16());
        const float q1 = float(buffer.ReadS16());
        const float q2 = float(buffer.ReadS16());
        const float q3 = float(buffer.ReadS16());
        // A raw 16384 becomes 0.5, or -0.5 for the first and third values.
        block.orientation = Quaternion {-q0 / 32768.0f, q1 / 32768.0f, -q2 / 32768.0f, q3 / 32768.0f};
    }
    if ((flags & 0x02) != 0)
        block.translation.x = float(buffer.ReadS16());
    if ((flags & 0x04) != 0)
        block.translation.y = -float(buffer.ReadS16());
    if ((flags & 0x08) != 0)
        block.translation.z = float(buffer.ReadS16());
    if ((flags & 0x10) != 0) {
        const float scale = float(buffer.ReadS16()) / 128.0f;
        block.scale = Vector3f {scale, scale, scale};
    } else {
        if ((flags & 0x20) != 0)
            block.scale.x = float(buffer.ReadS16()) / 128.0f;
        if ((flags & 0x40) != 0)
            block.scale.y = float(buffer.ReadS16()) / 128.0f;
        if ((flags & 0x80) != 0)
            block.scale.z = float(buffer.ReadS16()) / 128.0f;
    }
    if (buffer.HasError())
        return false;
    transform = block;
    return true;
}

PlacementRecord::PlacementRecord(int32_t mode, int32_t objectId, int32_t stateA, const PlacementPosition& position,
                                 const ObjectPlacement& placement, bool creatorFlag)
    : position(position)
    , placement(placement)
    , creatorFlag(creatorFlag)
    , objectId(objectId)
    , stateA(stateA)
    , mode(mode)
    , ownTransform(creatorFlag)
{
}

SharedPtr<PlacementRecord> PlacementRecord::CreatePooled(int32_t mode, int32_t objectId, int32_t stateA,
                                                         const PlacementPosition& position,
                                                         const ObjectPlacement& placement, int32_t flag)
{
    return MakePooledShared<PlacementRecord, PoolCapacity::kPlacementRecord>(mode, objectId, stateA, position,
                                                                             placement, flag != 0);
}

int32_t PlacementRecord::TypeClass(uint8_t shape)
{
    // 23 and 24 are tested ahead of the upper ranges, or they would fall through to class 3.
    if (shape <= 3 || shape == 23)
        return 0;
    if (shape <= 8 || shape == 24)
        return 1;
    if (shape <= 21)
        return 2;
    return 3;
}

uint64_t PlacementRecord::PlacementKey(int32_t level, int32_t tileX, int32_t tileZ, uint8_t shape)
{
    // From bit 0 up: z in 14 bits, x in 14, level in 2, class in 2. Shape 10 at level 2, x 3200, z
    // 3210 gives 0x1A3200C8A with bit 32 set. Level -1 masks to the same bits as level 3.
    uint64_t key = uint64_t(uint32_t(TypeClass(shape))) << 30 | uint64_t(uint32_t(tileX)) << 14 | uint64_t(uint32_t(tileZ))
                   | (uint64_t(uint32_t(level) << 28) & 0x30000000u);
    if (!IsOddShape(shape))
        key |= uint64_t(1) << 32;
    return key;
}

bool PlacementRecord::TakesLinkedValue(uint8_t shape)
{
    return (shape >= 4 && shape <= 8) || shape == 24;
}

bool PlacementRecord::MatchesTypeClass(uint8_t a, uint8_t b)
{
    // 0 and 23 share a class but only one is odd, and 23 and 24 are both odd but differ in class,
    // so neither pair matches.
    return TypeClass(a) == TypeClass(b) && IsOddShape(a) == IsOddShape(b);
}

bool PlacementRecord::MatchesSlot(const ObjectEntity& entity) const
{
    return MatchesTypeClass(entity.GetShape(), placement.shape);
}

void PlacementRecord::Apply(PlacementTarget& target) const
{
    if (mode == kStateChange) {
        ObjectEntity* entity = target.FindMatching(*this);
        if (entity == nullptr)
            return;
        if (entity->IsPlacedObject()) {
            entity->ApplyStateChange(stateA, stateB, tick, cycle);
            return;
        }
        // An entity that is not a placed object is replaced before the state is applied. The
        // definition id is read from it before ApplyCreate puts another in its slot; the record's
        // own object id is not used.
        PlacementRecord copy = *this;
        copy.objectId = entity->GetDefinitionId();
        if (ObjectEntity* created = target.ApplyCreate(copy))
            created->ApplyStateChange(copy.stateA, copy.stateB, tick, cycle);
        return;
    }
    if (mode < kFirstCreateMode || mode > kLastCreateMode)
        return;
    if (objectId == -1)
        target.RemoveObject(*this);
    else
        target.ApplyCreate(*this);
}

} // namespace hvn
