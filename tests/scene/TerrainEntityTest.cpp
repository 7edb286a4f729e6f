// The terrain of a map square: queue priorities, the fade-in, the overlay phase, the grids made
// from a build's output (upper levels without data stand one level height above the level below)
// and the build steps through a real asset request queue.
#include "scene/TerrainEntity.h"

#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainBuildRequest.h"
#include "models/terrain/TerrainMesh.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectSet.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace hvn {
namespace {

// Each point encodes its own position. With z below 100 no two points share a height, and swapping
// row and column shows: [5][7] holds base + 507, [7][5] holds base + 705. The 66 rows and columns
// are the 64 tiles of a square plus one border line on either side.
SharedPtr<TerrainHeightGrid> Grid(int32_t base)
{
    auto grid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 0));
    for (int32_t x = 0; x < 66; ++x)
        for (int32_t z = 0; z < 66; ++z)
            (*grid)[size_t(x)][size_t(z)] = base + x * 100 + z;
    return grid;
}

class TerrainEntityTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    // The order matters: the entities go first because they were made on the nodes, then the nodes
    // go back, and the pools they came from are released last.
    void TearDown() override
    {
        terrains.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }

    // Makes a terrain on its own scene node and keeps both in the fixture until TearDown. The
    // reference stays valid when further terrains are made, since a growing vector moves the
    // shared pointers and not the entities; the queue test holds one terrain while it makes a
    // second.
    TerrainEntity& Terrain(int32_t squareX = 0, int32_t squareZ = 0)
    {
        TerrainEntity::BuildParameters parameters;
        parameters.squareX = squareX;
        parameters.squareZ = squareZ;
        nodes.push_back(AllocateSceneNode());
        terrains.push_back(MakeTerrainEntity(nodes.back(), SceneRef(), std::move(parameters)));
        terrains.back()->Node()->owner = terrains.back().Get();
        // The fixture sets up no graphics device, so the meshes stay on the CPU side.
        terrains.back()->uploadMeshes = false;
        return *terrains.back();
    }

    // Raw pointers that the fixture has to release itself; dropping a terrain does not replace
    // that step.
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<TerrainEntity>> terrains;
};

TEST_F(TerrainEntityTest, PrioritiesFavourNearAndVisibleTerrain)
{
    struct Case {
        int32_t rank;
        bool visible;
        bool targetAbove;
        int32_t priority;
    };
    // The expected values follow 65548 - rank, less 7 when not visible and less 2 when the target
    // is above. Rank 5, not visible, target above: 65548 - 5 - 7 - 2 = 65534. The last case shows
    // that a negative rank counts as 0.
    const Case cases[] = {
        {0, true, false, 65548}, {5, false, true, 65534}, {1, false, false, 65540}, {2, true, false, 65546},
        {3, false, true, 65536}, {4, true, true, 65542}, {-1, true, false, 65548},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerrainEntity::BuildPriority(c.rank, c.visible, c.targetAbove), c.priority)
            << c.rank << " " << c.visible << " " << c.targetAbove;
}

TEST_F(TerrainEntityTest, TheFadeInTakesThreeHundredMilliseconds)
{
    TerrainEntity& terrain = Terrain();
    // Even an output without data starts the fade, at the time passed in.
    terrain.ApplyOutput(nullptr, 10000);
    EXPECT_EQ(terrain.fade, -1.0f);
    EXPECT_EQ(terrain.fading, 1);
    struct Step {
        uint64_t now;
        float fade;
        uint8_t fading;
    };
    // The fade is (now - start) / 300 - 1, held between -1 and 0: at 10240 it is 240 / 300 - 1 =
    // -0.2. The step at 9000 lies before the start, where an unsigned difference would wrap to a
    // huge number and end the fade at once; it has to stay at -1 with the fade still running. From
    // 10300 on the fade rests at 0 and the flag is cleared.
    for (const Step& s : {Step {9000, -1.0f, 1}, Step {10150, -0.5f, 1}, Step {10240, -0.2f, 1}, Step {10300, 0.0f, 0}, Step {10400, 0.0f, 0}}) {
        terrain.UpdateFade(s.now);
        EXPECT_NEAR(terrain.fade, s.fade, 1e-6f) << s.now;
        EXPECT_EQ(terrain.fading, s.fading) << s.now;
    }
}

// What draws the square's water.
class TerrainEntityWaterRecorder final : public SquareWaterDrawable {
public:
    // Keeps the calls in order, so a lost, repeated or swapped tick makes the comparison fail.
    void SetFlowTick(int32_t tick, float fade) override { heard.emplace_back(tick, fade); }
    std::vector<std::pair<int32_t, float>> heard;
};

// The water's flow maps move with the world tick: every tick of the terrain's update reaches the
// water drawable with the terrain's fade, the one the water fades in with; without a drawable a
// tick still updates the entity.
TEST_F(TerrainEntityTest, EveryWorldTickReachesTheWaterDrawableWithTheFade)
{
    TerrainEntity& terrain = Terrain();
    SceneEntity& entity = terrain;
    // No drawable is set yet, so tick 3 must pass without a crash and is absent from the expected
    // list.
    entity.Update(nullptr, 3, Matrix44());
    auto water = MakeHeapShared<TerrainEntityWaterRecorder>();
    // The test keeps its own reference beside the terrain's, to read the recorded calls
    // afterwards.
    terrain.waterDrawable = water;
    terrain.fade = -1.0f;
    entity.Update(nullptr, 4, Matrix44());
    terrain.fade = -0.25f;
    entity.Update(nullptr, 5, Matrix44());
    terrain.fade = 0.0f;
    entity.Update(nullptr, 6, Matrix44());
    const std::vector<std::pair<int32_t, float>> expected {{4, -1.0f}, {5, -0.25f}, {6, 0.0f}};
    EXPECT_EQ(water->heard, expected);
}

TEST_F(TerrainEntityTest, OverlayPhaseRisesAndFallsOverTwoPeriods)
{
    struct Case {
        double seconds;
        int32_t period;
        bool textured;
        float phase;
    };
    // The numbers fit 50 steps a second, rising for one period and falling for the next. With
    // period 10, 0.1 s is 5 steps, or 0.5; 0.3 s is 15 steps, halfway down again; 0.45 s is 22.5
    // steps, which wraps at 20 to 2.5, or 0.25. A period of 0, which could not be divided by, and
    // an untextured overlay both give 0.
    const Case cases[] = {
        {0.1, 10, true, 0.5f}, {0.2, 10, true, 1.0f}, {0.3, 10, true, 0.5f}, {0.4, 10, true, 0.0f},
        {0.45, 10, true, 0.25f}, {0.1, 0, true, 0.0f}, {0.1, 10, false, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(TerrainEntity::OverlayPhase(c.seconds, c.period, c.textured), c.phase, 1e-5f) << c.seconds;
}

TEST_F(TerrainEntityTest, LevelsWithoutDataStandALevelHeightAboveTheOneBelow)
{
    struct Case {
        const char* name;
        bool ground;
        bool surface;
        int32_t level1;
        int32_t level3;
    };
    // Inner point (row 5, column 7) of ground base 1000 and surface base 5000: 1000 + 507 and
    // 5000 + 507.
    const Case cases[] = {
        {"with the surface grid", true, true, 5507 + 960, 5507 + 3 * 960},
        {"without the surface grid", true, false, 959, 959 + 2 * 960},
        {"without ground", false, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new terrain for each case, because an applied output can leave earlier grids in place
        // and the case without ground would then see those of the case before it.
        TerrainEntity& terrain = Terrain();
        TerrainBuildResult result;
        auto level0 = MakeHeapShared<TerrainLevelMeshData>();
        if (c.ground)
            level0->heights = Grid(1000);
        if (c.surface)
            level0->surfaceHeights = Grid(5000);
        level0->tileFlags = MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 3));
        result.levels[0] = level0;
        terrain.ApplyOutput(&result, 0);
        ASSERT_EQ(terrain.heightGrids.size(), 4u);
        if (c.level1 < 0) {
            for (int32_t level = 1; level < 4; ++level)
                EXPECT_FALSE(terrain.heightGrids[size_t(level)]) << level;
            continue;
        }
        // Level 0 shares the build's grids instead of copying them, so the pointers themselves are
        // compared.
        EXPECT_EQ(terrain.heightGrids[0].Get(), level0->heights.Get());
        EXPECT_EQ(terrain.tileFlagGrids[0].Get(), level0->tileFlags.Get());
        for (int32_t level = 1; level < 4; ++level) {
            ASSERT_TRUE(terrain.heightGrids[size_t(level)]) << level;
            const TerrainHeightGrid& grid = *terrain.heightGrids[size_t(level)];
            ASSERT_EQ(grid.size(), 66u);
            ASSERT_EQ(grid[65].size(), 66u);
            // Each level adds 960 to the one below: with the surface grid, levels 1, 2 and 3 have
            // 6467, 7427 and 8387 at this point.
            EXPECT_EQ(grid[5][7], c.level1 + (level - 1) * 960) << level;
            // The border is not derived from the level below and stays 0; a raised copy of the
            // surface grid would give 5007 + 960 here on level 1.
            EXPECT_EQ(grid[0][7], 0);
            EXPECT_EQ(grid[65][65], 0);
            EXPECT_FALSE(terrain.tileFlagGrids[size_t(level)]);
        }
        // The build's own grids are not changed.
        EXPECT_EQ((*level0->heights)[5][7], 1507);
    }
}

TEST_F(TerrainEntityTest, MeshesGiveTheBoundsAndAnEmptyBuildKeepsThePreviousGrids)
{
    TerrainEntity& terrain = Terrain();
    TerrainBuildResult result;
    auto level1 = MakeHeapShared<TerrainLevelMeshData>();
    // Three vertices make a triangle, so six give the triangle count of 2 expected below.
    level1->packedVertices.resize(6);
    level1->boundsMin = {-10.0f, 0.0f, 5.0f, 0.0f};
    level1->boundsMax = {100.0f, 960.0f, 600.0f, -1.0f};
    level1->heights = Grid(0);
    // Only level 1 has data. Meshes keep the index of their level, so slot 0 stays null instead of
    // the list closing up, and the node's box comes from this one mesh.
    result.levels[1] = level1;
    terrain.ApplyOutput(&result, 0);
    ASSERT_TRUE(terrain.levelMeshes[1]);
    EXPECT_EQ(terrain.levelMeshes[1]->triangleCount, 2);
    EXPECT_EQ(terrain.levelMeshes[1]->levelIndex, 1);
    EXPECT_FALSE(terrain.levelMeshes[0]);
    EXPECT_TRUE(terrain.IsVisibleOnLevel());
    terrain.UpdateBounds();
    EXPECT_TRUE(terrain.Node()->HasFlag(SceneNode::kHasBounds));
    EXPECT_EQ(terrain.Node()->localBox.max.y, 960.0f);
    EXPECT_EQ(terrain.Node()->localBox.min.x, -10.0f);

    // An output without data marks the terrain empty and leaves its meshes and grids.
    terrain.ApplyOutput(nullptr, 0);
    EXPECT_EQ(terrain.empty, 1);
    EXPECT_TRUE(terrain.levelMeshes[1]);
    terrain.hidden = 1;
    EXPECT_FALSE(terrain.IsVisibleOnLevel());

    // Disposing drops the meshes and grids, and the next bounds update has to clear the flag set
    // earlier, or the node would keep a box for geometry that is gone.
    terrain.Dispose();
    terrain.UpdateBounds();
    EXPECT_FALSE(terrain.Node()->HasFlag(SceneNode::kHasBounds));
    EXPECT_TRUE(terrain.heightGrids.empty());
}

TEST_F(TerrainEntityTest, AnAppliedMeshDrawsWithTheEntitysTransformFadeAndAmbient)
{
    TerrainEntity& terrain = Terrain();
    TerrainBuildResult result;
    auto level0 = MakeHeapShared<TerrainLevelMeshData>();
    level0->packedVertices.resize(3);
    level0->heights = Grid(0);
    result.levels[0] = level0;
    terrain.ApplyOutput(&result, 1000);
    ASSERT_TRUE(terrain.levelMeshes[0]);
    TerrainMesh& mesh = *terrain.levelMeshes[0];
    // Shadow, colour, depth, lit and map passes; the query pass only on request.
    EXPECT_EQ(mesh.renderPart.passMask, 0x3Du);
    EXPECT_FALSE(mesh.draw.queryPass);
    // The renderer reads the entity's own values, so later changes reach the draw.
    ASSERT_NE(mesh.draw.transition, nullptr);
    EXPECT_EQ(*mesh.draw.transition, -1.0f);
    terrain.UpdateFade(1150);
    // The value is read through the pointer taken before the update: 150 of 300 milliseconds gives
    // -0.5, with no second ApplyOutput.
    EXPECT_EQ(*mesh.draw.transition, -0.5f);
    // This compares addresses, not matrix contents: the draw has to point into the entity for a
    // later transform to reach it.
    ASSERT_EQ(mesh.draw.modelMatrix, terrain.submittedTransform.m);

    SphericalHarmonicsLighting lighting {};
    for (size_t i = 0; i < 7; ++i)
        lighting.vectors[i] = {float(i), 1.0f, 2.0f, 3.0f};
    // Lighting is pushed into the meshes that exist at the time of the call, unlike the fade and
    // the transform, which the draw reads through pointers.
    terrain.ApplyAmbient(lighting, 1);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(mesh.draw.irradiance[i], (std::array<float, 4> {float(i), 1.0f, 2.0f, 3.0f})) << i;
}

TEST_F(TerrainEntityTest, EveryPassOfAnAppliedMeshMayDrawWithTheViewTransforms)
{
    TerrainEntity& terrain = Terrain();
    TerrainBuildResult result;
    auto level0 = MakeHeapShared<TerrainLevelMeshData>();
    level0->packedVertices.resize(3);
    level0->heights = Grid(0);
    result.levels[0] = level0;
    terrain.ApplyOutput(&result, 1000);
    ASSERT_TRUE(terrain.levelMeshes[0]);
    const TerrainRenderPart& part = terrain.levelMeshes[0]->renderPart;

    // Without the camera block a pass's program reads an unbound block and draws nothing.
    for (uint32_t pass = 0; pass < PassStateTable::kPassCount; ++pass) {
        // Only passes the mesh takes part in are looked at; with a mask of 0x3D these are 0, 2, 3,
        // 4 and 5. Pass 9 is covered by the table below.
        if ((part.passMask >> pass & 1u) != 0) {
            EXPECT_TRUE(part.passes[pass].allowed.Has(kEffectViewTransforms)) << "pass " << pass;
        }
    }

    const std::vector<uint8_t> lit {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 15, 16, 17,
                                    18, 20, 21, 22, 23, 24, 27, 28, 29, 30, 31, 32, 33, 34, 37,
                                    42, 46, 48, 53, 57, 58, 60, 64, 65, 71, 73, 93, 97, 102, 105};
    std::vector<uint8_t> reflected = lit;
    // Id 78 is the clip plane: it is the one difference between the two lists, and the checks at
    // the end find that effect in pass 2 but not in pass 4.
    reflected.push_back(78);
    struct Case {
        uint32_t pass;
        std::vector<uint8_t> ids;
    };
    // Id 71 stands in every list and alone in those of passes 9 and 0; it is the view transforms
    // effect that the loop above asks for.
    const Case cases[] = {
        {4, lit},
        {2, reflected},
        {3, {71, 57, 64, 65, 102, 82}},
        {9, {71}},
        {0, {71}},
        {5, {0, 1, 2, 3, 4, 6, 8, 10, 11, 12, 16, 17, 18, 105, 71, 73, 28, 21, 22, 23, 24, 63, 58, 65}},
    };
    for (const Case& c : cases) {
        // Whole sets are compared, so an extra effect fails as surely as a missing one, while the
        // order of the ids in a list does not matter.
        const ShaderEffectSet wanted = ShaderEffectSet::FromIdList(c.ids.data(), c.ids.size());
        EXPECT_EQ(part.passes[c.pass].allowed, wanted) << "pass " << c.pass;
    }
    // The lit pass keeps the sun and the air; the reflection adds only the clip plane to it.
    EXPECT_TRUE(part.passes[4].allowed.Has(kEffectSunlightDirectLighting));
    EXPECT_TRUE(part.passes[4].allowed.Has(kEffectLightScattering));
    EXPECT_FALSE(part.passes[4].allowed.Has(kEffectClipPlane));
    EXPECT_TRUE(part.passes[2].allowed.Has(kEffectClipPlane));
}

TEST_F(TerrainEntityTest, BuildStepsThroughTheQueue)
{
    std::unique_ptr<AssetRequestQueue> queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
    ASSERT_TRUE(queue);
    queue->SetMainThreadSteps(1);

    // A square with no terrain file: the request ends with nothing to build and the terrain is
    // empty, without bounds.
    TerrainEntity& missing = Terrain(7, 7);
    missing.targetDetailBand = 0;
    // The first call only sends the request and returns false. Rank 0 and visible give it the
    // highest priority in the table above, 65548.
    EXPECT_FALSE(missing.Build(*queue, 0, true, 0));
    ASSERT_TRUE(missing.buildRequest);
    EXPECT_EQ(missing.buildRequest->Priority(), 65548);
    EXPECT_EQ(missing.requestedFor, 0);
    bool built = false;
    // Build has to be called again after each queue update, since it is the call that picks up the
    // finished request, drops it and returns true. The limit of 50 turns a request that never ends
    // into a failed check instead of a hang.
    for (int i = 0; i < 50 && !built; ++i) {
        queue->Update();
        built = missing.Build(*queue, 0, true, 0);
    }
    EXPECT_TRUE(built);
    EXPECT_FALSE(missing.buildRequest);
    EXPECT_TRUE(missing.levelMeshes.empty());
    EXPECT_FALSE(missing.Node()->HasFlag(SceneNode::kHasBounds));

    // A cancelled request is dropped and a new one goes out on the next call.
    TerrainEntity& cancelled = Terrain(7, 8);
    EXPECT_FALSE(cancelled.Build(*queue, 5, false, 0));
    ASSERT_TRUE(cancelled.buildRequest);
    cancelled.buildRequest->Cancel();
    // The call that finds the request cancelled only clears it; sending the replacement takes one
    // more call.
    EXPECT_FALSE(cancelled.Build(*queue, 5, false, 0));
    EXPECT_FALSE(cancelled.buildRequest);
    EXPECT_FALSE(cancelled.Build(*queue, 5, false, 0));
    EXPECT_TRUE(cancelled.buildRequest);
    // Rank 5 and not visible: 65548 - 5 - 7 = 65536.
    EXPECT_EQ(cancelled.buildRequest->Priority(), 65536);
    // The terrain lives in the fixture and still holds its request when the local queue is
    // destroyed at the end of the test, so the request gets these updates to run while the queue
    // exists.
    for (int i = 0; i < 50; ++i)
        queue->Update();
}

} // namespace
} // namespace hvn
