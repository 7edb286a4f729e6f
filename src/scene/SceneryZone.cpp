/*
 * Finds, creates, removes and hides the scenery of one zone as placement records ask. Scenery
 * stands either as objects in three lists (individual, changed and band) or as instances in the
 * batches of the bands, and a record finds both by level, global tile and type class. Create first
 * tries to give a batch its withdrawn instances back and otherwise adds a new object to
 * changedObjects. RemoveObject works the other way: it drops an object from a list, or failing
 * that hides what stands there.
 */
#include "scene/SceneryZone.h"

#include "definitions/SceneryDefinition.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/SceneNode.h"

namespace hvn {

namespace {

constexpr int32_t kZoneKind = int32_t(EntityKind::SceneryZone);
constexpr uint8_t kCreatorType = 2;
// Squares are 64 tiles wide, so the low six bits of a global tile are its place within the square.
constexpr int32_t kTilesPerSquareMask = 63;

bool InstanceAtPlace(const ZoneBatchInstance& instance, const PlacementRecord& record)
{
    return instance.visible != 0 && instance.level == record.position.level &&
           instance.tileX == record.position.tileX && instance.tileZ == record.position.tileZ &&
           PlacementRecord::MatchesTypeClass(record.placement.shape, instance.type);
}

// A record with id -1 accepts whatever id stands at its place.
bool IdMatches(const PlacementRecord& record, int32_t objectId)
{
    return record.objectId == -1 || record.objectId == objectId;
}

} // namespace

SceneryZone::SceneryZone(SceneNode* node, SceneRef scene, int32_t squareX, int32_t squareZ, int32_t x0, int32_t z0,
                         int32_t x1, int32_t z1)
    : SceneEntity(node, std::move(scene), kZoneKind, -1)
    , squareX(squareX)
    , squareZ(squareZ)
    , tileX0(x0)
    , tileZ0(z0)
    , tileX1(x1)
    , tileZ1(z1)
{
}

// Neither id nor rotation is compared, so an object of another definition still matches when it
// shares the tile slot.
bool SceneryZone::MatchesObject(const PlacementRecord& record, const PlacedObject& object)
{
    const PlacedObject::Values& values = object.PlacementValues();
    return object.Level() == record.position.level && values.tileX == record.position.tileX &&
           values.tileZ == record.position.tileZ &&
           PlacementRecord::MatchesTypeClass(record.placement.shape, object.GetShape());
}

// Passes over empty entries and objects already marked removed, and returns the first match in
// list order. The pointer is borrowed from the list and lasts no longer than the entry's reference
// does.
PlacedObject* SceneryZone::FindLive(ObjectList& list, const PlacementRecord& record, bool byId) const
{
    for (const SharedPtr<PlacedObject>& object : list) {
        if (!object || object->removed != 0)
            continue;
        if (byId && !IdMatches(record, object->GetDefinitionId()))
            continue;
        if (MatchesObject(record, *object))
            return object.Get();
    }
    return nullptr;
}

ObjectEntity* SceneryZone::FindMatching(const PlacementRecord& record, bool skipChanged)
{
    if (PlacedObject* found = FindLive(individualObjects, record, false))
        return found;
    if (!skipChanged) {
        if (PlacedObject* found = FindLive(changedObjects, record, false))
            return found;
    }
    if (PlacedObject* found = FindLive(bandObjects, record, false))
        return found;
    // Bands 5 and 6 have slots in the array but are not searched.
    for (int32_t band = 0; band < kSearchedBands; ++band) {
        for (const SharedPtr<ZoneBatch>& batch : bands[size_t(band)].batches) {
            for (size_t i = 0; i < batch->InstanceCount(); ++i) {
                const ZoneBatchInstance& instance = batch->InstanceAt(i);
                if (!InstanceAtPlace(instance, record))
                    continue;
                if (instance.owner != nullptr)
                    return instance.owner;
                // The first visible instance at the place settles this batch even when it has no
                // owner; the search goes on with the next batch.
                break;
            }
        }
    }
    return nullptr;
}

SceneryZone::BatchedScenery SceneryZone::FindBatchedScenery(int32_t level, int32_t tileX, int32_t tileZ,
                                                            int32_t id) const
{
    for (int32_t band = 0; band < kSearchedBands; ++band) {
        for (const SharedPtr<ObjectGroupEntity>& group : bands[size_t(band)].groups) {
            if (!group)
                continue;
            for (size_t i = 0; i < group->items.size(); ++i) {
                const GroupItem& item = group->items[i];
                if (!item.definition || item.definition->Id() != id || item.tileX != tileX || item.tileZ != tileZ
                    || (level != -1 && item.level != level))
                    continue;
                // An item a placement change took out of the group's first list is out of use:
                // the change's own object (if any) stands there instead.
                const ItemFlagMap::Entry* entry = group->maps[0].Find(item.itemId);
                // An item without an entry in the map counts as in use.
                if (entry != nullptr && (entry->flags & ObjectGroupEntity::kEntryShown) != 0)
                    continue;
                return {group, i};
            }
        }
    }
    return {};
}

// Takes the object at a valid, non-empty index out of the scene and the list. The local reference
// keeps it alive until the entry is erased, so its destruction cannot fall in the middle of the
// list change. Later entries move down by one, which callers that go on looping must allow for.
void SceneryZone::Drop(ObjectList& list, size_t index)
{
    SharedPtr<PlacedObject> object = list[index];
    object->Dispose();
    object->LeaveScene();
    // The node is unlinked just when it still hangs under the zone's own node; one that was moved
    // elsewhere stays with its parent.
    if (SceneNode* node = object->Node(); node != nullptr && Node() != nullptr && node->parent == Node())
        Node()->RemoveChild(*node);
    list.erase(list.begin() + std::ptrdiff_t(index));
}

bool SceneryZone::RemoveMatching(ObjectList& list, const PlacementRecord& record, const PlacedObject* except,
                                 bool loadingOnly)
{
    for (size_t i = 0; i < list.size(); ++i) {
        PlacedObject* object = list[i].Get();
        if (object == nullptr || object == except || !MatchesObject(record, *object))
            continue;
        // A loaded object at the place does not end the search: a later entry that is still
        // loading can be the one removed.
        if (loadingOnly && !object->IsStillLoading())
            continue;
        Drop(list, i);
        return true;
    }
    return false;
}

void SceneryZone::DropChangedMatching(const PlacementRecord& record)
{
    size_t i = 0;
    while (i < changedObjects.size()) {
        PlacedObject* object = changedObjects[i].Get();
        if (object == nullptr || !MatchesObject(record, *object)) {
            ++i;
            continue;
        }
        // The index stays put after a drop because the next object slides into it: dropping 1 of
        // 0, 1, 2 leaves the old 2 at index 1.
        object->ReleasePlacementRecord();
        Drop(changedObjects, i);
    }
}

// Unlike the place-only searches, this one also respects the record's id, and it leaves the
// changed objects alone. A hidden object keeps its list entry.
bool SceneryZone::HideMatching(const PlacementRecord& record)
{
    PlacedObject* found = FindLive(individualObjects, record, true);
    if (found == nullptr)
        found = FindLive(bandObjects, record, true);
    if (found != nullptr) {
        found->Hide();
        return true;
    }
    for (int32_t band = 0; band < kSearchedBands; ++band) {
        for (const SharedPtr<ZoneBatch>& batch : bands[size_t(band)].batches) {
            for (size_t i = 0; i < batch->InstanceCount(); ++i) {
                const ZoneBatchInstance& instance = batch->InstanceAt(i);
                // Withdrawn instances are passed over, so they are not taken out twice;
                // TakeFromBatches looks for exactly those.
                if (instance.owner == nullptr || batch->IsOwnerWithdrawn(i) || !IdMatches(record, instance.objectId) ||
                    !InstanceAtPlace(instance, record))
                    continue;
                batch->TakeOutOfLists(i, true);
                return true;
            }
        }
    }
    return false;
}

void SceneryZone::RemoveObject(const PlacementRecord& record, const PlacedObject* except)
{
    // This pass does not end the work: a loading replacement may go here, and the next lines can
    // still remove a second object, such as the one it was to replace.
    RemoveMatching(changedObjects, record, except, true);
    if (RemoveMatching(changedObjects, record, except, false) || RemoveMatching(individualObjects, record, except, false) ||
        RemoveMatching(bandObjects, record, except, false))
        return;
    HideMatching(record);
}

// Undoes HideMatching for a batch. Within a batch all withdrawn instances that fit are given back,
// but the search stops at the first batch that had one.
ZoneBatch* SceneryZone::TakeFromBatches(const PlacementRecord& record, int32_t band)
{
    if (band < 0 || size_t(band) >= kBandSlots)
        return nullptr;
    for (const SharedPtr<ZoneBatch>& batch : bands[size_t(band)].batches) {
        bool hadOwner = false;
        for (size_t i = 0; i < batch->InstanceCount(); ++i) {
            const ZoneBatchInstance& instance = batch->InstanceAt(i);
            // Rotation must agree as well, since the instance comes back as it was built; a record
            // that turns the object needs a new one.
            if (instance.owner == nullptr || !batch->IsOwnerWithdrawn(i) || !IdMatches(record, instance.objectId) ||
                instance.rotation != record.placement.rotation || !InstanceAtPlace(instance, record))
                continue;
            batch->RestoreOwner(i);
            batch->TakeOutOfLists(i, false);
            hadOwner = true;
        }
        if (hadOwner)
            return batch.Get();
    }
    return nullptr;
}

SceneryZone::CreateResult SceneryZone::Create(const PlacementRecord& record)
{
    // The model id and placement are copied out now because the removals further down may destroy
    // this object.
    ObjectEntity* old = FindMatching(record, false);
    int32_t linked = -1;
    ObjectPlacement placement;
    if (old != nullptr) {
        if (PlacementRecord::TakesLinkedValue(record.placement.shape))
            linked = old->GetModelId();
        if (record.ownTransform)
            placement = record.placement;
        else
            old->GetPlacement(placement);
    }
    // Shape and rotation come from the record even when the rest was taken from the old object.
    placement.shape = record.placement.shape;
    placement.rotation = record.placement.rotation;

    // A record without a state can be met by the band's own scenery. The changed object that stood
    // in for it then goes, and the result carries the batch with no object.
    if (!record.state) {
        for (int32_t band = 0; band < kSearchedBands; ++band) {
            if (ZoneBatch* batch = TakeFromBatches(record, band)) {
                RemoveMatching(changedObjects, record, nullptr, false);
                return {SharedPtr<PlacedObject>(), batch};
            }
        }
    }

    // Just a replacement that is still loading is dropped; one already loaded stays in the list
    // beside the new object.
    RemoveMatching(changedObjects, record, nullptr, true);
    SceneNode* node = AllocateSceneNode(SceneNode::kDefaultChildCapacity);
    // Until the object exists nothing else holds the node, so each later failure has to release it
    // before returning.
    if (node == nullptr)
        return {};
    SharedPtr<PlacementRecord> copy = PlacementRecord::CreatePooled(record.mode, record.objectId, record.stateA,
                                                                    record.position, record.placement, 0);
    if (!copy) {
        SceneNode::Release(node);
        return {};
    }
    *copy = record;
    // The copy accepts any id from here on; the object gets the record's real id as its own
    // argument below.
    copy->objectId = -1;

    PlacedObject::Values values;
    values.placement = placement;
    values.creatorFlag = record.placement.shape == kCreatorType;
    values.tileX = record.position.tileX;
    values.tileZ = record.position.tileZ;
    // The tile is reduced to its square and then to the zone's corner: global tile 3210 is 10
    // within its square, and with tileX0 at 8 the local value is 2.
    values.localTileX = (record.position.tileX & kTilesPerSquareMask) - tileX0;
    values.localTileZ = (record.position.tileZ & kTilesPerSquareMask) - tileZ0;
    SharedPtr<PlacedObject> object = PlacedObject::Create(node, GetScene(), record.position.level, record.objectId,
                                                          values, copy, copy->state, true);
    if (!object) {
        SceneNode::Release(node);
        return {};
    }
    object->fadeSkip = 1;
    object->linkedValue = linked;
    object->SetRegistry(definitions, variables);
    node->owner = object.Get();
    changedObjects.push_back(object);
    if (Node() != nullptr)
        Node()->AddChild(*node);
    object->targetDetailBand = 0;
    AdvanceVisibilityState();
    return {object, nullptr};
}

} // namespace hvn
