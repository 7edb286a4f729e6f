// The mouse ray over flat ground from a camera looking straight down, the tile it hits, terrain
// occlusion, depth order, and the parallel entity pick against the same tests in one loop.

#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "world/PickSceneSupport.h"
#include "world/WorldPick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace hvn;
using kiln_test::DownCamera;
using kiln_test::FlatGround;
using kiln_test::kFar;
using kiln_test::kNear;

namespace {

// A pickable at a position whose tests answer as it is told.
class FixedPickable final : public Pickable {
public:
    FixedPickable(Vector3f p, int32_t kind) : m_position(p), m_kind(kind) {}
    Vector3f PickPosition() const override { return m_position; }
    float PickRadius() const override { return 100.0f; }
    bool ScreenTest(const PickCamera&, float, float, int32_t) const override { return true; }
    QuickPick QuickTest(const PickCamera&, float, float) const override { return QuickPick::Hit; }
    bool PreciseTest(const PickCamera&, const PickProbe&) const override { return false; }
    int32_t PickKind() const override { return m_kind; }

private:
    Vector3f m_position;
    int32_t m_kind;
};

// Eye above tile (10, 20) at 300 and 100 units into it.
const Vector3f kEye { 512.0f * 10 + 300, 3000.0f, 512.0f * 20 + 100 };

struct PickScene {
    explicit PickScene(float groundHeight) : camera(kEye), ground(groundHeight)
    {
        pool.Init(2, "PickTest");
        input.first = camera.view;
        input.second = camera.projection;
        input.camera.viewProjection = camera.viewProjection;
        input.camera.cameraX = kEye.x;
        input.camera.cameraZ = kEye.z;
        input.camera.viewWidth = 200.0f;
        input.camera.viewHeight = 100.0f;
        input.ground = &ground;
        input.localSize = 1;
        input.pool = &pool;
    }
    ~PickScene() { pool.Shutdown(); }

    WorldPickResult Pick()
    {
        input.pickables = pickables;
        WorldPickResult result;
        Vector3f lastAbove;
        EXPECT_TRUE(PickWorld(input, 100.0f, 50.0f, result, lastAbove));
        return result;
    }

    DownCamera camera;
    FlatGround ground;
    ThreadPool pool;
    WorldPickInput input;
    std::vector<PickableRef> pickables;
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
    scene.pickables = { MakeHeapShared<FixedPickable>(Vector3f { kEye.x + 5000, -50010.0f, kEye.z }, 1) };
    const WorldPickResult result = scene.Pick();
    EXPECT_FALSE(result.hasTile);
    EXPECT_EQ(result.picked.Size(), 1u);
}

TEST(WorldPickTest, EntitiesBehindTheHitAreHiddenUnlessCloseOnEveryAxis)
{
    PickScene scene(200.0f);
    const PickableRef far = MakeHeapShared<FixedPickable>(Vector3f { kEye.x + 5000, 190.0f, kEye.z }, 1);
    const PickableRef close = MakeHeapShared<FixedPickable>(Vector3f { kEye.x + 4000, 190.0f, kEye.z + 4000 }, 2);
    // Nearer to the camera than the hit, however far from it sideways.
    const PickableRef above = MakeHeapShared<FixedPickable>(Vector3f { kEye.x + 2000, 1500.0f, kEye.z }, 3);
    scene.pickables = { far, close, above };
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
    scene.pickables = { MakeHeapShared<FixedPickable>(Vector3f { kEye.x, 190.0f, kEye.z }, 1) };
    // Singular camera.
    scene.input.second = Matrix44 {};
    for (float& v : scene.input.second.m)
        v = 0.0f;
    WorldPickResult result;
    Vector3f lastAbove;
    EXPECT_FALSE(PickWorld(scene.input, 100.0f, 50.0f, result, lastAbove));
    EXPECT_FALSE(result.hasTile);
    EXPECT_TRUE(result.picked.IsEmpty());

    // No local player: no tile and no entities.
    PickScene alone(200.0f);
    alone.pickables = scene.pickables;
    alone.ground.hasPlayer = false;
    alone.input.localSize = 0;
    result = alone.Pick();
    EXPECT_FALSE(result.hasTile);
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

// Tests decided by a hash of the pickable's id (and of the probe for the precise one).
class HashedPickable final : public Pickable {
public:
    explicit HashedPickable(uint32_t id) : m_id(id) {}
    Vector3f PickPosition() const override { return { float(Mix(m_id) % 40000), 0.0f, float(Mix(m_id + 7) % 40000) }; }
    float PickRadius() const override { return float(m_id % 300); }
    bool ScreenTest(const PickCamera&, float, float, int32_t tolerance) const override
    {
        return Mix(m_id * 3 + uint32_t(tolerance)) % 4 != 0;
    }
    QuickPick QuickTest(const PickCamera&, float, float) const override
    {
        const uint32_t h = Mix(m_id * 5) % 10;
        return h < 2 ? QuickPick::Hit : h < 5 ? QuickPick::Candidate : QuickPick::Miss;
    }
    bool PreciseTest(const PickCamera&, const PickProbe& probe) const override
    {
        return Mix(m_id ^ uint32_t(probe.startX * 7 + probe.startY * 13 + probe.endX * 17 + probe.endY)) % 3 == 0;
    }
    int32_t PickKind() const override { return int32_t(m_id % 4); }

private:
    uint32_t m_id;
};

TEST(PickJobsTest, PoolPickEqualsTheSerialPickOverTenThousand)
{
    std::vector<PickableRef> pickables;
    for (uint32_t i = 0; i < 10000; ++i)
        pickables.push_back(MakeHeapShared<HashedPickable>(i));
    PickCamera camera;
    camera.cameraX = 20000.0f;
    camera.cameraZ = 20000.0f;
    camera.viewHeight = 600.0f;
    for (uint32_t workers : { 1u, 3u, 4u }) {
        ThreadPool pool;
        pool.Init(workers, "PickJobsTest");
        for (int32_t tolerance : { 0, 4 }) {
            PickedList pooled;
            PickedList serial;
            const PickCounts a = RunPickJobs(pooled, pickables, camera, 300.0f, 200.0f, tolerance, pool);
            const PickCounts b = RunPickJobsSerial(serial, pickables, camera, 300.0f, 200.0f, tolerance, workers);
            ASSERT_EQ(pooled.Size(), serial.Size()) << workers << " " << tolerance;
            for (size_t i = 0; i < pooled.Size(); ++i)
                ASSERT_EQ(pooled[i].Get(), serial[i].Get()) << i;
            EXPECT_EQ(a.hits, b.hits);
            EXPECT_EQ(a.candidates, b.candidates);
            // The cut by camera distance and the tests leave a real mix of both kinds.
            EXPECT_GT(a.hits, 100);
            EXPECT_GT(int32_t(pooled.Size()), a.hits);
        }
        pool.Shutdown();
    }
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

} // namespace
