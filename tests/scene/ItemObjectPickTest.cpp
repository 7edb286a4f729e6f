// The item object's own operations: its definition test, the pick test of its sub-mesh in the
// group model, the highlight marking of the pick pass and the screen bounds of its box.
#include "core/HeapShared.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/ModelPick.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObjectServices.h"
#include "scene/SceneManager.h"

#include "PlacedObjectFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <string>

#include <vector>

namespace hvn {
namespace {

class ItemObjectPickTest : public PlacedObjectFixture {
protected:
    void TearDown() override
    {
        // The groups are let go before the base fixture takes down the scene their nodes hang in.
        groups.clear();
        // The style table is shared by the whole process, so a style set by one test would leak
        // into the next if it were not reset here.
        HighlightStyleTable::Process() = HighlightStyleTable {};
        manager.revealMode = 0;
        PlacedObjectFixture::TearDown();
    }

    // A model id of -1 makes the item stand for the whole group model; any other id names one
    // sub-mesh of it. The definition measures 2 by 3, unequal so that a turn shows in the sizes.
    GroupItem Item(int32_t id, int32_t modelId)
    {
        GroupItem item;
        item.itemId = id;
        item.hasTransform = 1;
        item.modelId = modelId;
        item.definition = Definition(id, 2, 3);
        return item;
    }

    // A unit quad at the origin: through the identity view-projection on a 100 x 100 viewport its
    // corners are (25, 25), (75, 25), (75, 75) and (25, 75). Triangle 0-1-2 lies below the
    // diagonal (sub-mesh 7), triangle 0-2-3 above it (sub-mesh 9).
    static SharedPtr<Model> QuadModel()
    {
        SharedPtr<Model> model = FinalisedModel();
        MeshPart& meshPart = *model->meshParts[0];
        MeshGeometry& geometry = *meshPart.geometry;
        // Corner -0.5 lands on pixel (1 - 0.5) x 50 = 25 and corner 0.5 on 75.
        for (auto [x, y] : {std::pair {-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}})
            geometry.positions.PushBack(VertexPosition {x, y, 0.0f, 0, 0, {0, 0}});
        for (uint16_t index : {0, 1, 2, 0, 2, 3})
            geometry.indexLists[0].PushBack(index);
        DrawRange lower;
        lower.modelId = 7;
        // Index ranges are a start and an end that is not included: {0, 3} covers the first
        // triangle's three indices and {3, 6} the second's.
        lower.indexRanges[0] = {0, 3};
        lower.vertexRange = {0, 3};
        DrawRange upper;
        upper.modelId = 9;
        upper.indexRanges[0] = {3, 6};
        // The upper triangle uses vertices 0, 2 and 3, so its range spans all four; the lower one
        // needs only the first three.
        upper.vertexRange = {0, 4};
        meshPart.drawRanges.PushBack(lower);
        meshPart.drawRanges.PushBack(upper);
        return model;
    }

    ObjectGroupEntity& Group(std::vector<GroupItem> items, SharedPtr<Model> model)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        SharedPtr<ObjectGroupEntity> group = ObjectGroupEntity::Create(node, scene, 1, 0, model, std::move(items));
        node->owner = group.Get();
        // The fixture keeps a reference to the group, so the one returned stays valid until
        // TearDown even when a test creates further groups.
        groups.push_back(group);
        return *group;
    }

    std::vector<SharedPtr<ObjectGroupEntity>> groups;
};

TEST_F(ItemObjectPickTest, HasDefinitionAndSizes)
{
    ObjectGroupEntity& group = Group({Item(1, -1), Item(2, -1)}, QuadModel());
    ItemObjectEntity& item = *group.items[0].itemObject;
    EXPECT_TRUE(item.HasDefinition());
    // A set hidden flag makes the item count as having no definition, just as an empty definition
    // pointer does.
    item.definition->hiddenFlag = 1;
    EXPECT_FALSE(item.HasDefinition()) << "the definition's hidden reference is set";
    item.definition = {};
    EXPECT_FALSE(item.HasDefinition());

    ItemObjectEntity& turned = *group.items[1].itemObject;
    for (uint8_t rotation : {0, 1, 2, 3}) {
        // An odd quarter turn swaps the sides, so 2 by 3 becomes 3 by 2; an even one leaves them
        // as they are.
        turned.rotation = rotation;
        const bool odd = (rotation & 1) != 0;
        EXPECT_EQ(turned.GetSizeX(), odd ? 3 : 2) << int(rotation);
        EXPECT_EQ(turned.GetSizeZ(), odd ? 2 : 3) << int(rotation);
    }
}

TEST_F(ItemObjectPickTest, PickTestsTheItemsSubMeshOfTheGroupModel)
{
    // One item for each case: the whole model, each of the two sub-meshes, and sub-mesh 5, which
    // no draw range carries.
    ObjectGroupEntity& group = Group({Item(1, -1), Item(2, 7), Item(3, 9), Item(4, 5)}, QuadModel());
    struct Row {
        size_t item;
        float x, y;
        bool hit;
        const char* what;
    } const rows[] = {
        {0, 60, 40, true, "whole model, lower triangle"},
        {0, 40, 60, true, "whole model, upper triangle"},
        {0, 50, 50, false, "on the shared diagonal edge of both triangles"},
        {0, 50, 25, false, "on the bottom edge"},
        {0, 90, 90, false, "outside the quad"},
        {1, 60, 40, true, "sub-mesh 7 holds the lower triangle"},
        {1, 40, 60, false, "sub-mesh 7 does not hold the upper one"},
        {2, 40, 60, true, "sub-mesh 9 holds the upper triangle"},
        {2, 60, 40, false, "sub-mesh 9 does not hold the lower one"},
        {3, 60, 40, false, "no draw range of sub-mesh 5: the part is skipped"},
    };
    PickQuery query;
    query.viewportWidth = 100;
    query.viewportHeight = 100;
    for (const Row& row : rows) {
        query.point = {row.x, row.y};
        EXPECT_EQ(group.items[row.item].itemObject->TestPick(query), row.hit ? 1 : 0) << row.what;
    }

    // Segment mode: a segment crossing an edge of the item's triangle hits; one wholly inside
    // a triangle does not.
    query.pointMode = false;
    // Runs from y = 10 to y = 40 at x = 60 and crosses the bottom edge at y = 25.
    query.segmentStart = {60, 10};
    query.segmentEnd = {60, 40};
    EXPECT_EQ(group.items[1].itemObject->TestPick(query), 1);
    // Both ends lie between the bottom edge and the diagonal, so no edge is crossed and the
    // segment misses.
    query.segmentStart = {60, 35};
    query.segmentEnd = {65, 40};
    EXPECT_EQ(group.items[1].itemObject->TestPick(query), 0);

    // The group model's world matrix places it: moved off the point, nothing hits.
    query.pointMode = true;
    query.point = {60, 40};
    // A shift of 2 along x moves the quad to ndc 1.5 to 2.5, pixels 125 to 175, far from the point
    // at 60. Setting it back to 0 shows that the shift was the only cause of the miss.
    group.model->worldMatrix.m[12] = 2.0f;
    EXPECT_EQ(group.items[0].itemObject->TestPick(query), 0);
    group.model->worldMatrix.m[12] = 0.0f;
    EXPECT_EQ(group.items[0].itemObject->TestPick(query), 1);

    // An item object whose group has no record pointing at it, or no model, is never hit.
    GroupItem stray = Item(5, -1);
    // Its node hangs under the group, but none of the group's item records points at this object,
    // so there is no model id to test with.
    SharedPtr<ItemObjectEntity> loose = ItemObjectEntity::Create(AllocateSceneNode(8), scene, stray);
    group.Node()->AddChild(*loose->Node());
    EXPECT_EQ(loose->TestPick(query), 0);
    group.model = {};
    EXPECT_EQ(group.items[0].itemObject->TestPick(query), 0);
}

// A mark takes the new tick only if it is the one right after the stored tick, or if it is forced:
// from 10, tick 11 is taken and 12 is not. The distance is judged separately and is taken even
// when the tick is not, unless it is negative.
TEST_F(ItemObjectPickTest, HighlightMarkingFollowsTheModeTheTickAndTheDistance)
{
    ObjectGroupEntity& group = Group({Item(1, -1)}, QuadModel());
    ItemObjectEntity& item = *group.items[0].itemObject;
    // The style lives in the shared table, in the entry used by object groups; its mode decides
    // whether marking happens at all.
    HighlightStyle& style = HighlightStyleTable::Process().styles[ObjectGroupEntity::kHighlightStyle];
    struct Row {
        uint32_t mode;
        int32_t reveal;
        uint8_t noHighlight;
        int32_t tick;
        bool force;
        float distance;
        int32_t tickAfter;
        float distanceAfter;
        const char* what;
    } const rows[] = {
        {2, 0, 0, 12, false, 5.0f, 10, 5.0f, "a tick two on stays; the distance is taken"},
        {2, 0, 0, 11, false, 5.0f, 11, 5.0f, "the next tick is taken"},
        {2, 0, 0, 40, true, 5.0f, 40, 5.0f, "forced, any tick"},
        {2, 0, 0, 11, false, -1.0f, 11, 3.0f, "a negative distance keeps the stored one"},
        {0, 1, 0, 11, true, 5.0f, 10, 3.0f, "mode 0 changes nothing"},
        {1, 0, 0, 11, true, 5.0f, 10, 3.0f, "mode 1 without the growing reveal"},
        {1, 1, 0, 11, true, 5.0f, 11, 5.0f, "mode 1 while the reveal grows"},
        {1, 2, 0, 11, true, 5.0f, 10, 3.0f, "mode 1 while the reveal shrinks"},
        {2, 0, 1, 11, true, 5.0f, 10, 3.0f, "a definition that is never highlighted"},
    };
    for (const Row& row : rows) {
        style.mode = row.mode;
        manager.revealMode = row.reveal;
        item.definition->noHighlight = row.noHighlight;
        // Every row starts again from tick 10 and distance 3, so an unchanged value can be told
        // from one that was written.
        item.fade.markTick = 10;
        item.fade.distance = 3.0f;
        item.UpdateHighlight(row.tick, row.force, row.distance);
        EXPECT_EQ(item.fade.markTick, row.tickAfter) << row.what;
        EXPECT_EQ(item.fade.distance, row.distanceAfter) << row.what;
    }
}

// An item can be projected without being listed. The bounds are worked out for a visible screen
// target in front of the camera, while the list takes it only if it is also on the view's level
// and there is room.
TEST_F(ItemObjectPickTest, ScreenBoundsListVisibleTargetsOfTheViewLevelWithinCapacity)
{
    std::vector<SharedPtr<ObjectEntity>> targets;
    // A camera at the origin looking along +z, 90 degrees wide, on a 200 x 100 screen.
    ObjectScreenView view;
    std::fill(std::begin(view.projection.m), std::end(view.projection.m), 0.0f);
    view.projection.m[0] = 1.0f;
    view.projection.m[5] = 1.0f;
    view.projection.m[10] = 1.0f;
    // This element copies z into w, so x and y are divided by the distance. With a scale of 1 on
    // both, the view spans 90 degrees.
    view.projection.m[11] = 1.0f;
    view.projection.m[14] = -1.0f;
    view.width = 200;
    view.height = 100;
    view.currentLevel = 0;
    view.targets = &targets;
    // Two places are enough for the single items of the table and small enough to overflow in the
    // last part.
    view.capacity = 2;

    struct Row {
        uint8_t screenTarget;
        uint8_t hidden2;
        uint8_t hiddenOther;
        int32_t level;
        float z;
        bool projected;
        bool listed;
        const char* what;
    } const rows[] = {
        {1, 0, 0, 0, 500.0f, true, true, "a screen target in front on the view's level"},
        {0, 0, 0, 0, 500.0f, false, false, "not a screen target"},
        {1, 1, 0, 0, 500.0f, false, false, "hidden by bit 2"},
        {1, 0, 1, 0, 500.0f, false, false, "hidden by other bits"},
        {1, 0, 0, 1, 500.0f, true, false, "another level: projected, not listed"},
        {1, 0, 0, 0, -500.0f, false, false, "behind the camera"},
    };
    for (const Row& row : rows) {
        // Each row builds its own group, so the list is emptied to hold at most this row's item.
        targets.clear();
        GroupItem entry = Item(1, -1);
        entry.level = row.level;
        entry.definition->screenTarget = row.screenTarget;
        ObjectGroupEntity& group = Group({entry}, QuadModel());
        ItemObjectEntity& item = *group.items[0].itemObject;
        item.hiddenByBit2 = row.hidden2;
        item.hiddenByOtherBits = row.hiddenOther;
        // The box is 20 units wide, deep and high and stands on the node's origin, centred in x
        // and z.
        BoundingBox box = BoundingBox::Empty();
        BoundingBox::AddPoint(box, Vector3f {-10.0f, 0.0f, -10.0f});
        BoundingBox::AddPoint(box, Vector3f {10.0f, 20.0f, 10.0f});
        item.Node()->SetLocalBounds(box);
        item.Node()->SetLocalPosition(Vector3f {0.0f, 0.0f, row.z});
        item.ProjectScreenBounds(view);
        EXPECT_EQ(item.screenCircle.visible, row.projected ? 1 : 0) << row.what;
        EXPECT_EQ(item.screenLine.valid, row.projected ? 1 : 0) << row.what;
        ASSERT_EQ(targets.size(), row.listed ? 1u : 0u) << row.what;
        if (row.listed) {
            EXPECT_EQ(targets[0].Get(), static_cast<ObjectEntity*>(&item));
            // The item stands at x = 0, so its line falls on 200 / 2 = 100.
            EXPECT_EQ(item.screenLine.x1, 100) << "the centre line is the middle of the screen";
        }
    }

    // A full list drops the item for this frame.
    targets.clear();
    // Three items that all qualify meet a capacity of two, so the third finds no place and the
    // list stays at two.
    for (int i = 0; i < 3; ++i) {
        GroupItem entry = Item(1, -1);
        entry.definition->screenTarget = 1;
        ObjectGroupEntity& group = Group({entry}, QuadModel());
        ItemObjectEntity& item = *group.items[0].itemObject;
        item.Node()->SetLocalBounds(BoundingBox {{-1.0f, -1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f, -1.0f}});
        item.Node()->SetLocalPosition(Vector3f {0.0f, 0.0f, 100.0f});
        item.ProjectScreenBounds(view);
    }
    EXPECT_EQ(targets.size(), 2u);
}

TEST_F(ItemObjectPickTest, ScreenLineAndCircleMatchTheReferenceProjection)
{
    // The expected values come from a stored reference file. Each case holds the two matrices, the
    // screen size, the box corners and the resulting line and circle, either of which may be null.
    std::ifstream in(std::string(KILN_SCREEN_BOUNDS) + "/screen-bounds.json");
    Json::Value reference;
    in >> reference;
    const Json::Value& cases = reference["cases"];
    ASSERT_GE(cases.size(), 100u);
    GroupItem entry = Item(1, -1);
    entry.definition->screenTarget = 1;
    ObjectGroupEntity& group = Group({entry}, QuadModel());
    ItemObjectEntity& item = *group.items[0].itemObject;
    int lines = 0;
    int circles = 0;
    for (Json::ArrayIndex c = 0; c < cases.size(); ++c) {
        const Json::Value& row = cases[c];
        ObjectScreenView view;
        for (int i = 0; i < 16; ++i) {
            view.view.m[i] = row["view"][i].asFloat();
            view.projection.m[i] = row["projection"][i].asFloat();
        }
        view.width = row["width"].asInt();
        view.height = row["height"].asInt();
        BoundingBox box = BoundingBox::Empty();
        BoundingBox::AddPoint(box, Vector3f {row["min"][0].asFloat(), row["min"][1].asFloat(), row["min"][2].asFloat()});
        BoundingBox::AddPoint(box, Vector3f {row["max"][0].asFloat(), row["max"][1].asFloat(), row["max"][2].asFloat()});
        item.Node()->SetLocalBounds(box);
        // One item serves all cases, so both results are cleared first; otherwise a case that
        // writes nothing could pass with the numbers of the one before.
        item.screenLine = ScreenBounds {};
        item.screenCircle = ScreenSphere {};
        item.ProjectScreenBounds(view);
        const std::string where = "case " + std::to_string(c);
        const Json::Value& line = row["line"];
        // A null line in the reference means that no line is expected. Line and circle are checked
        // apart because a case may have one without the other.
        ASSERT_EQ(item.screenLine.valid, line.isNull() ? 0 : 1) << where;
        if (!line.isNull()) {
            ++lines;
            EXPECT_EQ(item.screenLine.x1, line["x1"].asInt()) << where;
            EXPECT_EQ(item.screenLine.y1, line["y1"].asInt()) << where;
            EXPECT_EQ(item.screenLine.x2, line["x2"].asInt()) << where;
            EXPECT_EQ(item.screenLine.y2, line["y2"].asInt()) << where;
            EXPECT_EQ(item.screenLine.halfWidth, line["halfWidth"].asInt()) << where;
        }
        const Json::Value& circle = row["circle"];
        ASSERT_EQ(item.screenCircle.visible, circle.isNull() ? 0 : 1) << where;
        if (!circle.isNull()) {
            ++circles;
            EXPECT_EQ(item.screenCircle.x, circle["x"].asInt()) << where;
            EXPECT_EQ(item.screenCircle.y, circle["y"].asInt()) << where;
            EXPECT_EQ(item.screenCircle.radius, circle["radius"].asInt()) << where;
        }
    }
    // Guards against a reference made up mostly of nulls, where the comparisons above would hardly
    // run: more than 100 lines and more than 100 circles must have been compared.
    EXPECT_GT(lines, 100);
    EXPECT_GT(circles, 100);
}

} // namespace
} // namespace hvn
