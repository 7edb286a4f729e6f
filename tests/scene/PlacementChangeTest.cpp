// Placement changes on a scenery zone (find, create, replace, hide and remove by the tile-slot
// rules, band batches taking changes back) and the queue that applies them when their zones can
// take them and remembers them for rebuilt tiles.

#include "PlacedObjectFixture.h"

#include "scene/MapSquare.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/SceneryZone.h"
#include "scene/ZoneClear.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// A band batch of a few instances, recording what the zone does to them.
class FakeBatch final : public ZoneBatch {
public:
    size_t InstanceCount() const override { return instances.size(); }
    const ZoneBatchInstance& InstanceAt(size_t index) const override { return instances[index]; }
    bool IsOwnerWithdrawn(size_t index) const override { return withdrawn[index]; }
    void TakeOutOfLists(size_t index, bool allThree) override
    {
        log += (allThree ? "out3:" : "out2:") + std::to_string(index) + " ";
    }
    void RestoreOwner(size_t index) override
    {
        withdrawn[index] = false;
        log += "restore:" + std::to_string(index) + " ";
    }

    std::vector<ZoneBatchInstance> instances;
    std::vector<bool> withdrawn;
    std::string log;
};

PlacementRecord Record(int32_t mode, int32_t objectId, uint8_t type, int32_t x, int32_t z, int32_t level = 0,
                       uint8_t rotation = 0)
{
    ObjectPlacement placement;
    placement.shape = type;
    placement.rotation = rotation;
    return PlacementRecord(mode, objectId, -1, {level, x, z}, placement, false);
}

class PlacementChangeTest : public PlacedObjectFixture {
protected:
    void SetUp() override
    {
        PlacedObjectFixture::SetUp();
        zoneNode = AllocateSceneNode();
        zone = std::make_unique<SceneryZone>(zoneNode, scene, 0, 0, 0, 0, 15, 15);
        zoneNode->owner = zone.get();
        zone->variables = &variables;
    }
    void TearDown() override
    {
        zone.reset();
        SceneNode::Release(zoneNode);
        PlacedObjectFixture::TearDown();
    }
    // An object of definition `id` in one of the zone's lists.
    SharedPtr<PlacedObject> Add(SceneryZone::ObjectList& list, int32_t id, uint8_t type, int32_t x, int32_t z,
                                int32_t level = 0)
    {
        SharedPtr<PlacedObject> object = Place(Definition(id), level, type, 0, x, z);
        object->Update(nullptr, 20, Matrix44 {});
        zoneNode->AddChild(*object->Node());
        list.push_back(object);
        return object;
    }

    SceneNode* zoneNode { nullptr };
    std::unique_ptr<SceneryZone> zone;
};

TEST_F(PlacementChangeTest, FindMatchingSearchesTheListsInOrderByTileSlot)
{
    SharedPtr<PlacedObject> band = Add(zone->bandObjects, 1, 10, 3, 3);
    SharedPtr<PlacedObject> changed = Add(zone->changedObjects, 2, 11, 3, 3);
    SharedPtr<PlacedObject> wall = Add(zone->individualObjects, 3, 0, 3, 3);
    SharedPtr<PlacedObject> corner = Add(zone->individualObjects, 4, 23, 3, 3);

    EXPECT_EQ(zone->FindMatching(Record(1, -1, 9, 3, 3), false), changed.Get()) << "changed before band objects";
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 9, 3, 3), true), band.Get()) << "skip changed";
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 2, 3, 3), false), wall.Get());
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 23, 3, 3), false), corner.Get()) << "23 only matches 23/24";
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 24, 3, 3), false), nullptr) << "24 is another class";
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 22, 3, 3), false), nullptr);
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 10, 3, 3, 1), false), nullptr) << "other level";
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 10, 3, 4), false), nullptr) << "other tile";
    changed->removed = 1;
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 9, 3, 3), false), band.Get()) << "removed objects are skipped";

    auto batch = MakeHeapShared<FakeBatch>();
    batch->instances = {{0, 0, 7, 7, 1, 30, 22, 0, nullptr}, {1, 0, 7, 7, 1, 31, 25, 0, band.Get()}};
    batch->withdrawn = {false, false};
    auto second = MakeHeapShared<FakeBatch>();
    second->instances = {{0, 0, 7, 7, 1, 32, 22, 0, wall.Get()}};
    second->withdrawn = {false};
    zone->bands[2].batches = {batch, second};
    EXPECT_EQ(zone->FindMatching(Record(1, -1, 22, 7, 7), false), wall.Get())
        << "an ownerless first instance moves the search to the next batch";
}

TEST_F(PlacementChangeTest, RemoveObjectByAnyIdRemovesThenHidesABatchInstance)
{
    SharedPtr<PlacedObject> first = Add(zone->individualObjects, 5, 10, 4, 4);
    SharedPtr<PlacedObject> other = Add(zone->individualObjects, 6, 22, 4, 4);
    zone->RemoveObject(Record(2, -1, 11, 4, 4));
    ASSERT_EQ(zone->individualObjects.size(), 1u);
    EXPECT_EQ(zone->individualObjects[0].Get(), other.Get());
    EXPECT_EQ(first->Node()->parent, nullptr) << "its node left the zone";
    EXPECT_FALSE(first->GetScene());

    SharedPtr<PlacedObject> owner = Add(zone->bandObjects, 9, 0, 1, 1);
    owner->removed = 1; // only reachable through its batch
    auto batch = MakeHeapShared<FakeBatch>();
    batch->instances = {{0, 0, 8, 8, 1, 40, 10, 0, owner.Get()}, {1, 0, 8, 8, 1, 41, 10, 0, owner.Get()}};
    batch->withdrawn = {true, false};
    zone->bands[3].batches = {batch};
    zone->RemoveObject(Record(2, -1, 10, 8, 8));
    EXPECT_EQ(batch->log, "out3:1 ") << "the first visible instance with a present owner is hidden";
    EXPECT_EQ(zone->individualObjects.size(), 1u);
    EXPECT_EQ(zone->bandObjects.size(), 1u);
}

TEST_F(PlacementChangeTest, HideMatchingKeepsTheObjectListedButRemoved)
{
    int32_t withdrawals = 0;
    static int32_t* counter = nullptr;
    counter = &withdrawals;
    PlacedObjectHooks::Installed().readyToShow = [](SceneEntity&, int32_t action) {
        *counter += action == 2 ? 1 : 0;
        return true;
    };
    SharedPtr<PlacedObject> object = Add(zone->bandObjects, 12, 10, 2, 2);
    EXPECT_FALSE(zone->HideMatching(Record(2, 13, 10, 2, 2))) << "another id";
    EXPECT_TRUE(zone->HideMatching(Record(2, 12, 10, 2, 2)));
    EXPECT_EQ(object->removed, 1);
    EXPECT_EQ(zone->bandObjects.size(), 1u);
    EXPECT_EQ(withdrawals, 1);
    EXPECT_FALSE(zone->HideMatching(Record(2, 12, 10, 2, 2))) << "a hidden object is not found again";
}

TEST_F(PlacementChangeTest, CreateTakesTheOldPlacementOrIdentityAndDropsALoadingReplacement)
{
    SharedPtr<PlacedObject> old = Add(zone->individualObjects, 20, 5, 6, 6);
    old->linkedValue = 48;
    ObjectPlacement moved;
    moved.shape = 5;
    moved.translation = {1.0f, 2.0f, 3.0f};
    moved.scale = {2.0f, 2.0f, 2.0f};
    // The old object keeps its own values; give it some through a fresh object.
    PlacedObject::Values values;
    values.placement = moved;
    values.tileX = 6;
    values.tileZ = 6;
    SharedPtr<PlacedObject> shifted =
        PlacedObject::Create(AllocateSceneNode(), scene, 0, 20, values, {}, {}, true);
    shifted->SetBaseDefinition(Definition(20));
    shifted->linkedValue = 48;
    zone->individualObjects = {shifted};

    PlacementRecord record = Record(2, 21, 5, 6, 6);
    record.placement.translation = {9.0f, 9.0f, 9.0f};
    SceneryZone::CreateResult made = zone->Create(record);
    ASSERT_TRUE(made.object);
    EXPECT_EQ(made.batch, nullptr);
    ObjectPlacement got;
    made.object->GetPlacement(got);
    EXPECT_EQ(got.translation.x, 1.0f) << "the old object's values without the own-transform flag";
    EXPECT_EQ(got.scale.x, 2.0f);
    EXPECT_EQ(made.object->linkedValue, 48) << "type 5 keeps the linked value";
    EXPECT_EQ(made.object->fadeSkip, 1);
    EXPECT_EQ(made.object->GetDefinitionId(), 21);
    ASSERT_TRUE(made.object->Record());
    EXPECT_EQ(made.object->Record()->objectId, -1) << "the kept copy replaces whatever stands there";
    EXPECT_EQ(made.object->Node()->parent, zoneNode);
    EXPECT_EQ(made.object->targetDetailBand, 0);
    ASSERT_EQ(zone->changedObjects.size(), 1u);

    // A second record while the first replacement still loads (it keeps its record): dropped.
    PlacementRecord again = Record(2, 22, 5, 6, 6);
    again.ownTransform = true;
    again.placement.translation = {7.0f, 0.0f, 0.0f};
    SceneryZone::CreateResult second = zone->Create(again);
    ASSERT_TRUE(second.object);
    ASSERT_EQ(zone->changedObjects.size(), 1u);
    EXPECT_EQ(zone->changedObjects[0].Get(), second.object.Get());
    second.object->GetPlacement(got);
    EXPECT_EQ(got.translation.x, 7.0f) << "own-transform flag: the record's values";

    // No old object: identity, zero offset, unit scale, whatever the flag says.
    PlacementRecord fresh = Record(2, 23, 10, 12, 12);
    fresh.ownTransform = true;
    fresh.placement.translation = {5.0f, 5.0f, 5.0f};
    fresh.placement.scale = {3.0f, 3.0f, 3.0f};
    fresh.placement.orientation = {0.0f, 1.0f, 0.0f, 0.0f};
    SceneryZone::CreateResult alone = zone->Create(fresh);
    ASSERT_TRUE(alone.object);
    alone.object->GetPlacement(got);
    EXPECT_EQ(got.translation.x, 0.0f);
    EXPECT_EQ(got.scale.y, 1.0f);
    EXPECT_EQ(got.orientation.w, 1.0f);
    EXPECT_EQ(alone.object->linkedValue, -1);
    EXPECT_EQ(alone.object->PlacementValues().localTileX, 12);
}

TEST_F(PlacementChangeTest, RecordWithoutStateGivesABatchInstanceBack)
{
    SharedPtr<PlacedObject> owner = Add(zone->bandObjects, 30, 10, 1, 1);
    owner->removed = 1;
    auto batch = MakeHeapShared<FakeBatch>();
    batch->instances = {{0, 0, 9, 9, 1, 31, 10, 1, owner.Get()}, {1, 0, 9, 9, 1, 31, 10, 2, owner.Get()},
                        {2, 0, 9, 9, 1, 32, 10, 1, owner.Get()}};
    batch->withdrawn = {true, true, true};
    zone->bands[2].batches = {batch};
    SceneryZone::CreateResult made = zone->Create(Record(2, 31, 10, 9, 9, 0, 1));
    EXPECT_FALSE(made.object);
    EXPECT_EQ(made.batch, batch.Get());
    EXPECT_EQ(batch->log, "restore:0 out2:0 ") << "same id, place and rotation only";
    EXPECT_TRUE(zone->changedObjects.empty());
}

TEST_F(PlacementChangeTest, BadRecordsLeaveTheListsAlone)
{
    Add(zone->individualObjects, 40, 10, 2, 2);
    Add(zone->bandObjects, 41, 0, 3, 3);
    const PlacementRecord records[] = {
        Record(2, -1, 10, 200, 200), Record(3, 77, 10, -5, -5), Record(4, -1, 22, 2, 2),
        Record(2, -1, 255, 3, 3),    Record(2, -1, 10, 2, 2, 3),
    };
    for (const PlacementRecord& record : records) {
        zone->RemoveObject(record);
        EXPECT_EQ(zone->individualObjects.size(), 1u);
        EXPECT_EQ(zone->bandObjects.size(), 1u);
        EXPECT_EQ(zone->individualObjects[0]->removed, 0);
        EXPECT_EQ(zone->bandObjects[0]->removed, 0);
    }
    SceneryZone::CreateResult outside = zone->Create(Record(2, 42, 10, 70, 70));
    ASSERT_TRUE(outside.object) << "the zone makes what it is given";
    EXPECT_EQ(outside.object->PlacementValues().localTileX, 6);
}

// The queue over square (0, 0) whose tiles 0..15 belong to one zone.
class PlacementQueueTest : public PlacementChangeTest {
protected:
    void SetUp() override
    {
        PlacementChangeTest::SetUp();
        MapSquare& square = PlaceSquare(scene, 0, 0);
        square.zones = {{zone.get()}};
        zone->detailBand = 0;
        zone->targetDetailBand = 0;
        queue.area[0] = 0;
        queue.area[1] = 63;
        queue.area[2] = 0;
        queue.area[3] = 63;
    }
    void TearDown() override
    {
        queue.Clear();
        PlacementChangeTest::TearDown();
    }
    // What the map-square update does once the zone's objects are built: everything settles.
    void Settle()
    {
        zone->detailBand = zone->targetDetailBand = 0;
        for (const SharedPtr<PlacedObject>& object : zone->changedObjects)
            object->detailBand = object->targetDetailBand;
    }
    SharedPtr<PlacementRecord> Pooled(const PlacementRecord& record)
    {
        SharedPtr<PlacementRecord> pooled = PlacementRecord::CreatePooled(0, 0, 0, {}, {}, 0);
        *pooled = record;
        return pooled;
    }

    PlacementChangeQueue queue {&manager};
};

TEST_F(PlacementQueueTest, CanApplyByBandModeObjectAndWaitingRemovals)
{
    EXPECT_TRUE(queue.CanApply(*zone, Record(1, 5, 10, 2, 2))) << "a settled band-0 zone takes anything";
    zone->detailBand = 2;
    EXPECT_FALSE(queue.CanApply(*zone, Record(1, 5, 10, 2, 2)));
    SharedPtr<PlacedObject> object = Add(zone->individualObjects, 5, 10, 2, 2);
    object->detailBand = 0;
    object->targetDetailBand = 1;
    EXPECT_TRUE(queue.CanApply(*zone, Record(3, 5, 10, 2, 2)));
    EXPECT_FALSE(queue.CanApply(*zone, Record(2, 5, 10, 2, 2))) << "the object is not settled";
    object->targetDetailBand = 0;
    EXPECT_TRUE(queue.CanApply(*zone, Record(2, 5, 10, 2, 2)));
    EXPECT_TRUE(queue.CanApply(*zone, Record(2, 6, 10, 3, 3)));
    EXPECT_FALSE(queue.CanApply(*zone, Record(3, 6, 10, 3, 3)));
    EXPECT_FALSE(queue.CanApply(*zone, Record(2, 6, 5, 3, 3))) << "wall decorations wait for their wall";
    queue.Push(Pooled(Record(3, 6, 11, 3, 3)));
    EXPECT_FALSE(queue.CanApply(*zone, Record(4, 6, 10, 3, 3))) << "a removal of the same slot waits";
    EXPECT_TRUE(queue.CanApply(*zone, Record(4, 6, 0, 3, 3)));
}

// An object entity of the batch class (2) that owns a band batch's instance.
class PlacementChangeBatchOwner final : public ObjectEntity {
public:
    PlacementChangeBatchOwner(SceneNode* node, SceneRef scene)
        : ObjectEntity(node, std::move(scene), 8, 0, ObjectEntity::kSceneryBatch)
    {
    }
    int32_t GetDefinitionId() const override { return 77; }
    bool IsPlacedObject() const override { return false; }
    void GetPlacement(ObjectPlacement& out) const override { out = {}; }
};

TEST_F(PlacementQueueTest, AStandingObjectIsAPlacedOneInTheRecordsSlotOfTheCurrentZone)
{
    SharedPtr<PlacedObject> wall = Add(zone->individualObjects, 5, 0, 2, 2);
    SharedPtr<PlacedObject> table = Add(zone->bandObjects, 6, 10, 3, 3);
    SceneNode* ownerNode = AllocateSceneNode();
    {
        PlacementChangeBatchOwner owner(ownerNode, scene);
        auto batch = MakeHeapShared<FakeBatch>();
        batch->instances = {{0, 0, 7, 7, 1, 30, 22, 0, &owner}};
        batch->withdrawn = {false};
        zone->bands[0].batches = {batch};

        struct Case {
            const char* name;
            PlacementRecord record;
            const ObjectEntity* found;
        };
        const Case cases[] = {
            {"wall by another wall shape",   Record(2, 9, 2, 2, 2),     wall.Get()},
            {"band object",                  Record(2, 9, 11, 3, 3),    table.Get()},
            {"other slot class on the tile", Record(2, 9, 22, 2, 2),    nullptr},
            {"other level",                  Record(2, 9, 0, 2, 2, 1),  nullptr},
            {"batch-owned instance",         Record(2, 9, 22, 7, 7),    nullptr},
            {"square not in the scene",      Record(2, 9, 0, 130, 2),   nullptr},
            {"tile outside the world",       Record(2, 9, 0, -1, 2),    nullptr},
        };
        for (const Case& c : cases)
            EXPECT_EQ(PlacementChangeQueue::FindStandingObject(*scene, c.record), c.found) << c.name;
        wall->removed = 1;
        EXPECT_EQ(PlacementChangeQueue::FindStandingObject(*scene, Record(2, 9, 0, 2, 2)), nullptr) << "removed";
        zone->bands[0].batches.clear();
    }
    SceneNode::Release(ownerNode);
}

TEST_F(PlacementQueueTest, WaitingRecordsStayInTheAreaAndAreDroppedOutsideIt)
{
    zone->detailBand = 1;
    queue.Push(Pooled(Record(1, 5, 10, 2, 2)));
    queue.Push(Pooled(Record(1, 5, 10, 2, 2)));
    queue.area[1] = 1; // tile 2 now lies outside
    queue.pending[0]->position.tileX = 1;
    queue.Update();
    ASSERT_EQ(queue.pending.size(), 1u);
    EXPECT_EQ(queue.pending[0]->position.tileX, 1);
    queue.Push(Pooled(Record(2, 5, 10, 100, 100))); // no square there
    queue.areaMode = PlacementChangeQueue::kKeepOutsideA;
    queue.Update();
    EXPECT_EQ(queue.pending.size(), 2u) << "area mode 6 keeps records outside the area";
    queue.areaMode = 0;
    queue.Update();
    EXPECT_EQ(queue.pending.size(), 1u);
}

TEST_F(PlacementQueueTest, AppliedChangesAreRememberedOncePerSlotAndReappliedAfterARebuild)
{
    queue.Push(Pooled(Record(2, 7, 10, 4, 4)));
    queue.Update();
    Settle();
    EXPECT_TRUE(queue.pending.empty());
    ASSERT_EQ(zone->changedObjects.size(), 1u);
    ASSERT_EQ(queue.applied.size(), 1u);
    SharedPtr<PlacementRecord> first = queue.applied.begin()->second;

    queue.Push(Pooled(Record(2, 8, 11, 4, 4)));
    queue.Update();
    Settle();
    ASSERT_EQ(queue.applied.size(), 1u) << "the second change of the slot replaces the first";
    EXPECT_EQ(first->position.level, -1);
    EXPECT_EQ(first->objectId, -1);
    EXPECT_EQ(queue.applied.begin()->second->objectId, 8);

    queue.Push(Pooled(Record(5, 9, 10, 4, 4)));
    queue.Update();
    Settle();
    EXPECT_EQ(queue.applied.size(), 1u) << "keep-all off: a known slot is not remembered twice";
    queue.keepAll = 1;
    queue.Push(Pooled(Record(5, 9, 10, 4, 4)));
    queue.Update();
    Settle();
    EXPECT_EQ(queue.applied.size(), 2u);

    // The square is rebuilt: its changed objects are gone until the record is applied again.
    zone->changedObjects.clear();
    queue.Recheck();
    EXPECT_TRUE(zone->changedObjects.empty()) << "nothing rebuilt yet";
    scene->changedAreas.PushBack({0, 0, 0, 4, 4});
    queue.Recheck();
    ASSERT_EQ(zone->changedObjects.size(), 1u);
    EXPECT_EQ(zone->changedObjects[0]->GetDefinitionId(), 8);

    // Rebuilt again while the zone changes band and an unsettled object holds the slot: the
    // record stays marked and goes in once the zone can take it.
    scene->changedAreas.PushBack({0, 4, 4, 0, 0});
    zone->changedObjects.clear();
    SharedPtr<PlacedObject> building = Add(zone->individualObjects, 60, 10, 4, 4);
    building->detailBand = 6;
    building->targetDetailBand = 0;
    zone->detailBand = 3;
    queue.Recheck();
    EXPECT_TRUE(zone->changedObjects.empty());
    scene->changedAreas.Clear();
    building->detailBand = 0;
    zone->detailBand = 0;
    queue.Recheck();
    ASSERT_EQ(zone->changedObjects.size(), 1u) << "retried without a new changed area";
    EXPECT_EQ(zone->changedObjects[0]->GetDefinitionId(), 8);
}

TEST_F(PlacementQueueTest, ChangeBackToTheMapRestoresBatchesAndForgetsTheSlot)
{
    // The map's own object of the slot lives in a band batch, its owner withdrawn; bands 0 to 4
    // are searched.
    for (const size_t band : {size_t(1), size_t(4)}) {
        SCOPED_TRACE("band " + std::to_string(band));
        zone->bandObjects.clear();
        queue.Push(Pooled(Record(2, 7, 10, 4, 4)));
        queue.Update();
        Settle();
        ASSERT_EQ(zone->changedObjects.size(), 1u);
        ASSERT_EQ(queue.applied.size(), 1u);

        SharedPtr<PlacedObject> owner = Add(zone->bandObjects, 51, 10, 1, 1);
        auto batch = MakeHeapShared<FakeBatch>();
        batch->instances = {{0, 0, 4, 4, 1, 51, 10, 0, owner.Get()}};
        batch->withdrawn = {true};
        zone->bands[band].batches = {batch};
        queue.Push(Pooled(Record(2, 51, 10, 4, 4)));
        queue.Update();
        Settle();
        EXPECT_TRUE(zone->changedObjects.empty()) << "the change's object is removed";
        EXPECT_TRUE(queue.applied.empty()) << "a change back to the map is not remembered";
        EXPECT_EQ(batch->log, "restore:0 out2:0 ");
        zone->bands[band].batches.clear();
    }
}

// A removal (object id -1) where the map holds a batch instance whose owner has no definition
// describes the map as it is: nothing is applied or remembered.
TEST_F(PlacementQueueTest, ARemovalOfAnObjectWithoutADefinitionIsTheMapItself)
{
    SceneNode* ownerNode = AllocateSceneNode();
    {
        PlacementChangeBatchOwner owner(ownerNode, scene);
        auto batch = MakeHeapShared<FakeBatch>();
        batch->instances = {{0, 0, 7, 7, 1, 30, 22, 0, &owner}};
        batch->withdrawn = {false};
        zone->bands[0].batches = {batch};
        queue.Push(Pooled(Record(2, -1, 22, 7, 7)));
        queue.Update();
        EXPECT_TRUE(queue.pending.empty());
        EXPECT_TRUE(queue.applied.empty());
        EXPECT_EQ(batch->log, "");
        zone->bands[0].batches.clear();
    }
    SceneNode::Release(ownerNode);
}

TEST_F(PlacementQueueTest, AChangeOfOneSlotForgetsOnlyThatSlotsEarlierChange)
{
    queue.Push(Pooled(Record(2, 7, 10, 4, 4)));
    queue.Push(Pooled(Record(2, 9, 10, 6, 6)));
    queue.Update();
    Settle();
    ASSERT_EQ(queue.applied.size(), 2u);
    SharedPtr<PlacementRecord> first;
    SharedPtr<PlacementRecord> other;
    for (const auto& entry : queue.applied)
        (entry.first.tileX == 4 ? first : other) = entry.second;
    ASSERT_TRUE(first && other);

    // Mode 4 replaces what holds its slot, as modes 2 and 3 do: the slot's remembered change is
    // reset and forgotten, the other slot's stays as it was.
    queue.Push(Pooled(Record(4, 8, 10, 4, 4)));
    queue.Update();
    Settle();
    ASSERT_EQ(queue.applied.size(), 2u);
    EXPECT_EQ(first->position.level, -1);
    EXPECT_EQ(first->objectId, -1);
    EXPECT_EQ(other->objectId, 9);
    EXPECT_EQ(other->position.tileX, 6);
    for (const auto& entry : queue.applied)
        EXPECT_EQ(entry.second->objectId, entry.first.tileX == 4 ? 8 : 9);
}

TEST_F(PlacementQueueTest, AnotherObjectOrRotationThanTheMapsIsAChangeNotAReturnToTheMap)
{
    // The map's object of the slot is 51 of shape 10, rotation 0, in a band batch with its owner
    // withdrawn. A record that differs from it in object or rotation is applied and remembered,
    // and the batch is left alone.
    struct Case {
        int32_t objectId;
        uint8_t shape;
        uint8_t rotation;
    };
    for (const Case c : {Case {52, 10, 0}, Case {51, 10, 1}}) {
        SCOPED_TRACE(std::to_string(c.objectId) + " shape " + std::to_string(c.shape) + " rotation "
                     + std::to_string(c.rotation));
        zone->bandObjects.clear();
        zone->changedObjects.clear();
        queue.Clear();
        SharedPtr<PlacedObject> owner = Add(zone->bandObjects, 51, 10, 1, 1);
        auto batch = MakeHeapShared<FakeBatch>();
        batch->instances = {{0, 0, 4, 4, 1, 51, 10, 0, owner.Get()}};
        batch->withdrawn = {true};
        zone->bands[1].batches = {batch};
        queue.Push(Pooled(Record(2, c.objectId, c.shape, 4, 4, 0, c.rotation)));
        queue.Update();
        Settle();
        ASSERT_EQ(zone->changedObjects.size(), 1u);
        EXPECT_EQ(zone->changedObjects[0]->GetDefinitionId(), c.objectId);
        EXPECT_EQ(queue.applied.size(), 1u);
        EXPECT_EQ(batch->log, "");
    }
}

// A record that carries lists of its own is a change even where it names the map's object as
// it stands: it is applied (the zone then gives the batch instance back itself) and remembered.
TEST_F(PlacementQueueTest, ARecordWithListsOfItsOwnIsAChangeEvenWhereItNamesTheMapsObject)
{
    SharedPtr<PlacedObject> owner = Add(zone->bandObjects, 51, 10, 1, 1);
    auto batch = MakeHeapShared<FakeBatch>();
    batch->instances = {{0, 0, 4, 4, 1, 51, 10, 0, owner.Get()}};
    batch->withdrawn = {true};
    zone->bands[1].batches = {batch};
    SharedPtr<PlacementRecord> record = Pooled(Record(2, 51, 10, 4, 4));
    record->overrides = PlacementOverrides::Create({}, {}, {});
    queue.Push(record);
    queue.Update();
    EXPECT_TRUE(queue.pending.empty());
    ASSERT_EQ(queue.applied.size(), 1u);
    EXPECT_EQ(queue.applied.begin()->second.Get(), record.Get());
    EXPECT_EQ(batch->log, "restore:0 out2:0 ");
    zone->bands[1].batches.clear();
}

// The area holds its bounds on all four sides: a record that cannot be applied yet waits while
// its tile lies on or inside them and is dropped one tile beyond any of them.
TEST_F(PlacementQueueTest, TheAreaHoldsItsBoundsOnEverySide)
{
    struct Case {
        int32_t x;
        int32_t z;
        bool kept;
    };
    const Case cases[] = {
        {2, 3, true},   {10, 12, true}, {2, 12, true}, {10, 3, true}, {6, 7, true},
        {1, 7, false},  {11, 7, false}, {6, 2, false}, {6, 13, false},
    };
    zone->detailBand = 1; // a state change waits for band 0
    queue.area[0] = 2;
    queue.area[1] = 10;
    queue.area[2] = 3;
    queue.area[3] = 12;
    for (const Case& c : cases) {
        queue.Clear();
        queue.Push(Pooled(Record(1, 5, 10, c.x, c.z)));
        queue.Update();
        EXPECT_EQ(queue.pending.size(), c.kept ? 1u : 0u) << c.x << ", " << c.z;
    }
}

// An applied change is remembered only for a tile inside the area, unless the area mode (6 or
// 7) leaves the bounds out; in another mode a change outside is applied and not remembered.
// Records that wait outside the area stay in modes 6 and 7 alike.
TEST_F(PlacementQueueTest, OnlyChangesInsideTheAreaAreRememberedUnlessTheModeLeavesTheBoundsOut)
{
    struct Case {
        int32_t areaMode;
        int32_t x;
        bool remembered;
    };
    const Case cases[] = {{0, 4, true}, {0, 12, false}, {PlacementChangeQueue::kKeepOutsideA, 12, true},
                          {PlacementChangeQueue::kKeepOutsideB, 12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.areaMode) + " at " + std::to_string(c.x));
        queue.Clear();
        zone->changedObjects.clear();
        queue.area[0] = queue.area[2] = 0;
        queue.area[1] = queue.area[3] = 8;
        queue.areaMode = c.areaMode;
        queue.Push(Pooled(Record(2, 7, 10, c.x, 4)));
        queue.Update();
        Settle();
        EXPECT_TRUE(queue.pending.empty());
        EXPECT_EQ(zone->changedObjects.size(), 1u) << "applied in every case";
        EXPECT_EQ(queue.applied.size(), c.remembered ? 1u : 0u);

        zone->detailBand = 1;
        queue.Push(Pooled(Record(1, 7, 10, c.x, 4)));
        queue.Update();
        EXPECT_EQ(queue.pending.size(), c.remembered ? 1u : 0u) << "a waiting record outside is dropped";
        zone->detailBand = 0;
    }
}

// A creation for an empty slot of a zone that is changing band is held back only by a waiting
// replacement of the same slot (above): neither the record itself nor another waiting creation
// or removal of the slot holds it.
TEST_F(PlacementQueueTest, OnlyAWaitingReplacementHoldsBackACreationForAnEmptySlot)
{
    zone->detailBand = 2;
    queue.Push(Pooled(Record(2, 7, 10, 4, 4)));
    queue.Push(Pooled(Record(2, 8, 11, 4, 4)));
    queue.Push(Pooled(Record(4, -1, 10, 4, 4)));
    for (const SharedPtr<PlacementRecord>& waiting : queue.pending)
        EXPECT_TRUE(queue.CanApply(*zone, *waiting)) << "mode " << waiting->mode << " id " << waiting->objectId;
    queue.Update();
    ASSERT_FALSE(zone->changedObjects.empty());
    EXPECT_EQ(zone->changedObjects[0]->GetDefinitionId(), 7) << "the first creation went in";
}

// A state change for the object in its slot, once the zone is at band 0, reaches the object and
// is forgotten; nothing happens while the scene manager has no current scene.
TEST_F(PlacementQueueTest, AStateChangeReachesTheObjectAndIsNotRemembered)
{
    SharedPtr<PlacedObject> door = Add(zone->individualObjects, 5, 0, 2, 2);
    PlacementRecord change = Record(1, 5, 0, 2, 2);
    change.stateA = 3;
    change.stateB = 9;

    SceneManager idle {SceneManager::Services {}};
    PlacementChangeQueue waiting {&idle};
    waiting.Push(Pooled(change));
    waiting.Update();
    EXPECT_EQ(waiting.pending.size(), 1u) << "no current scene";
    waiting.Clear();

    queue.Push(Pooled(change));
    queue.Update();
    EXPECT_TRUE(queue.pending.empty());
    EXPECT_TRUE(queue.applied.empty());
    EXPECT_EQ(door->StateValue(0), 3);
    EXPECT_EQ(door->StateValue(1), 9);
    EXPECT_EQ(door->placementMatched, 1);
}

// A rebuilt rectangle {x, z, width, height} marks a remembered record for applying again only
// when its tile lies inside, bounds included; a rectangle that misses it on any side leaves it.
// Without a current scene nothing is looked at.
TEST_F(PlacementQueueTest, ARebuiltRectangleReappliesOnlyTheRecordsItCovers)
{
    queue.Push(Pooled(Record(2, 7, 10, 4, 4)));
    queue.Update();
    Settle();
    ASSERT_EQ(queue.applied.size(), 1u);
    struct Case {
        Scene::ChangedArea area;
        bool reapplied;
    };
    const Case cases[] = {
        {{0, 4, 4, 0, 0}, true},  {{0, 0, 0, 4, 4}, true},  {{0, 1, 1, 9, 9}, true},
        {{0, 5, 0, 9, 9}, false}, {{0, 0, 0, 3, 9}, false}, {{0, 0, 5, 9, 9}, false},
        {{0, 0, 0, 9, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.tileX) + ", " + std::to_string(c.area.tileZ) + " size " +
                     std::to_string(c.area.width) + " x " + std::to_string(c.area.depth));
        zone->changedObjects.clear();
        scene->changedAreas.Clear();
        scene->changedAreas.PushBack(c.area);
        queue.Recheck();
        EXPECT_EQ(zone->changedObjects.size(), c.reapplied ? 1u : 0u);
        EXPECT_EQ(queue.applied.begin()->second->reapply, 0);
    }
    scene->changedAreas.Clear();

    SceneManager idle {SceneManager::Services {}};
    PlacementChangeQueue other {&idle};
    other.applied.emplace(PlacementChangeQueue::KeyOf(*queue.applied.begin()->second), queue.applied.begin()->second);
    other.Recheck();
    EXPECT_EQ(queue.applied.begin()->second->reapply, 0);
    other.applied.clear();
}

// A zone clear in the scene: objects that changes made in the zone leave it, objects of the map
// that a state change matched there go back to their default state; other levels, places and
// unmatched objects stay as they are.
TEST_F(PlacementChangeTest, AZoneClearDropsTheChangedObjectsAndResetsTheMatchedOnes)
{
    SharedPtr<PlacedObject> made = Add(zone->changedObjects, 2, 10, 3, 3);
    SharedPtr<PlacedObject> madeOutside = Add(zone->changedObjects, 3, 10, 12, 3);
    SharedPtr<PlacedObject> madeAbove = Add(zone->changedObjects, 4, 10, 3, 3, 1);
    SharedPtr<PlacedObject> door = Add(zone->individualObjects, 5, 0, 4, 4);
    SharedPtr<PlacedObject> tree = Add(zone->bandObjects, 6, 10, 5, 5);
    SharedPtr<PlacedObject> farDoor = Add(zone->individualObjects, 7, 0, 12, 4);
    SharedPtr<PlacedObject> plain = Add(zone->individualObjects, 8, 0, 6, 6);
    // The zone's builder stands each object at its tile's centre.
    for (const SharedPtr<PlacedObject>& object : {made, madeOutside, madeAbove, door, tree, farDoor, plain}) {
        const PlacedObject::Values& values = object->PlacementValues();
        object->SetPosition(Vector3f {float(values.tileX * 512 + 256), 0.0f, float(values.tileZ * 512 + 256)});
    }
    for (const SharedPtr<PlacedObject>& object : {door, tree, farDoor}) {
        ASSERT_EQ(object->placementMatched, 0);
        object->ApplyStateChange(40, 2, 100, 7);
        ASSERT_EQ(object->placementMatched, 1);
    }

    ClearZoneEntities(*zone, EntityArea::OfZone(0, 0, 0));
    EXPECT_EQ(zone->changedObjects, (SceneryZone::ObjectList {madeOutside, madeAbove}));
    EXPECT_EQ(made->Node()->parent, nullptr) << "the dropped object's node left the zone";
    EXPECT_EQ(madeOutside->Node()->parent, zoneNode);
    for (const SharedPtr<PlacedObject>& object : {door, tree}) {
        EXPECT_EQ(object->placementMatched, 0);
        EXPECT_EQ(object->StateValue(0), -1) << "the state change's animation is dropped";
    }
    EXPECT_EQ(farDoor->placementMatched, 1);
    EXPECT_EQ(farDoor->StateValue(0), 40);
    EXPECT_EQ(plain->placementMatched, 0);
    EXPECT_EQ(plain->StateValue(0), -1);
    EXPECT_EQ(zone->individualObjects.size(), 3u) << "the map's own objects stay in the zone";
}

TEST_F(PlacementChangeTest, TheResetAreaIncludesItsBoundsAndLevels)
{
    SharedPtr<PlacedObject> door = Add(zone->individualObjects, 5, 0, 8, 8);
    door->SetPosition(Vector3f {8.0f * 512.0f + 256.0f, 0.0f, 8.0f * 512.0f + 256.0f});
    const Vector3f at = door->GetWorldPosition();
    struct Case {
        const char* name;
        EntityArea area;
        bool reset;
    };
    const Case cases[] = {
        {"on the upper bounds", {0, 0, at.x - 100.0f, at.x, at.z - 100.0f, at.z}, true},
        {"on the lower bounds", {0, 0, at.x, at.x + 100.0f, at.z, at.z + 100.0f}, true},
        {"just short in x", {0, 0, at.x - 100.0f, at.x - 0.5f, at.z - 100.0f, at.z}, false},
        {"just past in z", {0, 0, at.x - 100.0f, at.x, at.z + 0.5f, at.z + 100.0f}, false},
        {"levels 1 to 3", {1, 3, at.x - 100.0f, at.x, at.z - 100.0f, at.z}, false},
        {"levels -1 to 0", {-1, 0, at.x - 100.0f, at.x, at.z - 100.0f, at.z}, true},
    };
    for (const Case& c : cases) {
        door->ApplyStateChange(40, 2, 100, 7);
        ResetEntityStatesInArea(zone->individualObjects, c.area);
        EXPECT_EQ(door->placementMatched == 0, c.reset) << c.name;
        EXPECT_EQ(door->StateValue(0) == -1, c.reset) << c.name;
    }
}

} // namespace
} // namespace hvn
