// The environment of a map square: its requests and their outcomes, the pieces made from a
// finished request, readiness once every overlay is uploaded, and the pieces' overlay phase.
#include "scene/EnvironmentEntity.h"

#include "core/HeapShared.h"
#include "core/Frustum.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Keeps a shared reference to each request it hands out. A test can therefore finish or cancel the
// very object the entity is waiting on, and can still read it after the entity has let go of it.
class FakeRequester final : public EnvironmentRequester {
public:
    SharedPtr<EnvironmentBuildRequest> Issue(int32_t priority, int32_t squareX, int32_t squareZ,
                                             uint8_t targetBand, std::span<const SquareFeatureRecord> records) override
    {
        // Only the number of records is kept, because the span does not own what it points to.
        recordCounts.push_back(records.size());
        auto request = MakeHeapShared<EnvironmentBuildRequest>();
        request->priority = priority;
        request->squareX = squareX;
        request->squareZ = squareZ;
        request->targetBand = targetBand;
        // A refusal is a request that comes back already cancelled, not a null pointer.
        request->cancelled = refuse;
        issued.push_back(request);
        return request;
    }
    std::vector<SharedPtr<EnvironmentBuildRequest>> issued;
    std::vector<size_t> recordCounts;
    bool refuse = false;
};

// Provides square (2, 3) with settled ground and an environment entity placed at the square's
// corner. Squares are 32,768 units wide, so the corner lies at x 2 * 32,768 = 65,536 and z 3 *
// 32,768 = 98,304.
class EnvironmentEntityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pools must be held before the first Node() call, since the nodes are allocated from
        // them.
        ASSERT_TRUE(SceneNodePools::Acquire());
        square = MakeMapSquare(Node(), SceneRef(), 2, 3, {});
        square->terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        // The current and target bands agree and slot 0 holds a height grid; this is the ground
        // that lets Build issue a request. Taking the grid away makes it finish empty instead.
        square->terrain->detailBand = 0;
        square->terrain->targetDetailBand = 0;
        square->terrain->heightGrids.resize(4);
        square->terrain->heightGrids[0] = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 0));
        environment = MakeHeapShared<EnvironmentEntity>(Node(), SceneRef(), 2, 3);
        environment->Node()->owner = environment.Get();
        environment->Node()->SetLocalPosition(Vector3f {65536.0f, 0.0f, 98304.0f});
    }
    // The order matters: the entities go first because they were built on these nodes, then the
    // nodes are released, and the pools go last because the nodes came from them.
    void TearDown() override
    {
        environment = SharedPtr<EnvironmentEntity>();
        square = SharedPtr<MapSquare>();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    // Each node made here is remembered and released in TearDown, so a test must not release it
    // itself.
    SceneNode* Node()
    {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }
    // Plays the part of the builder. In these tests result 0 delivers whatever the request holds,
    // 1 is a failure and 2 means there was nothing to build. Pieces and water surfaces must be
    // added to the request before the next Build call, which collects them.
    static void Finish(EnvironmentBuildRequest& request, int32_t result)
    {
        request.result = result;
        request.state = EnvironmentBuildRequest::kFinished;
    }

    std::vector<SceneNode*> nodes;
    SharedPtr<MapSquare> square;
    SharedPtr<EnvironmentEntity> environment;
    FakeRequester requester;
};

TEST_F(EnvironmentEntityTest, WithoutSettledGroundTheEnvironmentIsBuiltEmpty)
{
    square->terrain->heightGrids[0] = SharedPtr<TerrainHeightGrid>();
    EXPECT_TRUE(environment->Build(&requester, square.Get(), true));
    EXPECT_TRUE(requester.issued.empty());
    EXPECT_TRUE(environment->pieces.empty());
    // Asking again must give the same answer: the empty build counts as done and is not retried.
    EXPECT_TRUE(environment->Build(&requester, square.Get(), true));
}

// The square's environment step ranks its request by the scene's last main view: 32,780 while
// the environment's box is in that view's frustum (and before any view), 32,772 outside it.
TEST_F(EnvironmentEntityTest, TheSquaresStepRanksTheRequestByTheScenesLastView)
{
    SceneManager manager(SceneManager::Services {});
    const SceneRef scene = manager.CreateScene({}, 0, 0, 3, 3);
    ASSERT_TRUE(scene);
    // Square (2, 3) spans x 65,536 to 98,304.
    square->Node()->SetLocalPosition(Vector3f {65536.0f, 0.0f, 98304.0f});
    struct Case {
        const char* name;
        // Each plane has normal (1, 0, 0) and distance -edge, so a point is inside when x - edge
        // is at least 0. The box reaches x 98,304: an edge of 98,304 leaves exactly 0, which still
        // counts as in view, while 200,000 puts the whole box outside.
        bool viewSet;
        // Every plane of the view keeps x at or above this.
        float edge;
        int32_t priority;
    };
    // The first row uses an edge that would put the box out of view, so its higher priority can
    // only come from the view not being set.
    const Case cases[] = {
        {"before any view", false, 200000.0f, 32780},
        {"in view", true, 0.0f, 32780},
        {"out of view", true, 200000.0f, 32772},
        {"touching the view", true, 98304.0f, 32780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frustum::Reset(scene->viewFrustum);
        for (Plane& plane : scene->viewFrustum.planes)
            plane = Plane {1.0f, 0.0f, 0.0f, -c.edge};
        scene->viewFrustumSet = c.viewSet ? 1 : 0;
        // The square keeps its environment entity between cases. Its pending request has to be
        // dropped, or the next step would go on waiting for it and issue nothing. On the first
        // pass the fixture has not given the square an entity, hence the check.
        requester.issued.clear();
        if (square->environmentEntity)
            static_cast<EnvironmentEntity&>(*square->environmentEntity).buildRequest = SharedPtr<EnvironmentBuildRequest>();
        EXPECT_FALSE(square->RunEnvironmentStep(*scene, &requester, 0));
        ASSERT_EQ(requester.issued.size(), 1u);
        EXPECT_EQ(requester.issued[0]->priority, c.priority);
    }
}

TEST_F(EnvironmentEntityTest, RequestsEndingWithoutPiecesOrFailingAreHandled)
{
    struct Case {
        const char* name;
        bool visible;
        int32_t priority;
        int32_t result;
        bool cancel;
        // The answer of the Build call that first sees the request ended.
        bool done;
    };
    const Case cases[] = {
        {"nothing to build", true, 32780, 2, false, true},
        {"failed", false, 32772, 1, false, false},
        {"cancelled", false, 32772, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requester.issued.clear();
        // A fresh entity for each case, because one that is done would never issue the next case's
        // request.
        auto entity = MakeHeapShared<EnvironmentEntity>(Node(), SceneRef(), 2, 3);
        EXPECT_FALSE(entity->Build(&requester, square.Get(), c.visible));
        ASSERT_EQ(requester.issued.size(), 1u);
        EXPECT_EQ(requester.issued[0]->priority, c.priority);
        EXPECT_EQ(requester.issued[0]->squareX, 2);
        EXPECT_EQ(requester.issued[0]->squareZ, 3);
        // This call must not issue a second request; the count at the end of the loop would show
        // it.
        EXPECT_FALSE(entity->Build(&requester, square.Get(), c.visible)); // still running
        // Cancelling leaves the state unfinished, so Build has to notice the flag by itself.
        if (c.cancel)
            requester.issued[0]->cancelled = true;
        else
            Finish(*requester.issued[0], c.result);
        EXPECT_EQ(entity->Build(&requester, square.Get(), c.visible), c.done);
        EXPECT_FALSE(entity->buildRequest);
        EXPECT_TRUE(entity->pieces.empty());
        // A new request follows only when the build is not done.
        (void)entity->Build(&requester, square.Get(), c.visible);
        // A done build stays at its one request. After a failure or a cancellation the request was
        // dropped, so the extra call issues a second.
        EXPECT_EQ(requester.issued.size(), c.done ? 1u : 2u);
    }
    // A refused request is dropped at once.
    requester.issued.clear();
    // The request comes back cancelled from Issue, so the same Build call that asked for it must
    // also let it go.
    requester.refuse = true;
    EXPECT_FALSE(environment->Build(&requester, square.Get(), true));
    EXPECT_FALSE(environment->buildRequest);
}

TEST_F(EnvironmentEntityTest, PiecesAreReadyOnceEveryOverlayIsUploaded)
{
    EXPECT_FALSE(environment->Build(&requester, square.Get(), true));
    ASSERT_EQ(requester.issued.size(), 1u);
    EnvironmentBuildRequest& request = *requester.issued[0];
    // Two items, so that one uploaded overlay can be told apart from all of them being uploaded.
    for (float x : {1000.0f, 9000.0f}) {
        EnvironmentResultItem item;
        item.bounds.min = Vector4f {-100.0f, 0.0f, -100.0f, 0.0f};
        item.bounds.max = Vector4f {100.0f, 50.0f, 100.0f, -1.0f};
        item.x = x;
        item.z = 2000.0f;
        item.overlay = MakeHeapShared<EnvironmentOverlay>();
        request.items.push_back(item);
    }
    Finish(request, 0);
    // This call turns the items into pieces but still answers false, since neither overlay is
    // uploaded yet.
    EXPECT_FALSE(environment->Build(&requester, square.Get(), true));
    ASSERT_EQ(environment->pieces.size(), 2u);
    EnvironmentPiece& second = *environment->pieces[1];
    EXPECT_EQ(second.Kind(), int32_t(EntityKind::EnvironmentPiece));
    EXPECT_EQ(second.Node()->parent, environment->Node());
    // The piece's local position includes the square's corner: x is 65,536 + 9,000 = 74,536 and z
    // is 98,304 + 2,000 = 100,304.
    EXPECT_EQ(second.Node()->localPosition.x, 65536.0f + 9000.0f);
    EXPECT_EQ(second.Node()->localPosition.z, 98304.0f + 2000.0f);
    EXPECT_TRUE(second.IsVisibleOnLevel());

    // One of two overlays is not enough; Build answers true only after the second is ready too.
    environment->pieces[0]->overlay->uploadReady = true;
    EXPECT_FALSE(environment->Build(&requester, square.Get(), true));
    environment->pieces[1]->overlay->uploadReady = true;
    EXPECT_TRUE(environment->Build(&requester, square.Get(), true));
    // The later calls waited on the existing pieces and asked for nothing new.
    EXPECT_EQ(requester.issued.size(), 1u);

    // The pieces animate their overlays over two periods.
    second.overlay->period = 10;
    second.overlay->textured = true;
    Matrix44 parent;
    parent.m[12] = 12.0f;
    struct Step {
        double seconds;
        float phase;
    };
    // The phase climbs to 1 at 0.2 seconds and is back at 0 by 0.4, so one that stayed at its peak
    // would fail at 0.3.
    for (const Step& s : {Step {0.1, 0.5f}, Step {0.2, 1.0f}, Step {0.3, 0.5f}, Step {0.4, 0.0f}}) {
        second.UpdateOverlay(s.seconds, parent);
        EXPECT_NEAR(second.overlay->phase, s.phase, 1e-5f) << s.seconds;
        EXPECT_FLOAT_EQ(second.overlay->time, float(s.seconds));
    }
    // Row 3, column 0 is element 3 * 4 + 0 = 12, the one set in the parent matrix.
    EXPECT_EQ(second.matrix.At(3, 0), 12.0f);
}

// An overlay entity's tick update: the world matrix, the tick as the overlay's time, and the pulse phase
// of a 100-tick period at ticks 1 to 4; without an overlay it shows nothing.
TEST_F(EnvironmentEntityTest, AnOverlayEntityPulsesOnTheTick)
{
    SceneNode* node = AllocateSceneNode(0);
    EnvironmentPiece surface(node, SceneRef {});
    EXPECT_FALSE(surface.IsVisibleOnLevel());
    Matrix44 world;
    world.m[13] = 7.0f;
    // The matrix is taken over even while there is no overlay to draw or animate.
    surface.Update(nullptr, 3, world);
    EXPECT_EQ(surface.matrix.m[13], 7.0f);

    surface.overlay = MakeHeapShared<EnvironmentOverlay>();
    surface.overlay->period = 100;
    surface.overlay->textured = true;
    EXPECT_TRUE(surface.IsVisibleOnLevel());
    // With a period of 100 each tick moves the phase by one half: up to 1 at tick 2, then back
    // down to 0 at tick 4.
    const std::pair<int32_t, float> steps[] = {{1, 0.5f}, {2, 1.0f}, {3, 0.5f}, {4, 0.0f}};
    for (const auto& [tick, phase] : steps) {
        surface.Update(nullptr, tick, world);
        EXPECT_NEAR(surface.overlay->phase, phase, 1e-6f) << tick;
        EXPECT_EQ(surface.overlay->time, float(tick));
    }
    // Without a pulse switch the phase stays 0.
    surface.overlay->textured = false;
    // Tick 1 gave 0.5 with the switch on, so it tells the two settings apart; tick 4 would read 0
    // either way.
    surface.Update(nullptr, 1, world);
    EXPECT_EQ(surface.overlay->phase, 0.0f);
}

// The water surfaces a finished request made land in the square's water-surface list, placed at
// the square's corner; the request is issued with the square's feature records; the list stays
// absent until the build finishes, and the previous environment's list shows meanwhile.
TEST_F(EnvironmentEntityTest, WaterSurfacesOfTheRequestBecomeTheSquaresList)
{
    square->featureRecords.resize(3);
    // The square looks for water through its environment entity, so the entity must be attached
    // before the list can be seen.
    square->environmentEntity = environment;
    EXPECT_EQ(square->WaterSurfaces(), nullptr);
    EXPECT_FALSE(environment->Build(&requester, square.Get(), true));
    ASSERT_EQ(requester.issued.size(), 1u);
    EXPECT_EQ(requester.recordCounts, std::vector<size_t> {3});
    EnvironmentBuildRequest& request = *requester.issued[0];
    SquareWaterSurface surface;
    surface.localBox.min = Vector4f {-512.0f, 90.0f, -256.0f, 0.0f};
    surface.localBox.max = Vector4f {512.0f, 110.0f, 256.0f, -1.0f};
    surface.position = Vector3f {1000.0f, 100.0f, 2000.0f};
    surface.worldTransform.m[12] = 1000.0f;
    surface.worldTransform.m[14] = 2000.0f;
    request.waterSurfaces.push_back(surface);
    // Surfaces waiting in the request are not visible through the square until Build has collected
    // them.
    EXPECT_EQ(square->WaterSurfaces(), nullptr);
    Finish(request, 0);
    // The request brought water but no pieces, so there is no overlay upload to wait for and the
    // build is done in this one call.
    EXPECT_TRUE(environment->Build(&requester, square.Get(), true));
    // The surfaces are moved out of the request, not copied. Reading it here is valid because the
    // requester still holds a reference.
    EXPECT_TRUE(request.waterSurfaces.empty());

    const SquareWaterSurfaceList* list = square->WaterSurfaces();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->HasWater());
    const SquareWaterSurface& placed = list->surfaces[0];
    EXPECT_EQ(placed.position.x, 65536.0f + 1000.0f);
    EXPECT_EQ(placed.position.y, 100.0f);
    EXPECT_EQ(placed.position.z, 98304.0f + 2000.0f);
    const BoundingBox world = placed.WorldBox();
    // The box follows the placed transform: x starts at 65,536 + 1,000 - 512 = 66,024 and z ends
    // at 98,304 + 2,000 + 256 = 100,560. Its heights are already final, so the top stays 110 and
    // the surface's y of 100 is not added.
    EXPECT_EQ(world.min.x, 65536.0f + 1000.0f - 512.0f);
    EXPECT_EQ(world.max.z, 98304.0f + 2000.0f + 256.0f);
    EXPECT_EQ(world.max.y, 110.0f);

    // A replacement still building leaves the built one's list in view.
    square->previousEnvironmentEntity = square->environmentEntity;
    square->environmentEntity = MakeHeapShared<EnvironmentEntity>(Node(), SceneRef(), 2, 3);
    EXPECT_EQ(square->WaterSurfaces(), list);
}

// The up direction of a turned surface: flat, upside down, and tipped a quarter turn about x.
TEST(SquareWaterSurfaceTest, UpDirectionFollowsTheRotation)
{
    struct Case {
        // A quaternion in x, y, z, w order. The height of the turned up direction is 1 - 2 * (x *
        // x + z * z): x = 1 gives -1, and x = 0.7071 gives 1 - 2 * 0.5 = 0. A turn about y leaves
        // it at 1.
        std::array<float, 4> rotation;
        float upY;
    };
    // Sine and cosine of 45 degrees, the half angle a quaternion uses for a quarter turn.
    const float half = 0.70710678f;
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f, 1.0f}, 1.0f},
        {{1.0f, 0.0f, 0.0f, 0.0f}, -1.0f},
        {{half, 0.0f, 0.0f, half}, 0.0f},
        {{0.0f, half, 0.0f, half}, 1.0f},
    };
    for (const Case& c : cases) {
        SquareWaterSurface surface;
        surface.rotation = c.rotation;
        EXPECT_NEAR(surface.UpY(), c.upY, 1e-6f);
    }
}

} // namespace
} // namespace hvn
