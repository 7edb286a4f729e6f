// Which point lights a view gathers: the squares around the camera's square of a 3 x 3 scene,
// each used only when built, on a shown level and in view; their own and neighbour lights marked
// seen and their spheres kept for the grid; lights that may cast shadows offered with their keys;
// the form without a scene; and the casters that keep a light's shadow allocation between frames.
#include "renderer/shadows/PointLightCollection.h"

#include "../passes/RendererGlFixture.h"

#include "core/HeapShared.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "scene/MapSquare.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/square/SquareLightSpheres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kCollectionSquareMinX = 10;
constexpr int32_t kCollectionSquareMinZ = 20;
constexpr float kCollectionSquareSide = 32768.0f;

struct PointLightCollectionOffer {
    PointLightEntity* light;
    Vector4f sphere;
    uint64_t key;
};

class PointLightCollectionSink final : public PointLightCandidateSink {
public:
    void Offer(const SharedPtr<PointLightEntity>& light, const Vector4f& sphere, uint64_t key) override
    {
        offered.push_back({light.Get(), sphere, key});
    }
    std::vector<PointLightCollectionOffer> offered;
};

class PointLightCollectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        manager = std::make_unique<SceneManager>(SceneManager::Services {});
        scene = manager->CreateScene({}, kCollectionSquareMinX, kCollectionSquareMinZ, kCollectionSquareMinX + 2, kCollectionSquareMinZ + 2);
        ASSERT_TRUE(scene);
        ASSERT_EQ(scene->Rows().size(), 3u);
        // The camera stands in the middle square looking along +z.
        Look({CentreX(1), 500.0f, CentreZ(1) - 16000.0f});
    }
    void TearDown() override
    {
        for (SharedPtr<PointLightEntity>& light : lights)
            light.Reset();
        for (SharedPtr<MapSquare>& square : squares) {
            MapSquareCell* cell = scene->FindMapSquareCell(square->squareX, square->squareZ);
            if (cell != nullptr)
                cell->square.Reset();
            square.Reset();
        }
        scene.Reset();
        manager.reset();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }

    static float CentreX(int32_t x) { return (float(kCollectionSquareMinX + x) + 0.5f) * kCollectionSquareSide; }
    static float CentreZ(int32_t z) { return (float(kCollectionSquareMinZ + z) + 0.5f) * kCollectionSquareSide; }

    void Look(const Vector3f& eye)
    {
        camera = PointLightShadows::FaceCamera(4, eye, 60000.0f);
        Frustum::FromMatrices(frustum, camera.view, camera.projection);
        view.camera = eye;
        view.viewAxis = {camera.view.m[2], camera.view.m[6], camera.view.m[10]};
    }

    // A built square of the grid (x, z counted from the grid's corner).
    MapSquare& Square(int32_t x, int32_t z)
    {
        SceneNode* node = AllocateSceneNode();
        nodes.push_back(node);
        // The square's box runs from its corner, where its node stands.
        node->SetLocalPosition({float(kCollectionSquareMinX + x) * kCollectionSquareSide, 0.0f,
                                float(kCollectionSquareMinZ + z) * kCollectionSquareSide});
        SharedPtr<MapSquare> square = MakeMapSquare(node, scene, kCollectionSquareMinX + x, kCollectionSquareMinZ + z, {});
        square->lightsBuilt = 1;
        scene->FindMapSquareCell(kCollectionSquareMinX + x, kCollectionSquareMinZ + z)->square = square;
        squares.push_back(square);
        return *square;
    }

    SharedPtr<PointLightEntity> Light(const Vector3f& at, int32_t radius, bool entityCasts, bool definitionCasts)
    {
        SceneNode* node = AllocateSceneNode();
        nodes.push_back(node);
        BoundingBox box;
        box.min = {-50.0f, -50.0f, -50.0f, 0.0f};
        box.max = {50.0f, 50.0f, 50.0f, BoundingBox::NoRadius};
        node->SetLocalBounds(box);
        node->SetLocalPosition(at);
        SharedPtr<PointLightEntity> light = MakeHeapShared<PointLightEntity>(node, SceneRef());
        light->record.radius = radius;
        light->radius = uint32_t(radius);
        light->castsShadow = entityCasts ? 1 : 0;
        light->record.castsShadow = definitionCasts ? 1 : 0;
        lights.push_back(light);
        return light;
    }

    SquareLightRecord& RecordOf(const MapSquare& square)
    {
        SquareLightRecord* record =
            SquareLightSpheres::Instance().Lookup(SquareLightSpheres::Key(square.squareX, square.squareZ));
        EXPECT_NE(record, nullptr);
        return *record;
    }

    PointLightCollectionCounts Collect()
    {
        return PointLightCollection::CollectScene(*scene, frustum, view, SquareLightSpheres::Instance(), sink);
    }

    std::unique_ptr<SceneManager> manager;
    SceneRef scene;
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SharedPtr<PointLightEntity>> lights;
    CameraMatrices camera;
    Frustum frustum;
    PointLightCandidateView view;
    PointLightCollectionSink sink;
};

// The camera's square may lie up to two squares off the grid: the squares within two of it that
// the grid has are visited; three off, nothing is.
TEST_F(PointLightCollectionTest, TheSquaresWithinTwoOfTheCamerasSquareAreVisited)
{
    struct Case {
        int32_t squareX;
        bool ran;
        int32_t visited;
    };
    // The camera's z is in the middle row, so three columns are visited in each row reached.
    const Case cases[] = {{-3, false, 0}, {-2, true, 3}, {-1, true, 6}, {1, true, 9}, {4, true, 3}, {5, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "camera square x " << c.squareX);
        Look({(float(kCollectionSquareMinX + c.squareX) + 0.5f) * kCollectionSquareSide, 500.0f, CentreZ(1)});
        const PointLightCollectionCounts counts = Collect();
        EXPECT_EQ(counts.ran, c.ran);
        EXPECT_EQ(counts.squaresVisited, c.visited);
    }
}

// A square's own lights and the lights reaching in from its neighbours give its spheres: a light
// whose box is out of view adds none and is not marked; one too small to cast is still seen; a
// light casts only when both it and its definition do; the light holding the camera takes the
// top key bit.
TEST_F(PointLightCollectionTest, SeenLightsAreMarkedKeptAsSpheresAndTheCastingOnesOffered)
{
    view.minimumRadius = 1000.0f;
    MapSquare& square = Square(1, 1);
    const Vector3f eye = view.camera;
    const SharedPtr<PointLightEntity> holding = Light(eye + Vector3f {0.0f, 0.0f, 200.0f}, 2000, true, true);
    const SharedPtr<PointLightEntity> small = Light(eye + Vector3f {0.0f, 0.0f, 5000.0f}, 600, true, true);
    const SharedPtr<PointLightEntity> behind = Light(eye - Vector3f {0.0f, 0.0f, 5000.0f}, 2000, true, true);
    const SharedPtr<PointLightEntity> ahead = Light(eye + Vector3f {0.0f, 0.0f, 9000.0f}, 2000, true, true);
    const SharedPtr<PointLightEntity> entityOnly = Light(eye + Vector3f {300.0f, 0.0f, 7000.0f}, 2000, true, false);
    square.ownLights = {holding, small, behind};
    square.neighbourLights = {ahead, entityOnly};

    const PointLightCollectionCounts counts = Collect();
    EXPECT_EQ(counts.squaresUsed, 1);
    const std::vector<Vector4f>& spheres = RecordOf(square).spheres;
    ASSERT_EQ(spheres.size(), 4u);
    EXPECT_EQ(spheres[0], (Vector4f {eye.x, eye.y, eye.z + 200.0f, 2000.0f}));
    EXPECT_EQ(spheres[1].w, 600.0f);
    EXPECT_EQ(spheres[2], (Vector4f {eye.x, eye.y, eye.z + 9000.0f, 2000.0f}));
    EXPECT_EQ(spheres[3].x, eye.x + 300.0f);
    EXPECT_TRUE(holding->HasFrameMark());
    EXPECT_TRUE(small->HasFrameMark());
    EXPECT_FALSE(behind->HasFrameMark());
    EXPECT_TRUE(ahead->HasFrameMark());
    EXPECT_TRUE(entityOnly->HasFrameMark());

    ASSERT_EQ(sink.offered.size(), 2u);
    EXPECT_EQ(sink.offered[0].light, holding.Get());
    EXPECT_EQ(sink.offered[1].light, ahead.Get());
    EXPECT_EQ(sink.offered[0].key >> 63, 1u);
    EXPECT_EQ(sink.offered[1].key >> 63, 0u);
    uint64_t expected = 0;
    ASSERT_TRUE(PointLightCandidateKey(view, eye + Vector3f {0.0f, 0.0f, 9000.0f}, 2000.0f, expected));
    EXPECT_EQ(sink.offered[1].key, expected);
    EXPECT_EQ(counts.candidates, 2);
    EXPECT_EQ(counts.lightsSeen, 4);
}

// With its own list empty a square keeps only its neighbours' spheres (the last view's are
// dropped); a square not built, on a level above the shown one, or out of view keeps what it
// had and marks nothing.
TEST_F(PointLightCollectionTest, OnlyUsedSquaresRewriteTheirSpheres)
{
    const Vector3f eye = view.camera;
    MapSquare& neighbourOnly = Square(1, 1);
    const SharedPtr<PointLightEntity> ahead = Light(eye + Vector3f {0.0f, 0.0f, 9000.0f}, 2000, false, false);
    neighbourOnly.neighbourLights = {ahead};
    RecordOf(neighbourOnly).spheres = {Vector4f {1.0f, 2.0f, 3.0f, 4.0f}};

    MapSquare& unbuilt = Square(1, 2);
    unbuilt.lightsBuilt = 0;
    MapSquare& upper = Square(0, 2);
    upper.SetLevel(2);
    scene->visibleLevel = 1;
    MapSquare& unseen = Square(1, 0);
    const SharedPtr<PointLightEntity> far = Light(eye + Vector3f {0.0f, 0.0f, 30000.0f}, 2000, false, false);
    for (MapSquare* square : {&unbuilt, &upper, &unseen}) {
        square->ownLights = {far};
        RecordOf(*square).spheres = {Vector4f {7.0f, 7.0f, 7.0f, 7.0f}};
    }
    // The square behind the camera: its box lies wholly out of view.
    const PointLightCollectionCounts counts = Collect();
    EXPECT_EQ(counts.squaresUsed, 1);
    EXPECT_EQ(RecordOf(neighbourOnly).spheres, (std::vector<Vector4f> {{eye.x, eye.y, eye.z + 9000.0f, 2000.0f}}));
    for (MapSquare* square : {&unbuilt, &upper, &unseen})
        EXPECT_EQ(RecordOf(*square).spheres, (std::vector<Vector4f> {{7.0f, 7.0f, 7.0f, 7.0f}}));
    EXPECT_FALSE(far->HasFrameMark());
    EXPECT_TRUE(ahead->HasFrameMark());
    EXPECT_TRUE(sink.offered.empty());
}

// Without a scene: an empty light list empties every record and marks and offers nothing; a
// light the view sees joins every record with its own radius.
TEST_F(PointLightCollectionTest, TheFormWithoutASceneWritesEveryRecord)
{
    MapSquare& first = Square(0, 0);
    MapSquare& second = Square(2, 2);
    RecordOf(first).spheres = {Vector4f {1.0f, 1.0f, 1.0f, 1.0f}};
    RecordOf(second).spheres = {Vector4f {2.0f, 2.0f, 2.0f, 2.0f}};
    std::vector<SharedPtr<PointLightEntity>> none;
    PointLightCollectionCounts counts =
        PointLightCollection::CollectSprite(none, frustum, view, SquareLightSpheres::Instance(), sink);
    EXPECT_TRUE(RecordOf(first).spheres.empty());
    EXPECT_TRUE(RecordOf(second).spheres.empty());
    EXPECT_EQ(counts.lightsSeen, 0);
    EXPECT_TRUE(sink.offered.empty());

    const Vector3f eye = view.camera;
    const SharedPtr<PointLightEntity> seen = Light(eye + Vector3f {0.0f, 0.0f, 4000.0f}, 1500, true, true);
    const SharedPtr<PointLightEntity> unseen = Light(eye - Vector3f {0.0f, 0.0f, 8000.0f}, 1500, true, true);
    std::vector<SharedPtr<PointLightEntity>> sprite {seen, unseen};
    counts = PointLightCollection::CollectSprite(sprite, frustum, view, SquareLightSpheres::Instance(), sink);
    const std::vector<Vector4f> expected {{eye.x, eye.y, eye.z + 4000.0f, 1500.0f}};
    EXPECT_EQ(RecordOf(first).spheres, expected);
    EXPECT_EQ(RecordOf(second).spheres, expected);
    EXPECT_TRUE(seen->HasFrameMark());
    EXPECT_FALSE(unseen->HasFrameMark());
    // Offered once for each record there is.
    EXPECT_EQ(counts.candidates, int32_t(SquareLightSpheres::Instance().Entries().size() -
                                         std::count_if(SquareLightSpheres::Instance().Entries().begin(),
                                                       SquareLightSpheres::Instance().Entries().end(),
                                                       [](const auto& entry) { return entry.second.expired(); })));
    ASSERT_FALSE(sink.offered.empty());
    EXPECT_EQ(sink.offered[0].light, seen.Get());
}

class PointLightCasterTableGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(SceneNodePools::Acquire());
        atlas = std::make_unique<PointLightShadowAtlas>(&renderer->SharedTargets(), device->Caps());
        ASSERT_TRUE(atlas->ApplyLevel(0));
    }
    void TearDown() override
    {
        atlas.reset();
        SceneNodePools::Release();
        RendererGlFixture::TearDown();
    }

    std::unique_ptr<PointLightShadowAtlas> atlas;
};

// A light keeps one caster while it lives, so its shadow allocation survives from frame to
// frame; once the light has ended a prune gives the allocation's squares and slot back.
TEST_F(PointLightCasterTableGlTest, ACasterKeepsItsLightsAllocationUntilTheLightEnds)
{
    const std::vector<AtlasCell> freeCells = atlas->Grid()->Cells();
    const std::vector<uint64_t> freeIds = atlas->FreeIds();
    SceneNode* node = AllocateSceneNode();
    SharedPtr<PointLightEntity> light = MakeHeapShared<PointLightEntity>(node, SceneRef());

    PointLightCasterTable table;
    std::shared_ptr<EntityPointLightCaster> caster = table.Caster(light, {1.0f, 2.0f, 3.0f, 900.0f});
    caster->allocation = AllocatePointLightShadow(*atlas);
    ASSERT_NE(caster->allocation, nullptr);
    EXPECT_NE(atlas->Grid()->Cells(), freeCells);
    EXPECT_EQ(caster->Position(), (Vector3f {1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(caster->Radius(), 900.0f);

    // The next frame finds the same caster, moved to where the light is now.
    EXPECT_EQ(table.Caster(light, {4.0f, 2.0f, 3.0f, 900.0f}), caster);
    EXPECT_EQ(caster->Position(), (Vector3f {4.0f, 2.0f, 3.0f}));
    table.Prune(*atlas);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_NE(caster->allocation, nullptr);

    light.Reset();
    table.Prune(*atlas);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(caster->allocation, nullptr);
    EXPECT_EQ(atlas->Grid()->Cells(), freeCells);
    EXPECT_EQ(atlas->FreeIds(), freeIds);
    SceneNode::Release(node);
}

} // namespace
} // namespace hvn
