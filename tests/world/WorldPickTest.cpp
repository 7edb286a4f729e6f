// The mouse ray over flat ground from a camera looking straight down, the tile it hits, terrain
// occlusion, depth order, and the scene entities tested on the pool's candidate and test steps,
// against the same steps in one loop.

#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "models/ModelPick.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "world/PickSceneSupport.h"
#include "world/WorldPick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

using namespace hvn;
using kiln_test::DownCamera;
using kiln_test::FlatGround;
using kiln_test::kFar;
using kiln_test::kNear;

namespace {

// Eye above tile (10, 20) at 300 and 100 units into it.
const Vector3f kEye { 512.0f * 10 + 300, 3000.0f, 512.0f * 20 + 100 };

struct PickScene {
    explicit PickScene(float groundHeight) : camera(kEye), ground(groundHeight)
    {
        pool.Init(2, "PickTest");
        input.first = camera.view;
        input.second = camera.projection;
        input.camera.viewProjection = camera.viewProjection;
        input.camera.viewWidth = 200.0f;
        input.camera.viewHeight = 100.0f;
        input.ground = &ground;
        input.localSize = 1;
        input.pool = &pool;
        input.scene = entities.scene.Get();
    }
    ~PickScene()
    {
        input.entities.clear();
        pool.Shutdown();
    }

    WorldPickResult Pick()
    {
        input.entities = entities.entities;
        WorldPickResult result;
        Vector3f lastAbove;
        EXPECT_TRUE(PickWorld(input, 100.0f, 50.0f, result, lastAbove));
        return result;
    }

    DownCamera camera;
    FlatGround ground;
    ThreadPool pool;
    kiln_test::PickEntityScene entities { Vector3f { kEye.x, 0.0f, kEye.z } };
    WorldPickInput input;
};

TEST(WorldPickTest, TileUnderTheMouseBySize)
{
    const struct {
        int32_t size;
        int32_t tileX;
        int32_t tileY;
    } cases[] = { { 1, 10, 20 }, { 2, 11, 20 }, { 3, 11, 21 } };
    for (const auto& c : cases) {
        PickScene scene(200.0f);
        scene.input.localSize = c.size;
        const WorldPickResult result = scene.Pick();
        EXPECT_TRUE(result.hasTile);
        EXPECT_EQ(result.tileX, c.tileX) << c.size;
        EXPECT_EQ(result.tileY, c.tileY) << c.size;
    }
}

TEST(WorldPickTest, RefinedHitLiesOnTheGround)
{
    const DownCamera camera(kEye);
    Vector3f nearPoint;
    Vector3f farPoint;
    ASSERT_TRUE(MouseRay(camera.view, camera.projection, 100.0f, 50.0f, 200.0f, 100.0f, nearPoint, farPoint));
    EXPECT_NEAR(nearPoint.y, kEye.y - kNear, 0.5f);
    EXPECT_NEAR(farPoint.y, kEye.y - kFar, 5.0f);
    FlatGround ground(200.0f);
    Vector3f lastAbove;
    const float t = IntersectTerrain(ground, nearPoint, farPoint, 4, lastAbove);
    ASSERT_GT(t, 0.0f);
    const float y = nearPoint.y + (farPoint.y - nearPoint.y) * t;
    // Refined three times, the hit is within a thousandth of the last coarse step of the ground.
    EXPECT_LT(y, 200.0f);
    EXPECT_GT(y, 200.0f - 0.004f * (nearPoint.y - farPoint.y) * 0.003f * 2.0f);
}

TEST(WorldPickTest, SkyRayHasNoTileAndHidesNothing)
{
    PickScene scene(-50000.0f);
    scene.entities.Add(Vector3f { kEye.x + 5000, -50010.0f, kEye.z }, 1);
    const WorldPickResult result = scene.Pick();
    EXPECT_FALSE(result.hasTile);
    EXPECT_EQ(result.picked.Size(), 1u);
}

TEST(WorldPickTest, EntitiesBehindTheHitAreHiddenUnlessCloseOnEveryAxis)
{
    PickScene scene(200.0f);
    const SharedPtr<kiln_test::FixedPickEntity> far = scene.entities.Add(Vector3f { kEye.x + 5000, 190.0f, kEye.z }, 1);
    const SharedPtr<kiln_test::FixedPickEntity> close =
        scene.entities.Add(Vector3f { kEye.x + 4000, 190.0f, kEye.z + 4000 }, 2);
    // Nearer to the camera than the hit, however far from it sideways.
    const SharedPtr<kiln_test::FixedPickEntity> above =
        scene.entities.Add(Vector3f { kEye.x + 2000, 1500.0f, kEye.z }, 3);
    WorldPickResult result = scene.Pick();
    ASSERT_EQ(result.picked.Size(), 2u);
    // Farthest first: the one near the ground, then the one above it.
    EXPECT_EQ(result.picked[0].Get(), close.Get());
    EXPECT_EQ(result.picked[1].Get(), above.Get());

    // Targeting without the tile bit: no march, so nothing is hidden and no tile is offered.
    scene.input.marchTerrain = false;
    result = scene.Pick();
    EXPECT_FALSE(result.hasTile);
    EXPECT_EQ(result.picked.Size(), 3u);
}

TEST(WorldPickTest, BadInputFindsNothing)
{
    PickScene scene(200.0f);
    scene.entities.Add(Vector3f { kEye.x, 190.0f, kEye.z }, 1);
    scene.input.entities = scene.entities.entities;
    // Singular camera.
    scene.input.second = Matrix44 {};
    for (float& v : scene.input.second.m)
        v = 0.0f;
    WorldPickResult result;
    Vector3f lastAbove;
    EXPECT_FALSE(PickWorld(scene.input, 100.0f, 50.0f, result, lastAbove));
    EXPECT_FALSE(result.hasTile);
    EXPECT_TRUE(result.picked.IsEmpty());

    // A view of no width or no height has no mouse ray.
    for (const bool noWidth : { true, false }) {
        PickScene flat(200.0f);
        flat.entities.Add(Vector3f { kEye.x, 190.0f, kEye.z }, 1);
        flat.input.entities = flat.entities.entities;
        (noWidth ? flat.input.camera.viewWidth : flat.input.camera.viewHeight) = 0.0f;
        WorldPickResult none;
        EXPECT_FALSE(PickWorld(flat.input, 100.0f, 50.0f, none, lastAbove)) << noWidth;
        EXPECT_FALSE(none.hasTile) << noWidth;
        EXPECT_TRUE(none.picked.IsEmpty()) << noWidth;
    }

    // No local player: no tile and no entities.
    PickScene alone(200.0f);
    alone.entities.Add(Vector3f { kEye.x, 190.0f, kEye.z }, 1);
    alone.ground.hasPlayer = false;
    alone.input.localSize = 0;
    result = alone.Pick();
    EXPECT_FALSE(result.hasTile);
    EXPECT_TRUE(result.picked.IsEmpty());

    // No scene: the tile, but no entity.
    PickScene unseen(200.0f);
    unseen.entities.Add(Vector3f { kEye.x, 190.0f, kEye.z }, 1);
    unseen.input.scene = nullptr;
    result = unseen.Pick();
    EXPECT_TRUE(result.hasTile);
    EXPECT_TRUE(result.picked.IsEmpty());
}

TEST(WorldPickTest, MarchStartingBelowGroundAnswersItsStartWithoutRefining)
{
    FlatGround ground(500.0f);
    // Left by an earlier march on another ray.
    Vector3f lastAbove { 99999.0f, 99999.0f, 99999.0f };
    const float t = IntersectTerrain(ground, { 100, 400, 100 }, { 100, -400, 100 }, 4, lastAbove);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(ground.samples, 1);
    EXPECT_EQ(lastAbove.x, 99999.0f);

    // For the pick, a march that answers its start is no hit: no tile, and nothing is hidden.
    PickScene buried(5000.0f);
    buried.entities.Add(Vector3f { kEye.x + 5000, 190.0f, kEye.z }, 1);
    const WorldPickResult result = buried.Pick();
    EXPECT_FALSE(result.hasTile);
    EXPECT_EQ(result.picked.Size(), 1u);
}

TEST(WorldPickTest, TileCoordinateMinusOneIsNoTile)
{
    int32_t x = 0;
    int32_t y = 0;
    EXPECT_TRUE(PickTile({ 600, 0, 1100 }, 1, x, y));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_FALSE(PickTile({ -512, 0, 1100 }, 1, x, y));
}

// Ground of one height per level (base + 100 x level) whose tile column x = 1 is raised.
class LayeredGround final : public PickGround {
public:
    LayeredGround(int32_t level, float base) : m_level(level), m_base(base) {}
    bool LocalPlayerLevel(int32_t& level) const override
    {
        level = m_level;
        return true;
    }
    bool TileRaised(int32_t tileX, int32_t) const override { return tileX == 1; }
    float GroundHeight(int32_t level, float, float) const override { return m_base + 100.0f * float(level); }

private:
    int32_t m_level;
    float m_base;
};

TEST(WorldPickTest, MarchFindsTheFirstSampleBelowTheGroundOfTheRightLevel)
{
    // Straight down from y 1,000 to 0; x 300 lies on a flat tile, x 700 on the raised one.
    struct Case {
        const char* what;
        int32_t level;
        float x;
        float z;
        float base;
        int32_t depth;
        float fraction;
    };
    const Case cases[] = {
        // Steps of 0.001: the sample at 0.5 lies on the ground, which is not below it.
        { "one march, ground at 500",       0, 300.0f, 300.0f, 500.0f, 1, 0.501f },
        // Steps of 0.002, the last one (0.500 to 0.502) marched again by thousandths.
        { "refined once",                    0, 300.0f, 300.0f, 500.0f, 2, 0.500002f },
        { "at the world's corner",           0, 0.5f,   0.5f,   500.0f, 1, 0.501f },
        // Off the world on one axis: every sample is skipped.
        { "negative x",                      0, -10.0f, 300.0f, 500.0f, 1, -1.0f },
        { "negative z",                      0, 300.0f, -10.0f, 500.0f, 1, -1.0f },
        // Ground at 150.5 + 100 x level: below it from the sample at 0.85 - 0.1 x level.
        { "flat tile keeps the level",       0, 300.0f, 300.0f, 150.5f, 1, 0.85f },
        { "raised tile lifts level 0",       0, 700.0f, 300.0f, 150.5f, 1, 0.75f },
        { "raised tile lifts level 2",       2, 700.0f, 300.0f, 150.5f, 1, 0.55f },
        { "level 3 is not lifted",           3, 700.0f, 300.0f, 150.5f, 1, 0.55f },
    };
    for (const Case& c : cases) {
        const LayeredGround ground(c.level, c.base);
        Vector3f lastAbove;
        const float t = IntersectTerrain(ground, { c.x, 1000.0f, c.z }, { c.x, 0.0f, c.z }, c.depth, lastAbove);
        EXPECT_NEAR(t, c.fraction, 1e-6f) << c.what;
    }
}

TEST(WorldPickTest, OnlyEntitiesFartherThanTheHitAndAwayFromItAreHidden)
{
    const Vector3f nearPoint { 0.0f, 0.0f, 0.0f };
    const Vector3f hit { 0.0f, 0.0f, 10000.0f };
    struct Case {
        const char* what;
        Vector3f position;
        bool hidden;
    };
    const Case cases[] = {
        { "as far as the hit, off to the side", { 10000.0f, 0.0f, 0.0f }, false },
        { "farther, 4,095 off on every axis",   { 4095.0f, 4095.0f, 14095.0f }, false },
        { "farther, 4,096 off on one axis",     { 0.0f, 4096.0f, 10000.0f }, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(HiddenByTerrain(nearPoint, hit, c.position), c.hidden) << c.what;
}

// --- Parallel pick -------------------------------------------------------------------------

uint32_t Mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    v ^= v >> 16;
    return v;
}

// An entity scattered over the ground by a hash of its id, whose definition and pick test are
// decided by hashes of the id (and of the query's point or segment).
class WorldPickHashedEntity final : public SceneEntity {
public:
    WorldPickHashedEntity(SceneNode* node, uint32_t id)
        : SceneEntity(node, SceneRef {}, int32_t(id % 4), 0)
        , m_id(id)
    {
        node->owner = this;
        const Vector3f at { float(Mix(id) % 40000), 0.0f, float(Mix(id + 7) % 40000) };
        node->SetLocalPosition(at);
        footprint.shape = int32_t(id % 3 == 0);
        footprint.centreX = int32_t(at.x);
        footprint.centreZ = int32_t(at.z);
        footprint.circleRadius = int32_t(id % 300);
        footprint.segmentX0 = int32_t(at.x) - 400;
        footprint.segmentZ0 = int32_t(at.z);
        footprint.segmentX1 = int32_t(at.x) + 400;
        footprint.segmentZ1 = int32_t(at.z) + 200;
        footprint.segmentRadius = int32_t(id % 200);
    }
    bool HasDefinition() const override { return Mix(m_id * 5) % 10 < 8; }
    int32_t TestPick(const PickQuery& query) override
    {
        const float probe = query.pointMode ? query.point.x * 7 + query.point.y * 13
                                            : query.segmentStart.x * 7 + query.segmentStart.y * 13
                                                  + query.segmentEnd.x * 17 + query.segmentEnd.y;
        return Mix(m_id ^ uint32_t(probe)) % 3 == 0 ? 1 : 0;
    }
    void UpdateHighlight(int32_t tick, bool, float) override { marked = tick; }

    int32_t marked = -1;

private:
    uint32_t m_id;
};

TEST(PickJobsTest, PoolPickEqualsTheSerialPickOverTenThousand)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    std::vector<SceneNode*> nodes;
    {
        SceneManager scenes { SceneManager::Services {} };
        const SceneRef scene = scenes.CreateScene({}, 0, 0, 20, 20);
        ASSERT_TRUE(scene);
        scene->focusPosition = Vector3f { 20000.0f, 0.0f, 20000.0f };
        std::vector<SharedPtr<SceneEntity>> entities;
        for (uint32_t i = 0; i < 10000; ++i) {
            nodes.push_back(AllocateSceneNode());
            entities.push_back(MakeHeapShared<WorldPickHashedEntity>(nodes.back(), i));
        }
        PickCamera camera;
        camera.viewWidth = 800.0f;
        camera.viewHeight = 600.0f;
        EntityPickArea area;
        area.x = 21000.0f;
        area.z = 19000.0f;
        area.range = 2000;
        area.highlightFrame = 9;
        for (uint32_t workers : { 1u, 3u, 4u }) {
            ThreadPool pool;
            pool.Init(workers, "PickJobsTest");
            for (int32_t tolerance : { 0, 4 }) {
                SCOPED_TRACE(testing::Message() << workers << " workers, tolerance " << tolerance);
                PickEntityList pooled;
                PickEntityList serial;
                RunEntityPickSteps(pooled, entities, *scene, camera, area, 300.0f, 200.0f, tolerance, pool);
                RunEntityPickStepsSerial(serial, entities, *scene, camera, area, 300.0f, 200.0f, tolerance, workers);
                ASSERT_EQ(pooled.Size(), serial.Size());
                for (size_t i = 0; i < pooled.Size(); ++i)
                    ASSERT_EQ(pooled[i].Get(), serial[i].Get()) << i;
                // The focus and the pick area leave a real share of the entities, and the tests
                // a real share of those.
                EXPECT_GT(pooled.Size(), 10u);
                EXPECT_LT(pooled.Size(), 1000u);
            }
            pool.Shutdown();
        }
        // With one range and the point, the hits are the brute-force loop's: the entities near
        // the focus and the pick area with a definition whose test hits, in order (fewer than
        // the 128 candidates one list holds).
        PickEntityList serial;
        RunEntityPickStepsSerial(serial, entities, *scene, camera, area, 300.0f, 200.0f, 0, 1);
        PickQuery query;
        query.point = { 300.0f, 400.0f };
        std::vector<const SceneEntity*> brute;
        size_t candidates = 0;
        for (const SharedPtr<SceneEntity>& entity : entities) {
            const Vector3f at = entity->Node()->worldPosition;
            const float dx = 20000.0f - at.x;
            const float dz = 20000.0f - at.z;
            const float reach = float(entity->footprint.Radius() + PickCandidateStep::kFocusRange);
            if (!(dx * dx + dz * dz < reach * reach) || !PickCandidateStep::IsNear(entity->footprint, area.x, area.z, area.range)
                || !entity->HasDefinition())
                continue;
            ++candidates;
            if (entity->TestPick(query) != 0)
                brute.push_back(entity.Get());
        }
        ASSERT_LT(candidates, PickEntityList::kInlineCapacity);
        ASSERT_EQ(serial.Size(), brute.size());
        for (size_t i = 0; i < brute.size(); ++i)
            EXPECT_EQ(serial[i].Get(), brute[i]) << i;
        entities.clear();
    }
    for (SceneNode* node : nodes)
        SceneNode::Release(node);
    SceneNodePools::Release();
}

TEST(PickJobsTest, ProbesAreTheCrossAndTheDiamond)
{
    const std::vector<PickProbe> point = PickProbes(10, 20, 0);
    ASSERT_EQ(point.size(), 1u);
    EXPECT_TRUE(point[0].IsPoint());
    const std::vector<PickProbe> ring = PickProbes(10, 20, 2);
    const float expected[6][4] = { { 10, 18, 10, 22 }, { 8, 20, 12, 20 }, { 10, 18, 12, 20 },
                                   { 12, 20, 10, 22 }, { 10, 22, 8, 20 },  { 8, 20, 10, 18 } };
    ASSERT_EQ(ring.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ring[i].startX, expected[i][0]) << i;
        EXPECT_EQ(ring[i].startY, expected[i][1]) << i;
        EXPECT_EQ(ring[i].endX, expected[i][2]) << i;
        EXPECT_EQ(ring[i].endY, expected[i][3]) << i;
    }
}

TEST(PickJobsTest, RangesSplitTheRemainderOverTheFirst)
{
    EXPECT_EQ(PartitionPickRanges(10, 4), (std::vector<WorkRange> { { 0, 3 }, { 3, 6 }, { 6, 8 }, { 8, 10 } }));
    EXPECT_EQ(PartitionPickRanges(2, 4), (std::vector<WorkRange> { { 0, 1 }, { 1, 2 } }));
    ThreadPool pool;
    pool.Init(4, "PickJobsTest");
    EXPECT_EQ(PartitionPickRanges(1234, 4), pool.PartitionWork(1234, 0));
    pool.Shutdown();
}

// A scene entity whose pick test answers as it is told and records every query it is asked.
class WorldPickStepEntity final : public SceneEntity {
public:
    WorldPickStepEntity(SceneNode* node, const Vector3f& at, bool definition, bool hit)
        : SceneEntity(node, SceneRef {}, 0, 0)
        , m_definition(definition)
        , m_hit(hit)
    {
        node->owner = this;
        node->SetLocalPosition(at);
        footprint.centreX = int32_t(at.x);
        footprint.centreZ = int32_t(at.z);
        footprint.circleRadius = 100;
    }
    bool HasDefinition() const override { return m_definition; }
    int32_t TestPick(const PickQuery& query) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        queries.push_back(query.pointMode
                              ? PickProbe { query.point.x, query.point.y, query.point.x, query.point.y }
                              : PickProbe { query.segmentStart.x, query.segmentStart.y, query.segmentEnd.x,
                                            query.segmentEnd.y });
        return m_hit ? 1 : 0;
    }
    void UpdateHighlight(int32_t tick, bool, float) override { markedFrame = tick; }

    std::vector<PickProbe> queries;
    int32_t markedFrame = -1;

private:
    bool m_definition;
    bool m_hit;
    std::mutex m_mutex;
};

TEST(WorldPickTest, SceneEntitiesAreTestedOnThePoolStepsByThePointOrTheProbesAroundIt)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    std::vector<SceneNode*> nodes;
    {
        PickScene pick(200.0f);
        SceneManager scenes { SceneManager::Services {} };
        const SceneRef scene = scenes.CreateScene({}, 0, 0, 20, 20);
        ASSERT_TRUE(scene);
        scene->focusPosition = Vector3f { kEye.x, 0.0f, kEye.z };
        pick.input.scene = scene.Get();
        pick.input.highlightFrame = 41;
        struct Made {
            float dx;
            bool definition;
            bool hit;
        };
        // Hit; without a definition (never tested); missed; out of the focus's 26 tiles.
        const Made made[] = { { 0, true, true }, { 300, false, true }, { -300, true, false }, { 20000, true, true } };
        std::vector<WorldPickStepEntity*> entities;
        for (const Made& m : made) {
            nodes.push_back(AllocateSceneNode());
            const Vector3f at { kEye.x + m.dx, 200.0f, kEye.z };
            SharedPtr<WorldPickStepEntity> entity = MakeHeapShared<WorldPickStepEntity>(nodes.back(), at, m.definition, m.hit);
            entities.push_back(entity.Get());
            pick.input.entities.push_back(entity);
        }

        const auto pickAt = [&](int32_t tolerance) {
            pick.input.tolerance = tolerance;
            for (WorldPickStepEntity* entity : entities)
                entity->queries.clear();
            WorldPickResult result;
            Vector3f lastAbove;
            EXPECT_TRUE(PickWorld(pick.input, 100.0f, 30.0f, result, lastAbove));
            return result;
        };
        WorldPickResult result = pickAt(0);
        ASSERT_EQ(result.picked.Size(), 1u);
        EXPECT_EQ(result.picked[0].Get(), entities[0]);
        // The point goes in with y upwards; only the defined entities near the focus are tested.
        const std::vector<PickProbe> point { { 100.0f, 70.0f, 100.0f, 70.0f } };
        const std::vector<std::vector<PickProbe>> pointQueries { point, {}, point, {} };
        const std::vector<int32_t> marked { 41, 41, 41, -1 };
        for (size_t i = 0; i < entities.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entities[i]->markedFrame, marked[i]);
            ASSERT_EQ(entities[i]->queries.size(), pointQueries[i].size());
            for (size_t q = 0; q < point.size() && q < entities[i]->queries.size(); ++q) {
                EXPECT_EQ(entities[i]->queries[q].startX, point[q].startX);
                EXPECT_EQ(entities[i]->queries[q].startY, point[q].startY);
                EXPECT_TRUE(entities[i]->queries[q].IsPoint());
            }
        }

        // With a tolerance the missed entity meets the cross and the diamond, the hit one is
        // listed once.
        result = pickAt(3);
        ASSERT_EQ(result.picked.Size(), 1u);
        EXPECT_EQ(result.picked[0].Get(), entities[0]);
        const std::vector<PickProbe> probes = PickProbes(100.0f, 70.0f, 3);
        ASSERT_EQ(entities[2]->queries.size(), probes.size());
        for (size_t q = 0; q < probes.size(); ++q) {
            EXPECT_EQ(entities[2]->queries[q].startX, probes[q].startX) << q;
            EXPECT_EQ(entities[2]->queries[q].startY, probes[q].startY) << q;
            EXPECT_EQ(entities[2]->queries[q].endX, probes[q].endX) << q;
            EXPECT_EQ(entities[2]->queries[q].endY, probes[q].endY) << q;
        }
        EXPECT_TRUE(entities[1]->queries.empty());
        EXPECT_TRUE(entities[3]->queries.empty());
        pick.input.entities.clear();
    }
    for (SceneNode* node : nodes)
        SceneNode::Release(node);
    SceneNodePools::Release();
}

} // namespace
