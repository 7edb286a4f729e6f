#include "scene/PlacementRecord.h"

#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "scene/SceneNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// An object entity of a given shape that records the state changes it receives.
class FakeObject : public ObjectEntity {
public:
    FakeObject(SceneNode& node, uint8_t shape, bool placed, int32_t definitionId)
        : ObjectEntity(&node, SceneRef {}, placed ? 0 : 12, 0, placed ? kPlacedObject : kItemObject)
        , m_shape(shape)
        , m_placed(placed)
        , m_definitionId(definitionId)
    {
    }
    int32_t GetDefinitionId() const override { return m_definitionId; }
    bool IsPlacedObject() const override { return m_placed; }
    uint8_t GetShape() const override { return m_shape; }
    void GetPlacement(ObjectPlacement& out) const override { out = ObjectPlacement {}; }
    void ApplyStateChange(int32_t a, int32_t b, int32_t tick, int32_t cycle) override
    {
        changes.push_back(std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(tick) + "," + std::to_string(cycle));
    }

    std::vector<std::string> changes;

private:
    uint8_t m_shape;
    bool m_placed;
    int32_t m_definitionId;
};

// One tile's objects; what the record asks of it is logged.
class FakeTile : public PlacementTarget {
public:
    // The slot rule stays in the record's own MatchesSlot, so this scan only picks the first
    // object it accepts, or null if there is none.
    ObjectEntity* FindMatching(const PlacementRecord& record) override
    {
        for (auto& object : objects) {
            if (record.MatchesSlot(*object))
                return object.get();
        }
        return nullptr;
    }
    // The tile keeps ownership and hands back a bare pointer, which is how the record can change
    // the state of what it just made. A second create would destroy the first object.
    ObjectEntity* ApplyCreate(const PlacementRecord& record) override
    {
        log.push_back("create " + std::to_string(record.objectId));
        created = std::make_unique<FakeObject>(node, record.placement.shape, true, record.objectId);
        return created.get();
    }
    // Only logs and leaves the objects standing. The logged shape is the record's, hence "remove
    // 2" although the object there has shape 0.
    void RemoveObject(const PlacementRecord& record) override { log.push_back("remove " + std::to_string(record.placement.shape)); }

    // Declared before the objects so that it is destroyed after them, since they are built with
    // its address.
    SceneNode node;
    std::vector<std::unique_ptr<FakeObject>> objects;
    std::unique_ptr<FakeObject> created;
    std::vector<std::string> log;
};

TEST(PlacementRecord, ShapesShareATileSlotByClassAndTheOddWallKinds)
{
    struct Case {
        uint8_t a, b;
        bool same;
    };
    // Shapes 23 and 24 each match themselves but not the ordinary shapes 2 and 4, nor each other.
    const Case cases[] = {
        {2, 0, true},   {23, 2, false}, {23, 23, true}, {24, 4, false}, {24, 24, true}, {8, 4, true},
        {9, 21, true},  {21, 22, false}, {22, 30, true}, {25, 255, true}, {3, 4, false}, {23, 24, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlacementRecord::MatchesTypeClass(c.a, c.b), c.same) << int(c.a) << " " << int(c.b);
        EXPECT_EQ(PlacementRecord::MatchesTypeClass(c.b, c.a), c.same) << int(c.b) << " " << int(c.a);
    }
}

TEST(PlacementRecord, ApplyByModeCreatesRemovesAndChangesState)
{
    ObjectPlacement wall;
    wall.shape = 2;
    struct Case {
        const char* name;
        int32_t mode, objectId;
        bool placedThere;  // what stands in the wall slot: a placed object, or another kind
        bool anything;     // whether anything stands there
        std::vector<std::string> log;
        std::vector<std::string> changes;  // of the object that ends up changed
    };
    // In the second row the record has no object id, so the create takes 321 from the object found
    // there, and the state change goes to the replacement.
    const Case cases[] = {
        {"a state change reaches the placed object",         1, -1, true,  true,  {},             {"7,5,40,9"}},
        {"a state change replaces another kind by its id",   1, -1, false, true,  {"create 321"}, {"7,5,40,9"}},
        {"a state change without an object changes nothing", 1, -1, true,  false, {},             {}},
        {"a create record makes the object",                 2, 55, true,  true,  {"create 55"},  {}},
        {"a create record without an object id removes",     4, -1, true,  true,  {"remove 2"},   {}},
        {"another mode does nothing",                        5, 55, true,  true,  {},             {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTile tile;
        // The object has shape 0 and the record shape 2; they still meet because both belong to
        // one class.
        if (c.anything)
            tile.objects.push_back(std::make_unique<FakeObject>(tile.node, 0, c.placedThere, 321));
        PlacementRecord record(c.mode, c.objectId, 7, {1, 100, 200}, wall, false);
        record.stateB = 5;
        record.tick = 40;
        record.cycle = 9;
        record.Apply(tile);
        EXPECT_EQ(tile.log, c.log);
        // A created object takes precedence, because after a replacement the old one must not be
        // the one checked.
        const FakeObject* changed = tile.created ? tile.created.get() : (c.anything ? tile.objects[0].get() : nullptr);
        EXPECT_EQ(changed ? changed->changes : std::vector<std::string> {}, c.changes);
    }
}

TEST(PlacementRecord, CreatedRecordsComeFromAPoolOf128ThenTheHeap)
{
    using Pool = PoolControlBlock<PlacementRecord, PoolCapacity::kPlacementRecord, void>::Pool;
    const int32_t before = Pool::Count();
    ObjectPlacement placement;
    placement.shape = 10;
    placement.translation = {1, 2, 3};
    std::vector<SharedPtr<PlacementRecord>> records;
    // Starting at the current count fills exactly the free slots and adds one record more. From an
    // empty pool that is ids 0 to 128, with 128 the one that no longer fits.
    for (int i = before; i < PoolCapacity::kPlacementRecord + 1; ++i)
        records.push_back(PlacementRecord::CreatePooled(2, i, -1, {2, 3, 4}, placement, 1));
    EXPECT_EQ(Pool::Count(), PoolCapacity::kPlacementRecord);
    const PlacementRecord& last = *records.back();
    EXPECT_EQ(last.objectId, PoolCapacity::kPlacementRecord);
    EXPECT_TRUE(last.creatorFlag);
    EXPECT_EQ(last.position.tileZ, 4);
    EXPECT_EQ(last.placement.translation.y, 2.0f);
    EXPECT_EQ(last.stateB, 0);
    // Ends the life of the record behind last, so its checks have to come before this.
    records.clear();
    EXPECT_EQ(Pool::Count(), before);
}

}
}
