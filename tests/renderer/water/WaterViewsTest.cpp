// The water views of a scene view render: the squares the frustum covers, the reflection set-up
// over the squares' surfaces, the reflection view and the two caustics views in their order with
// their targets, clears and effects; the squares' water from the scene object job, and the
// terrain's water mesh filed as water items.

#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainWater.h"
#include "renderer/items/ForwardView.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/terrain/TerrainSubmission.h"
#include "renderer/water/WaterEnvironmentRequester.h"
#include "renderer/water/WaterRenderItem.h"
#include "renderer/water/WaterViews.h"
#include "scene/EnvironmentEntity.h"
#include "scene/MapSquare.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/square/SquareFeatureRecords.h"
#include "shaders/ShaderEffectId.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// A camera at `eye` looking along +z, 90 degrees wide, near 1 and far `farDepth`.
CameraMatrices WaterViewsCamera(const Vector3f& eye, float farDepth)
{
    Matrix44 view;
    view.m[12] = -eye.x;
    view.m[13] = -eye.y;
    view.m[14] = -eye.z;
    Matrix44 projection;
    // Clears the elements a fresh matrix may have set. Element 15 has to be 0, since element 11
    // alone makes w equal to the depth in front of the camera.
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    const float n = 1.0f;
    // Scales of 1 in x and y make the frustum as wide and as high, to each side, as the depth is
    // far: at 100,000 units it reaches 100,000 to the left and right.
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    // With element 14 this maps depth 1 to -1 and the far depth to 1. For a far depth of 1e12
    // adding or subtracting 1 is lost in a float, the quotient becomes exactly 1 and the far plane
    // moves to infinity; a case below depends on that.
    projection.m[10] = (farDepth + n) / (farDepth - n);
    projection.m[11] = 1.0f;
    projection.m[14] = -2.0f * farDepth * n / (farDepth - n);
    CameraMatrices camera;
    CameraMatrices::Set(camera, view, projection);
    return camera;
}

// Uses the same two matrices as the camera, so culling and drawing agree on what is in view.
Frustum WaterViewsFrustum(const CameraMatrices& camera)
{
    Frustum frustum;
    Frustum::FromMatrices(frustum, camera.view, camera.projection);
    return frustum;
}

TEST(WaterViewsSquares, TheFrustumCornersChooseTheSquaresWithinTheScene)
{
    struct Case {
        const char* what;
        Vector3f eye;
        float farDepth;
        int32_t countX, countZ;
        bool any;
        // False: the corners are not finite numbers; the range need only stay inside the scene.
        bool exact;
        // Both ends are inclusive, so the largest valid index is the count less one.
        int32_t minX, minZ, maxX, maxZ;
    };
    // Squares are 32,768 units wide. From x = 40000 the far corners reach -60000 and 140000, so x
    // runs from below 0, clamped to 0, up to square 4. z starts at 40001 in square 1 and ends at
    // 140000 in square 4. In the last row the whole frustum has negative x and z, so there is no
    // range at all.
    const Case cases[] = {
        {"inside an 8 x 8 scene", {40000.0f, 500.0f, 40000.0f}, 100000.0f, 8, 8, true, true, 0, 1, 4, 4},
        {"clamped to 3 x 3", {40000.0f, 500.0f, 40000.0f}, 100000.0f, 3, 3, true, true, 0, 1, 2, 2},
        {"far corners at infinity", {40000.0f, 500.0f, 40000.0f}, 1.0e12f, 8, 8, true, false, 0, 0, 7, 7},
        {"wholly before the scene", {-200000.0f, 500.0f, -300000.0f}, 100000.0f, 8, 8, false, true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaterSquareRange range;
        const bool any = WaterSquaresOfFrustum(WaterViewsFrustum(WaterViewsCamera(c.eye, c.farDepth)), c.countX,
                                               c.countZ, range);
        ASSERT_EQ(any, c.any);
        // The range is checked only when squares were found.
        if (!c.any)
            continue;
        if (!c.exact) {
            // With corners that are not finite the exact squares are not fixed, but an index
            // outside the scene would be used to look up a square that does not exist.
            EXPECT_GE(range.minX, 0);
            EXPECT_GE(range.minZ, 0);
            EXPECT_LE(range.maxX, c.countX - 1);
            EXPECT_LE(range.maxZ, c.countZ - 1);
            continue;
        }
        EXPECT_EQ(range.minX, c.minX);
        EXPECT_EQ(range.minZ, c.minZ);
        EXPECT_EQ(range.maxX, c.maxX);
        EXPECT_EQ(range.maxZ, c.maxZ);
    }
}

// Answers as configured and logs what the water views ask of the renderer, in order.
class WaterViewsRecordingHost final : public WaterViewHost {
public:
    WaterViewsRecordingHost()
    {
        // Only these two passes exist. Pass() looks them up with at(), so a request for another id
        // throws and fails the test.
        for (uint32_t id : {PassId::kReflection, PassId::kOverlay})
            passes[id] = std::make_unique<IdlePass>(id);
    }

    bool ReflectionOn() const override { return reflection; }
    bool CausticsOn() const override { return caustics; }
    void SceneSquares(int32_t& countX, int32_t& countZ) const override
    {
        countX = 4;
        countZ = 4;
    }
    bool SquareWater(int32_t x, int32_t z, const Frustum&, std::vector<WaterSurfaceCandidate>& out) override
    {
        // Counted before the lookup, so squares without water are included in the number.
        ++squaresAsked;
        const auto found = water.find({x, z});
        if (found == water.end())
            return false;
        // Appends, leaving in place what earlier squares have put there. The frustum is ignored:
        // the surfaces of a configured square are offered whether or not they are in view.
        out.insert(out.end(), found->second.begin(), found->second.end());
        return true;
    }
    bool WaterAlwaysVisible() const override { return false; }
    float FrameSeconds() const override { return 0.25f; }
    void RecordMainProjection(const Matrix44&) override { log.push_back("main projection"); }
    void ResetWaterScreenBox() override { log.push_back("screen box reset"); }
    void AddSquareToWaterScreenBox(int32_t x, int32_t z) override
    {
        log.push_back("screen box " + std::to_string(x) + " " + std::to_string(z));
    }
    void SetReflection(const CameraMatrices& camera, const Frustum&, float strength) override
    {
        reflectedCamera = camera;
        log.push_back("reflection strength " + Number(strength));
    }
    void SetCaustics(const CameraMatrices& camera, const Frustum&, float planeHeight) override
    {
        causticsCamera = camera;
        log.push_back("caustics plane " + Number(planeHeight));
    }
    bool ReflectionTarget(RenderTargetPtr&, int32_t& width, int32_t& height) override
    {
        // The size is filled in whether or not the target is available, so the return value alone
        // decides. The target pointer is left as it was.
        width = 256;
        height = 128;
        return reflectionTarget;
    }
    std::array<float, 4> SceneBackground() const override { return {0.25f, 0.5f, 0.75f, 1.0f}; }
    void UploadClipPlane(const std::array<float, 4>& plane) override
    {
        log.push_back("clip plane " + Number(plane[0]) + " " + Number(plane[1]) + " " + Number(plane[2]) + " "
                      + Number(plane[3]));
    }
    bool CausticsTargets(RenderTargetPtr&, RenderTargetPtr&, int32_t& s1, int32_t& s2) override
    {
        // The two sizes differ on purpose: the log then shows which target a caustics view was
        // sized for.
        s1 = 1024;
        s2 = 2048;
        return causticsTargets;
    }
    void ClearCausticsInteger(int32_t s1) override { log.push_back("clear integer " + std::to_string(s1)); }
    RenderPass* Pass(uint32_t id) override { return passes.at(id).get(); }
    // Turns one view into one line of text: pass ids, number of viewports and the size of the
    // first, clear flags, view index and whether the scene is walked again. The parameter's type
    // is qualified because this method's own name hides it inside the class.
    void RenderView(hvn::RenderView& view, const ShaderEffectSet& effects, int32_t viewIndex, bool walk) override
    {
        std::ostringstream out;
        out << "view";
        for (RenderPass* pass : view.Passes())
            out << " pass " << pass->Id();
        const ViewportRect& viewport = view.Viewports()[0];
        out << " " << view.Viewports().Size() << "x" << viewport.width << "x" << viewport.height << " clear "
            << view.clearFlags;
        // Clear values are printed only when their flag is set, so the expected lines do not
        // depend on values that have no effect. From those lines, flag 1 is colour and 3 is colour
        // and depth.
        if (view.clearFlags & hvn::RenderView::kClearDepth)
            out << " depth " << view.depthClearValue;
        if (view.clearFlags & hvn::RenderView::kClearColour)
            out << " colour " << view.clearColour[0] << " " << view.clearColour[1] << " " << view.clearColour[2]
                << " " << view.clearColour[3];
        out << " index " << viewIndex << (walk ? " walk" : " again");
        log.push_back(out.str());
        // Kept in call order: with both kinds of view on, index 0 is the reflection and 1 and 2
        // are the caustics views.
        viewEffects.push_back(effects);
        viewCameras.push_back(view.camera);
        // The effects reach the renderer twice, as an argument and inside the view, and the two
        // must not drift apart.
        EXPECT_EQ(view.effects, effects);
    }

    static std::string Number(float value)
    {
        // A stream writes 300.0 as "300", where std::to_string would write "300.000000" and miss
        // the expected lines.
        std::ostringstream out;
        out << value;
        return out.str();
    }

    bool reflection = true;
    bool caustics = true;
    bool reflectionTarget = true;
    bool causticsTargets = true;
    // Keyed by square, x first. A square without an entry answers that it has no water.
    std::map<std::pair<int32_t, int32_t>, std::vector<WaterSurfaceCandidate>> water;
    int32_t squaresAsked = 0;
    std::vector<std::string> log;
    std::vector<ShaderEffectSet> viewEffects;
    std::vector<CameraMatrices> viewCameras;
    CameraMatrices reflectedCamera;
    CameraMatrices causticsCamera;
    std::map<uint32_t, std::unique_ptr<IdlePass>> passes;
};

// Makes a level surface 200 units wide and 100 deep whose near edge lies `distance` units ahead of
// an eye at x = z = 40000. Its box has no thickness: both y values are the water height.
WaterSurfaceCandidate WaterViewsSurface(float height, float distance)
{
    WaterSurfaceCandidate surface;
    surface.boxMin = {40000.0f - 100.0f, height, 40000.0f + distance};
    surface.boxMax = {40000.0f + 100.0f, height, 40000.0f + distance + 100.0f};
    surface.height = height;
    return surface;
}

TEST(WaterViews, TheReflectionAndCausticsViewsFollowTheSetUpInOrder)
{
    WaterViewsRecordingHost host;
    // The near surface starts at z = 44000, in square row 1, and the far one at z = 70000, in row
    // 2, so each is filed under the square it lies in. The plane ends up at the nearer one's
    // height of 300.
    host.water[{1, 1}] = {WaterViewsSurface(300.0f, 4000.0f)};
    host.water[{1, 2}] = {WaterViewsSurface(900.0f, 30000.0f)};
    const CameraMatrices camera = WaterViewsCamera({40000.0f, 2000.0f, 40000.0f}, 100000.0f);
    ShaderEffectSet effects;
    // Most of these are here to be taken out again by one view or another; the gamma effect has to
    // come through the reflection view untouched.
    for (size_t id : {kEffectReflection, kEffectRefraction, kEffectCaustics, kEffectSunlightShadows,
                      kEffectPointLightShadows, kEffectSsao, kEffectGammaCorrectInputs})
        effects.Set(id);
    WaterViewState state;
    // SetUp has to come first: it leaves the plane and the cameras in the state that Render draws
    // from.
    WaterViews::SetUp(host, state, camera, WaterViewsFrustum(camera));
    WaterViews::Render(host, state, effects);

    // The clip plane 0 1 0 -300 is positive for points above a height of 300. The integer clear
    // comes before both caustics views; the first of these uses the larger target of 2048 and the
    // second the one of 1024, which clears its colour and reuses the walk of the first.
    const std::vector<std::string> expected {
        "main projection",
        "screen box reset",
        "screen box 1 1",
        "screen box 1 2",
        "reflection strength 1",
        "caustics plane 300",
        "clip plane 0 1 0 -300",
        "view pass 2 1x256x128 clear 3 depth 0 colour 0.25 0.5 0.75 0 index 7 walk",
        "clear integer 1024",
        "view pass 7 1x2048x2048 clear 0 index 0 walk",
        "view pass 7 1x1024x1024 clear 1 colour 0 0 0 0 index 0 again",
    };
    EXPECT_EQ(host.log, expected);
    // Every square of the range was asked: x 0..4 and z 1..4 clamped to the 4 x 4 scene.
    EXPECT_EQ(host.squaresAsked, 4 * 3);
    EXPECT_EQ(state.waterFound, 1);
    EXPECT_EQ(state.plane.waterHeight, 300);

    // The views draw with the mirrored and the caustics cameras.
    const WaterReflectionCamera mirror = BuildWaterReflection(300, camera.view);
    ASSERT_EQ(host.viewCameras.size(), 3u);
    EXPECT_EQ(host.viewCameras[0].view, mirror.mirrorView);
    EXPECT_EQ(host.reflectedCamera.view, mirror.mirrorView);
    // Mirroring changes the view matrix only; the projection is that of the main camera.
    EXPECT_EQ(host.viewCameras[0].projection, camera.projection);
    const WaterCausticsCamera high = BuildCausticsCamera(300, camera.view);
    // Both caustics views share one camera.
    EXPECT_EQ(host.viewCameras[1].view, high.view);
    EXPECT_EQ(host.viewCameras[2].view, high.view);
    // The eye stands 10,000 units above the water plane: 300 + 10000.
    EXPECT_FLOAT_EQ(state.caustics.eye.y, 10300.0f);

    // The reflection view leaves out what cannot be seen in a mirror and adds distance fog; the
    // caustics views draw without reflection and shadows, the second with the stencil variant.
    ASSERT_EQ(host.viewEffects.size(), 3u);
    const ShaderEffectSet& mirrored = host.viewEffects[0];
    for (size_t id : {kEffectReflection, kEffectRefraction, kEffectCaustics, kEffectSunlightShadows,
                      kEffectPointLightShadows, kEffectSsao})
        EXPECT_FALSE(mirrored.Has(id)) << id;
    EXPECT_TRUE(mirrored.Has(kEffectFogDistance));
    EXPECT_TRUE(mirrored.Has(kEffectGammaCorrectInputs));
    for (size_t view : {1u, 2u}) {
        EXPECT_FALSE(host.viewEffects[view].Has(kEffectReflection));
        EXPECT_FALSE(host.viewEffects[view].Has(kEffectSunlightShadows));
        EXPECT_TRUE(host.viewEffects[view].Has(kEffectCaustics));
        EXPECT_TRUE(host.viewEffects[view].Has(kEffectRefraction));
    }
    // The stencil effect may reach only the second caustics view, so both are checked.
    EXPECT_FALSE(host.viewEffects[1].Has(kEffectCausticsStencil));
    EXPECT_TRUE(host.viewEffects[2].Has(kEffectCausticsStencil));
}

TEST(WaterViews, WhatSwitchesTheViewsOff)
{
    struct Case {
        const char* what;
        bool water;
        bool reflection;
        bool caustics;
        bool reflectionTarget;
        bool causticsTargets;
        std::vector<std::string> expected;
    };
    // In the first row the caustics still run, on the plane height kept from before. In the
    // second, with both features off, just the main projection is recorded. In the third the
    // set-up is done in full, but without targets no view is drawn and neither the clip plane nor
    // the integer clear is sent.
    const Case cases[] = {
        {"no square has water: the plane stays, no reflection view", false, true, true, true, true,
         {"main projection", "screen box reset", "caustics plane 500", "clear integer 1024",
          "view pass 7 1x2048x2048 clear 0 index 0 walk", "view pass 7 1x1024x1024 clear 1 colour 0 0 0 0 index 0 again"}},
        {"reflection off: no squares are looked at", true, false, false, true, true, {"main projection"}},
        {"no reflection target, no caustics targets", true, true, true, false, false,
         {"main projection", "screen box reset", "screen box 1 1", "reflection strength 1", "caustics plane 500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaterViewsRecordingHost host;
        if (c.water)
            host.water[{1, 1}] = {WaterViewsSurface(500.0f, 4000.0f)};
        host.reflection = c.reflection;
        host.caustics = c.caustics;
        host.reflectionTarget = c.reflectionTarget;
        host.causticsTargets = c.causticsTargets;
        WaterViewState state;
        // Stands for a plane found in an earlier frame. Without it the case with no water would
        // have no height to keep.
        state.plane.hasHeight = true;
        state.plane.waterHeight = 500;
        const CameraMatrices camera = WaterViewsCamera({40000.0f, 2000.0f, 40000.0f}, 100000.0f);
        ShaderEffectSet effects;
        WaterViews::SetUp(host, state, camera, WaterViewsFrustum(camera));
        WaterViews::Render(host, state, effects);
        // The whole log is compared, so an additional call fails as well as a missing one.
        EXPECT_EQ(host.log, c.expected);
        EXPECT_EQ(state.plane.waterHeight, 500);
        if (!c.reflection) {
            EXPECT_EQ(host.squaresAsked, 0);
        }
    }
}

// Two feature records become two water surfaces of the square through the scene object job: the
// requester's request goes through the asset queue, Pump finishes the square's environment
// request and the environment's next build gives the square its water-surface list.
class WaterViewsEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pools have to exist before the first node is allocated. TearDown gives them up last.
        ASSERT_TRUE(SceneNodePools::Acquire());
        square = MakeMapSquare(Node(), SceneRef(), 2, 3, {});
        square->terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        square->terrain->detailBand = 0;
        square->terrain->targetDetailBand = 0;
        square->terrain->heightGrids.resize(4);
        square->terrain->heightGrids[0] = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 0));
        environment = MakeHeapShared<EnvironmentEntity>(Node(), SceneRef(), 2, 3);
        // The node's back pointer is set by hand, as a plain pointer; the fixture's shared pointer
        // keeps the entity alive behind it.
        environment->Node()->owner = environment.Get();
        // The origin of square (2, 3): 2 * 32768 and 3 * 32768.
        environment->Node()->SetLocalPosition(Vector3f {65536.0f, 0.0f, 98304.0f});
        square->environmentEntity = environment;
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        // A failure here skips the test body, but TearDown still runs, so it has to cope with
        // members that were not filled in.
        ASSERT_NE(queue, nullptr);
        queue->SetMainThreadSteps(1);
    }
    void TearDown() override
    {
        // The order matters: first the queue, then the entities that use the nodes, then the
        // nodes, and the pools behind them at the end.
        queue.reset();
        environment = SharedPtr<EnvironmentEntity>();
        square = SharedPtr<MapSquare>();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    SceneNode* Node()
    {
        // Remembers the plain pointer because TearDown releases the nodes one by one.
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }
    // The position is the middle of the water, relative to the square, and the extents are full
    // lengths: the box reaches half of them to each side.
    static SquareFeatureRecord Feature(float x, float y, float z, int32_t extentX, int32_t extentZ)
    {
        SquareFeatureRecord record;
        record.x = x;
        record.y = y;
        record.z = z;
        record.extentX = extentX;
        record.extentZ = extentZ;
        return record;
    }
    void RunQueue(WaterEnvironmentRequester& requester)
    {
        // One round lets the queue work and then has the requester collect what is done. The limit
        // of 8 rounds keeps a request that never finishes from hanging the test; the caller's
        // check of the pending count then reports it.
        for (int tick = 0; tick < 8 && requester.PendingCount() > 0; ++tick) {
            queue->Update();
            requester.Pump();
        }
    }

    std::vector<SceneNode*> nodes;
    SharedPtr<MapSquare> square;
    SharedPtr<EnvironmentEntity> environment;
    std::unique_ptr<AssetRequestQueue> queue;
};

TEST_F(WaterViewsEnvironmentTest, FeatureRecordsBecomeTheSquaresWaterSurfaces)
{
    // The second record lies below zero, which shows that a negative height is kept.
    square->featureRecords = {Feature(1280.0f, 200.0f, 2304.0f, 1024, 512), Feature(8448.0f, -40.0f, 256.0f, 512, 512)};
    // Local to the test, so it is gone before TearDown resets the queue it works with.
    WaterEnvironmentRequester requester(queue.get());
    // The first build can only issue the request, so it reports that it is not finished. The same
    // call after the queue has run takes the result and returns true.
    EXPECT_FALSE(environment->Build(&requester, square.Get(), true));
    ASSERT_EQ(requester.PendingCount(), 1u);
    RunQueue(requester);
    ASSERT_EQ(requester.PendingCount(), 0u);
    EXPECT_TRUE(environment->Build(&requester, square.Get(), true));

    const SquareWaterSurfaceList* list = square->WaterSurfaces();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->surfaces.size(), 2u);
    const SquareWaterSurface& first = list->surfaces[0];
    // Record positions are moved by the square's origin: 65536 + 1280 is 66816. The extent of 1024
    // then gives a box from 66304 to 67328 in x.
    EXPECT_EQ(first.position.x, 65536.0f + 1280.0f);
    EXPECT_EQ(first.position.y, 200.0f);
    EXPECT_EQ(first.position.z, 98304.0f + 2304.0f);
    const BoundingBox box = first.WorldBox();
    EXPECT_FLOAT_EQ(box.min.x, 65536.0f + 1280.0f - 512.0f);
    EXPECT_FLOAT_EQ(box.max.x, 65536.0f + 1280.0f + 512.0f);
    EXPECT_FLOAT_EQ(box.min.z, 98304.0f + 2304.0f - 256.0f);
    EXPECT_FLOAT_EQ(box.min.y, 200.0f);
    EXPECT_FLOAT_EQ(first.UpY(), 1.0f);
    EXPECT_EQ(list->surfaces[1].position.y, -40.0f);
    ASSERT_TRUE(first.drawable);
    const auto* holder = static_cast<const WaterSurfaceHolder*>(first.drawable.Get());
    ASSERT_NE(holder->Surface(), nullptr);
    EXPECT_TRUE(holder->Surface()->ready);
    // A bounded surface has no triangles of its own: it only offers its plane.
    EXPECT_EQ(holder->Surface()->IndexCount(), 0u);
}

TEST_F(WaterViewsEnvironmentTest, NoRecordsEndTheBuildWithoutWaterAndAnAbandonedRequestIsCancelled)
{
    WaterEnvironmentRequester requester(queue.get());
    // Even with no records the first build is not finished; it takes a round of the queue to learn
    // that there is nothing.
    EXPECT_FALSE(environment->Build(&requester, square.Get(), true));
    RunQueue(requester);
    EXPECT_TRUE(environment->Build(&requester, square.Get(), true));
    // A square without water has no list at all, not an empty one, so callers have to test the
    // pointer.
    EXPECT_EQ(square->WaterSurfaces(), nullptr);

    // A request whose entity went is dropped and its asset request cancelled.
    square->featureRecords = {Feature(0.0f, 0.0f, 0.0f, 512, 512)};
    SharedPtr<EnvironmentBuildRequest> request = requester.Issue(32780, 2, 3, 0, square->featureRecords);
    ASSERT_TRUE(request);
    ASSERT_EQ(requester.PendingCount(), 1u);
    // Gives up the test's hold on the request, as an entity does when it goes. It is Pump that has
    // to notice this; the queue is not run in between.
    request = SharedPtr<EnvironmentBuildRequest>();
    requester.Pump();
    EXPECT_EQ(requester.PendingCount(), 0u);

    // Without a queue nothing is issued.
    WaterEnvironmentRequester none(nullptr);
    EXPECT_FALSE(none.Issue(32780, 2, 3, 0, square->featureRecords));

    // A queue replaced under a running request ends it as a failure, so that its entity asks the
    // new queue.
    request = requester.Issue(32780, 2, 3, 0, square->featureRecords);
    ASSERT_TRUE(request);
    requester.SetQueue(nullptr);
    EXPECT_EQ(requester.PendingCount(), 0u);
    // The caller still holds the request and learns the outcome from it: finished, with a result
    // of 1 for the failure.
    EXPECT_EQ(request->state.load(), EnvironmentBuildRequest::kFinished);
    EXPECT_EQ(request->result, 1);
    // From here on the requester behaves like one that was created without a queue.
    EXPECT_FALSE(requester.Issue(32780, 2, 3, 0, square->featureRecords));
}

// The terrain's water mesh becomes one water surface, made once and filed for the view's passes.
TEST(WaterViewsTerrainWater, TheTerrainsWaterMeshFilesWaterItems)
{
    TerrainWaterMeshData mesh;
    mesh.indices = {0, 1, 2};
    mesh.vertices.resize(3);
    mesh.boundsMin = {0.0f, 0.0f, 2000.0f, 0.0f};
    mesh.boundsMax = {500.0f, 10.0f, 3000.0f, -1.0f};
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    LookDownZ(view);
    // Water draws in both of these passes, so one submission gives one item in bucket 3 of rows 4
    // and 5.
    for (uint32_t id : {4u, 5u}) {
        passes.push_back(std::make_unique<IdlePass>(id));
        view.AddPass(passes.back().get());
    }
    RenderItemLists lists;
    ShaderEffectSet effects;
    TerrainSubmitSettings settings;
    TerrainMeshSubmitter submitter(lists, view, effects, settings);
    Matrix44 model;
    // Starts empty. SubmitWater fills it on the first call and finds it there on the next, so the
    // caller has to keep it for as long as the mesh is drawn.
    SharedPtr<SquareWaterDrawable> drawable;
    submitter.SubmitWater(mesh, drawable, model.m);
    ASSERT_TRUE(drawable);
    const SquareWaterDrawable* made = drawable.Get();
    const WaterSurface* surface = static_cast<const WaterSurfaceHolder*>(made)->Surface();
    ASSERT_EQ(lists.Bucket(4, 3).entries.size(), 1u);
    ASSERT_EQ(lists.Bucket(5, 3).entries.size(), 1u);
    // The source is the water surface itself, not the holder around it.
    EXPECT_EQ(lists.Bucket(4, 3).entries[0].source, surface);
    EXPECT_NE(dynamic_cast<WaterRenderItem*>(lists.Bucket(4, 3).entries[0].item), nullptr);

    // The second submission adds another item but must not make another surface: the pointer stays
    // the same while the bucket grows to 2.
    submitter.SubmitWater(mesh, drawable, model.m);
    EXPECT_EQ(drawable.Get(), made);
    EXPECT_EQ(lists.Bucket(4, 3).entries.size(), 2u);

    // Fewer than three indices draw nothing.
    TerrainWaterMeshData broken = mesh;
    broken.indices = {0, 1};
    // Its own empty drawable, so the surface made above has no part in this call.
    SharedPtr<SquareWaterDrawable> brokenDrawable;
    submitter.SubmitWater(broken, brokenDrawable, model.m);
    EXPECT_EQ(lists.Bucket(4, 3).entries.size(), 2u);
    // The lists stand alone here, without the helper that releases them in its destructor, so the
    // items are given back by hand.
    lists.ReleaseAll();
}

} // namespace
} // namespace hvn
