// Placing an entity on the ground under a point: the fallbacks that keep the point as given, the
// clearance above the ground and the model resource's reference point, and the drawn instance's
// matrix, over a 3 x 3-square scene with hand-made flat ground.
#include "core/BoundingBox.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "models/Model.h"
#include "scene/GroundPlacement.h"
#include "scene/SceneEntity.h"
#include "GroundSceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <limits>

namespace hvn {
namespace {

// The model side of a placement as the test sets it up.
class GroundPlacementTestModel final : public GroundPlacementModel {
public:
    bool ResourceBounds(BoundingBox& box, float& referenceY) const override
    {
        if (!hasResource)
            return false;
        box = resourceBox;
        referenceY = reference;
        return true;
    }
    Model* Instance() override { return instance.Get(); }
    float UpdateFootprintScale() override
    {
        ++scaleUpdates;
        return scale;
    }

    bool hasResource = false;
    BoundingBox resourceBox;
    float reference = 0.0f;
    SharedPtr<Model> instance;
    float scale = 1.0f;
    int32_t scaleUpdates = 0;
};

BoundingBox GroundPlacementBox(float minY, float maxY)
{
    BoundingBox box;
    box.min = Vector4f {-10.0f, minY, -10.0f, 0.0f};
    box.max = Vector4f {10.0f, maxY, 10.0f, BoundingBox::NoRadius};
    return box;
}

class GroundPlacementTest : public OneSceneFixture {
protected:
    // An entity of `scene` (or of none) whose node starts at (1, 2, 3).
    SceneEntity& Entity(const SceneRef& of)
    {
        entities.push_back(std::make_unique<SceneEntity>(Node(), of, 0, 0));
        entities.back()->SetPosition(Vector3f {1.0f, 2.0f, 3.0f});
        return *entities.back();
    }
    void TearDown() override
    {
        entities.clear();
        OneSceneFixture::TearDown();
    }

    std::vector<std::unique_ptr<SceneEntity>> entities;
};

TEST_F(GroundPlacementTest, WithoutCompleteGroundUnderThePointTheNodeTakesThePointAsGiven)
{
    FlatGroundSquare(scene, 0, 0, 300);
    // Square (1, 0) holds a square whose ground is still loading, (2, 0) one with no ground.
    MapSquare& loading = FlatGroundSquare(scene, 1, 0, 300);
    loading.terrain->detailBand = 3;
    PlaceSquare(scene, 2, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        bool withScene;
        Vector3f point;
    };
    const Case cases[] = {
        {"no scene", false, {100.0f, 7.0f, 100.0f}},
        {"ground loading", true, {32768.0f + 100.0f, 7.0f, 100.0f}},
        {"square without ground", true, {65536.0f + 100.0f, 7.0f, 100.0f}},
        {"negative x, left of the grid", true, {-5.0f, 7.0f, 100.0f}},
        {"negative z, below the grid", true, {100.0f, 7.0f, -40000.0f}},
        {"past the grid's last square", true, {3.0f * 32768.0f + 10.0f, 7.0f, 100.0f}},
        {"beyond the 32-bit range", true, {1.0e12f, 7.0f, 100.0f}},
        {"far below the 32-bit range", true, {100.0f, 7.0f, -1.0e12f}},
        {"x not a number", true, {nan, 7.0f, 100.0f}},
        {"z infinite", true, {100.0f, 7.0f, inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneEntity& entity = Entity(c.withScene ? scene : SceneRef());
        GroundPlacementTestModel model;
        model.hasResource = true;
        model.resourceBox = GroundPlacementBox(0.0f, 100.0f);
        model.reference = 1000.0f;
        model.instance = MakeHeapShared<Model>();
        const Matrix44 before = model.instance->worldMatrix;
        entity.Node()->ClearFlags(SceneNode::kMatrixDirty);
        PlaceOnGround(entity, c.point, &model);
        const Vector3f& at = entity.Node()->localPosition;
        // Exactly the point: no clearance, no reference point.
        if (std::isnan(c.point.x))
            EXPECT_TRUE(std::isnan(at.x));
        else
            EXPECT_EQ(at.x, c.point.x);
        EXPECT_EQ(at.y, 7.0f);
        if (std::isinf(c.point.z))
            EXPECT_TRUE(std::isinf(at.z));
        else
            EXPECT_EQ(at.z, c.point.z);
        EXPECT_TRUE(entity.Node()->HasFlag(SceneNode::kMatrixDirty));
        EXPECT_EQ(model.fitted, 0);
        EXPECT_EQ(0, std::memcmp(before.m, model.instance->worldMatrix.m, sizeof(before.m)));
    }
}

TEST_F(GroundPlacementTest, TheNodeStandsAboveTheGroundOrOnTheResourcesReferencePoint)
{
    FlatGroundSquare(scene, 0, 0, 300);
    struct Case {
        const char* name;
        bool withResource;
        float minY;
        float maxY;
        float reference;
        float expectedY;
        uint8_t fitted;
    };
    const Case cases[] = {
        // Without a resource the point's own y is ignored: the ground plus 25.
        {"no resource", false, 0.0f, 0.0f, 0.0f, 325.0f, 0},
        // Reference point above the ground: the node stands on it.
        {"reference above the ground", true, 0.0f, 100.0f, 400.0f, 425.0f, 1},
        // Ground above the resource's middle (-200..10 from a reference at 100: middle 5): the
        // node stands on the resource's top, 10 + 100.
        {"ground above the middle", true, -200.0f, 10.0f, 100.0f, 135.0f, 1},
        // Ground at or below the middle (0..600 from 200: middle 500): the ground stays.
        {"ground below the middle", true, 0.0f, 600.0f, 200.0f, 325.0f, 0},
        {"reference on the ground", true, -100.0f, 100.0f, 300.0f, 325.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneEntity& entity = Entity(scene);
        GroundPlacementTestModel model;
        model.hasResource = c.withResource;
        model.resourceBox = GroundPlacementBox(c.minY, c.maxY);
        model.reference = c.reference;
        PlaceOnGround(entity, Vector3f {1000.0f, 7.0f, 2000.0f}, &model);
        const Vector3f& at = entity.Node()->localPosition;
        EXPECT_EQ(at.x, 1000.0f);
        EXPECT_EQ(at.z, 2000.0f);
        EXPECT_EQ(at.y, c.expectedY);
        EXPECT_EQ(model.fitted, c.fitted);
    }
    // With no model side at all the node is placed like one without a resource.
    SceneEntity& bare = Entity(scene);
    PlaceOnGround(bare, Vector3f {500.0f, 0.0f, 500.0f}, nullptr);
    EXPECT_EQ(bare.Node()->localPosition.y, 325.0f);
}

TEST_F(GroundPlacementTest, AFittedFlagIsKeptByALaterPlacementThatWouldNotSetIt)
{
    FlatGroundSquare(scene, 0, 0, 300);
    SceneEntity& entity = Entity(scene);
    GroundPlacementTestModel model;
    model.hasResource = true;
    model.resourceBox = GroundPlacementBox(0.0f, 100.0f);
    model.reference = 400.0f;
    PlaceOnGround(entity, Vector3f {1000.0f, 0.0f, 1000.0f}, &model);
    ASSERT_EQ(model.fitted, 1);
    model.reference = 0.0f;
    model.resourceBox = GroundPlacementBox(0.0f, 1000.0f);
    PlaceOnGround(entity, Vector3f {1200.0f, 0.0f, 1000.0f}, &model);
    EXPECT_EQ(entity.Node()->localPosition.y, 325.0f);
    EXPECT_EQ(model.fitted, 1);
}

TEST_F(GroundPlacementTest, TheDrawnInstanceFollowsTheNodeWhenFittedElseLiesOnTheGroundAtItsScale)
{
    FlatGroundSquare(scene, 0, 0, 300);
    // Fitted: the instance takes the node's world matrix.
    {
        SceneEntity& entity = Entity(scene);
        GroundPlacementTestModel model;
        model.hasResource = true;
        model.resourceBox = GroundPlacementBox(0.0f, 100.0f);
        model.reference = 400.0f;
        model.instance = MakeHeapShared<Model>();
        model.instance->bounds = GroundPlacementBox(0.0f, 20.0f);
        PlaceOnGround(entity, Vector3f {1000.0f, 0.0f, 2000.0f}, &model);
        const Matrix44 node = entity.Node()->UpdateWorldMatrix();
        EXPECT_EQ(0, std::memcmp(node.m, model.instance->worldMatrix.m, sizeof(node.m)));
        EXPECT_EQ(model.instance->worldMatrix.m[13], 425.0f);
        EXPECT_EQ(model.scaleUpdates, 0);
    }
    // Not fitted: flat ground gives the unit axes, scaled by the footprint scale, at the node.
    {
        SceneEntity& entity = Entity(scene);
        GroundPlacementTestModel model;
        model.instance = MakeHeapShared<Model>();
        model.instance->bounds = GroundPlacementBox(0.0f, 20.0f);
        model.scale = 1.5f;
        PlaceOnGround(entity, Vector3f {1000.0f, 0.0f, 2000.0f}, &model);
        EXPECT_EQ(model.scaleUpdates, 1);
        const float expected[16] = {1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f,
                                    0.0f, 0.0f, 1.5f, 0.0f, 1000.0f, 325.0f, 2000.0f, 1.0f};
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(model.instance->worldMatrix.m[i], expected[i], 1e-4f) << "element " << i;
    }
}

TEST_F(GroundPlacementTest, AnInstanceWhoseBoxReachesLoadingGroundKeepsItsScaleOnce)
{
    FlatGroundSquare(scene, 0, 0, 300);
    // The next square is in the window but not made yet: its ground answers Pending.
    MapSquareCell* next = scene->FindMapSquareCell(1, 0);
    next->status = ArchiveStatus::Pending;
    scene->window.push_back({1, 0, 1, 0});
    SceneEntity& entity = Entity(scene);
    GroundPlacementTestModel model;
    model.instance = MakeHeapShared<Model>();
    model.instance->bounds = GroundPlacementBox(0.0f, 20.0f);
    model.scale = 2.0f;
    // The box's far x corner (32,760 + 10 x 2) lies in the loading square.
    PlaceOnGround(entity, Vector3f {32760.0f, 0.0f, 2000.0f}, &model);
    EXPECT_EQ(entity.Node()->localPosition.y, 325.0f);
    EXPECT_FLOAT_EQ(model.instance->worldMatrix.m[0], 2.0f);
    EXPECT_FLOAT_EQ(model.instance->worldMatrix.m[5], 2.0f);
    EXPECT_FLOAT_EQ(model.instance->worldMatrix.m[10], 2.0f);
    EXPECT_FLOAT_EQ(model.instance->worldMatrix.m[12], 32760.0f);
}

} // namespace
} // namespace hvn
