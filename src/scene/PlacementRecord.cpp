#include "scene/PlacementRecord.h"

#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "scene/square/SceneryPlacement.h"

namespace hvn {

namespace {

bool IsOddShape(uint8_t shape)
{
    return shape == 23 || shape == 24;
}

} // namespace

PlacementRecord::PlacementRecord(int32_t mode, int32_t objectId, int32_t stateA, const PlacementPosition& position,
                                 const ObjectPlacement& placement, bool creatorFlag)
    : position(position)
    , placement(placement)
    , creatorFlag(creatorFlag)
    , objectId(objectId)
    , stateA(stateA)
    , mode(mode)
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
    if (shape <= 3 || shape == 23)
        return 0;
    if (shape <= 8 || shape == 24)
        return 1;
    if (shape <= 21)
        return 2;
    return 3;
}

bool PlacementRecord::TakesLinkedValue(uint8_t shape)
{
    return (shape >= 4 && shape <= 8) || shape == 24;
}

bool PlacementRecord::MatchesTypeClass(uint8_t a, uint8_t b)
{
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
