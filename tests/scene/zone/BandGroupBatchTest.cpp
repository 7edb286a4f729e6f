// The object groups of a zone's bands answer placement changes: a record finds a group item's
// object, hides the item (out of the three item lists, its footprint withdrawn) and a later
// record without a state takes it back from the group without making an object.

#include "SceneryZoneFixture.h"

#include "core/HeapShared.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/TerrainEntity.h"
#include "scene/zone/BandGroupBatch.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

constexpr int32_t kSquareTiles = 64;

class BandGroupBatchTest : public SceneryZoneFixture {
protected:
    void TearDown() override
    {
        group = SharedPtr<ObjectGroupEntity>();
        SceneryZoneFixture::TearDown();
    }

    // A raising decoration (type 22) of `id` at tile (x, z) of the square.
    GroupItem Item(int32_t id, int32_t x, int32_t z, uint8_t rotation)
    {
        GroupItem item;
        item.itemId = id * 10;
        item.tileX = kSquareTiles + x;
        item.tileZ = kSquareTiles + z;
        item.shape = 22;
        item.rotation = rotation;
        item.firstOffset = 12;
        item.secondOffset = 3;
        item.hasTransform = 1;
        item.pivot = Vector3f {float(item.tileX * 512), 0.0f, float(item.tileZ * 512)};
        item.definition = Known(id);
        return item;
    }

    // The zone with one group of `items` in band 2, the group answering through its batch.
    BandGroupBatch& ZoneWithGroup(std::vector<GroupItem> items)
    {
        SceneryZone& made = MakeZone();
        SceneNode* node = Node();
        made.Node()->AddChild(*node);
        group = ObjectGroupEntity::Create(node, scene, 1, 0, FinalisedModel(), std::move(items));
        node->owner = group.Get();
        for (GroupItem& item : group->items)
            if (item.itemObject)
                item.itemObject->ApplyFootprintOffset(1);
        made.bands[2].groups.push_back(group);
        SharedPtr<BandGroupBatch> batch = MakeHeapShared<BandGroupBatch>(group);
        made.bands[2].batches.push_back(batch);
        return *batch;
    }

    // An item of `id` the group draws without an item object of its own (it raises nothing).
    GroupItem DrawnItem(int32_t id, int32_t x, int32_t z, int32_t level)
    {
        GroupItem item = Item(id, x, z, 0);
        item.itemId = id * 10 + level;
        item.level = level;
        item.firstOffset = 0;
        item.secondOffset = 0;
        item.hasTransform = 0;
        return item;
    }

    // One more group of `items` in `band` of the zone made by ZoneWithGroup.
    SharedPtr<ObjectGroupEntity> AddGroup(size_t band, std::vector<GroupItem> items)
    {
        SceneNode* node = Node();
        zone->Node()->AddChild(*node);
        SharedPtr<ObjectGroupEntity> added =
            ObjectGroupEntity::Create(node, scene, 1, 0, FinalisedModel(), std::move(items));
        node->owner = added.Get();
        zone->bands[band].groups.push_back(added);
        zone->bands[band].batches.push_back(MakeHeapShared<BandGroupBatch>(added));
        return added;
    }

    int32_t Raise(int32_t x, int32_t z) { return (*square->terrain->GetTileOffsets(0))[size_t(x)][size_t(z)].first; }

    uint8_t ItemFlags(size_t map, const GroupItem& item)
    {
        const ItemFlagMap::Entry* entry = group->Map(map).Find(item.itemId);
        return entry != nullptr ? entry->flags : 0;
    }

    SharedPtr<ObjectGroupEntity> group;
};

PlacementRecord BandGroupBatchRecord(int32_t mode, int32_t objectId, uint8_t type, int32_t x, int32_t z, uint8_t rotation = 0)
{
    ObjectPlacement placement;
    placement.shape = type;
    placement.rotation = rotation;
    return PlacementRecord(mode, objectId, -1, {0, kSquareTiles + x, kSquareTiles + z}, placement, false);
}

TEST_F(BandGroupBatchTest, InstancesAreTheGroupItems)
{
    BandGroupBatch& batch = ZoneWithGroup({Item(40, 3, 4, 1), Item(41, 6, 7, 0)});
    ASSERT_EQ(batch.InstanceCount(), 2u);
    const ZoneBatchInstance& first = batch.InstanceAt(0);
    EXPECT_EQ(first.instanceIndex, 400);
    EXPECT_EQ(first.objectId, 40);
    EXPECT_EQ(first.tileX, kSquareTiles + 3);
    EXPECT_EQ(first.tileZ, kSquareTiles + 4);
    EXPECT_EQ(first.type, 22);
    EXPECT_EQ(first.rotation, 1);
    EXPECT_EQ(first.owner, group->items[0].itemObject.Get());
    EXPECT_FALSE(batch.IsOwnerWithdrawn(0));
}

TEST_F(BandGroupBatchTest, ARecordFindsHidesAndTakesBackAGroupItem)
{
    BandGroupBatch& batch = ZoneWithGroup({Item(40, 3, 4, 1), Item(41, 6, 7, 0)});
    const GroupItem& hidden = group->items[0];
    const GroupItem& other = group->items[1];
    ASSERT_EQ(Raise(3, 4), 12);

    EXPECT_EQ(zone->FindMatching(BandGroupBatchRecord(1, -1, 22, 3, 4), false), hidden.itemObject.Get());
    EXPECT_EQ(zone->FindMatching(BandGroupBatchRecord(1, -1, 22, 3, 5), false), nullptr) << "other tile";
    EXPECT_FALSE(zone->HideMatching(BandGroupBatchRecord(2, 41, 22, 3, 4))) << "another object id";

    ASSERT_TRUE(zone->HideMatching(BandGroupBatchRecord(2, 40, 22, 3, 4)));
    for (size_t map = 1; map <= ObjectGroupEntity::kMapCount; ++map)
        EXPECT_EQ(ItemFlags(map, hidden), ObjectGroupEntity::kEntryShown) << "out of list " << map;
    EXPECT_EQ(ItemFlags(1, other), 0);
    EXPECT_TRUE(batch.IsOwnerWithdrawn(0));
    EXPECT_EQ(Raise(3, 4), 0) << "the footprint is withdrawn";
    EXPECT_EQ(Raise(6, 7), 12);
    EXPECT_FALSE(zone->HideMatching(BandGroupBatchRecord(2, 40, 22, 3, 4))) << "a withdrawn owner is not hidden again";

    // A record of another rotation does not take it back; one of the same rotation does, and no
    // object is made for it.
    const SceneryZone::CreateResult turned = zone->Create(BandGroupBatchRecord(1, 40, 22, 3, 4, 2));
    EXPECT_EQ(turned.batch, nullptr);
    ASSERT_TRUE(turned.object) << "made as a changed object instead";
    zone->DropChangedMatching(BandGroupBatchRecord(1, 40, 22, 3, 4, 2));

    const SceneryZone::CreateResult back = zone->Create(BandGroupBatchRecord(1, 40, 22, 3, 4, 1));
    EXPECT_EQ(back.batch, &batch);
    EXPECT_FALSE(back.object);
    EXPECT_TRUE(zone->changedObjects.empty());
    EXPECT_EQ(ItemFlags(1, hidden), 0) << "back in the first list";
    EXPECT_EQ(ItemFlags(2, hidden), ObjectGroupEntity::kEntryShown);
    EXPECT_EQ(ItemFlags(3, hidden), ObjectGroupEntity::kEntryShown);
    EXPECT_FALSE(batch.IsOwnerWithdrawn(0));
    EXPECT_EQ(group->Map(1).dirty, 1);
    EXPECT_EQ(Raise(3, 4), 12) << "the footprint is registered again";
}

// Band jobs give every group they built a batch of its own.
TEST_F(BandGroupBatchTest, AdoptedBandGroupsGetTheirBatches)
{
    SharedPtr<SceneryDefinition> plain = Known(42);
    plain->value196 = 0;
    Add(plain, 10, 0, 1, 1);
    Add(plain, 10, 0, 2, 1);
    SceneryZone& made = MakeZone();
    scene->nearZonesSettled = 1;
    made.targetDetailBand = 0;
    ASSERT_GT(RunUntilSettled(false, true), 0);
    ASSERT_EQ(made.bands[0].groups.size(), 1u);
    ASSERT_EQ(made.bands[0].batches.size(), 1u);
    const auto& batch = static_cast<const BandGroupBatch&>(*made.bands[0].batches[0]);
    EXPECT_EQ(batch.Group().Get(), made.bands[0].groups[0].Get());
    ASSERT_EQ(batch.InstanceCount(), 2u);
    EXPECT_EQ(batch.InstanceAt(0).objectId, 42);
    EXPECT_EQ(batch.InstanceAt(1).objectId, 42);
    EXPECT_EQ(batch.InstanceAt(0).tileX + batch.InstanceAt(1).tileX, 2 * kSquareTiles + 1 + 2);

    made.Dispose();
    EXPECT_TRUE(made.bands[0].batches.empty());
}

// Scenery a group draws is found by its record: id, level (or any) and tile, through the groups
// of bands 0 to 4 in order, whether or not the item has an object of its own; an item a
// placement change took out is not in use until the change is taken back.
TEST_F(BandGroupBatchTest, BatchedSceneryIsFoundByItsRecordInBandOrder)
{
    ZoneWithGroup({Item(40, 3, 4, 1), DrawnItem(41, 6, 7, 0), DrawnItem(41, 6, 7, 1)});
    ASSERT_TRUE(group->items[0].itemObject);
    ASSERT_FALSE(group->items[1].itemObject) << "drawn by the group alone";
    const SharedPtr<ObjectGroupEntity> nearer = AddGroup(0, {DrawnItem(41, 6, 8, 0)});
    const SharedPtr<ObjectGroupEntity> farthest = AddGroup(5, {DrawnItem(45, 6, 7, 0)});
    const SharedPtr<ObjectGroupEntity> later = AddGroup(4, {DrawnItem(41, 6, 8, 0)});
    const int32_t x = kSquareTiles + 6;
    const int32_t z = kSquareTiles + 7;

    struct Case {
        int32_t level, tileX, tileZ, id;
        const ObjectGroupEntity* group;
        size_t item;
        const char* what;
    };
    const Case cases[] = {
        {0, x, z, 41, group.Get(), 1, "drawn alone, level 0"},
        {1, x, z, 41, group.Get(), 2, "drawn alone, level 1"},
        {-1, x, z, 41, group.Get(), 1, "any level: the first"},
        {2, x, z, 41, nullptr, 0, "no such level"},
        {0, x, z, 42, nullptr, 0, "another id"},
        {0, x + 1, z, 41, nullptr, 0, "another tile"},
        {0, x, z + 1, 41, nearer.Get(), 0, "band 0 before band 4"},
        {0, x, z, 45, nullptr, 0, "bands past 4 are not searched"},
        {0, kSquareTiles + 3, kSquareTiles + 4, 40, group.Get(), 0, "an item with its own object"},
    };
    for (const Case& c : cases) {
        const SceneryZone::BatchedScenery found = zone->FindBatchedScenery(c.level, c.tileX, c.tileZ, c.id);
        EXPECT_EQ(found.group.Get(), c.group) << c.what;
        if (c.group != nullptr) {
            EXPECT_EQ(found.item, c.item) << c.what;
        }
    }

    ASSERT_TRUE(zone->HideMatching(BandGroupBatchRecord(2, 40, 22, 3, 4)));
    EXPECT_FALSE(zone->FindBatchedScenery(0, kSquareTiles + 3, kSquareTiles + 4, 40).group) << "taken out";
    ASSERT_FALSE(zone->Create(BandGroupBatchRecord(1, 40, 22, 3, 4, 1)).object) << "taken back into the group";
    EXPECT_EQ(zone->FindBatchedScenery(0, kSquareTiles + 3, kSquareTiles + 4, 40).group.Get(), group.Get())
        << "back in use";
}

} // namespace
} // namespace hvn
