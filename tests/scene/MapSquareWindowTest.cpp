// The window of map squares around a position: its size from the draw distance, the processing
// order and edge flags of its squares, the loading answer, and what a scene's update makes,
// finishes and releases as the position moves.
#include "scene/MapSquareWindow.h"

#include "archive/DataBlock.h"
#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainBuildRequest.h"
#include "models/terrain/TerrainRegistry.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"
#include "scene/ZoneSourceMap.h"

#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <vector>

namespace hvn {
namespace {

namespace window = map_square_window;

using Entry = std::tuple<int32_t, int32_t, int32_t, int32_t>; // x, z, priority, edge flags

std::vector<Entry> Entries(const std::vector<Scene::WindowEntry>& list)
{
    std::vector<Entry> out;
    for (const Scene::WindowEntry& e : list)
        out.emplace_back(e.squareX, e.squareZ, e.priority, e.edgeFlags);
    return out;
}

TEST(MapSquareWindow, RadiusFollowsTheDrawDistanceIndex)
{
    const std::array<int32_t, Scene::kDrawDistanceCount> distances {16384, 32768, 49152, 65536, 65536};
    // index -> window side: 3 x 3 for 0 and 1, 5 x 5 for 2..4, 3 x 3 past the last index.
    const std::array<std::pair<uint8_t, int32_t>, 7> cases {{{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 1}, {200, 1}}};
    for (const auto& [index, radius] : cases)
        EXPECT_EQ(window::Radius(index, distances), radius) << int(index);
    // A distance of 0 still keeps the position's neighbours.
    EXPECT_EQ(window::Radius(0, {0, 0, 0, 0, 0}), 1);
}

TEST(MapSquareWindow, SquaresHalfASquareAwayComeFirstInXMajorOrder)
{
    // Position (100,000, 100,000): square (3, 3); near columns and rows 3 and 2.
    std::vector<Scene::WindowEntry> list;
    const window::Bounds bounds = window::WindowAround(100000.0f, 100000.0f, 1, {0, 98, 0, 198});
    EXPECT_EQ(std::make_tuple(bounds.minX, bounds.maxX, bounds.minZ, bounds.maxZ), std::make_tuple(2, 4, 2, 4));
    window::Fill(list, 100000.0f, 100000.0f, bounds);
    window::SortByPriority(list);
    const std::vector<Entry> expected {
        {2, 2, 0, 0xC}, {2, 3, 0, 0}, {3, 2, 0, 0}, {3, 3, 0, 0},         // touching the half-square point
        {3, 4, 1, 0},   {4, 3, 1, 0},                                     // one square away
        {2, 4, 2, 0x9}, {4, 2, 2, 0x6}, {4, 4, 2, 0x3},                   // corners
    };
    EXPECT_EQ(Entries(list), expected);
}

TEST(MapSquareWindow, TheWindowIsClampedToTheGrid)
{
    // Square (0, 5) in a grid from (0, 0) to (1, 5): only x 0..1 and z 4..5 remain.
    const window::Bounds bounds = window::WindowAround(1000.0f, 5.0f * 32768.0f + 1000.0f, 2, {0, 1, 0, 5});
    EXPECT_EQ(std::make_tuple(bounds.minX, bounds.maxX, bounds.minZ, bounds.maxZ), std::make_tuple(0, 1, 3, 5));
    // A position far outside gives a window without columns.
    const window::Bounds outside = window::WindowAround(-300000.0f, 1000.0f, 1, {0, 1, 0, 5});
    EXPECT_LT(outside.maxX, outside.minX);
    // Negative coordinates round down.
    EXPECT_EQ(window::FloorUnits(-1.0f, 32768), -1);
    EXPECT_EQ(window::FloorUnits(-4096.0f, 4096), -1);
    EXPECT_EQ(window::FloorUnits(4095.0f, 4096), 0);
}

TEST(MapSquareWindow, TheSortKeepsTheOrderOfEqualPriorities)
{
    std::vector<Scene::WindowEntry> list {{0, 0, 2, 0}, {0, 1, 1, 0}, {0, 2, 2, 0}, {0, 3, 0, 0},
                                          {0, 4, 1, 0}, {0, 5, 0, 0}, {0, 6, 2, 0}};
    window::SortByPriority(list);
    std::vector<int32_t> order;
    for (const Scene::WindowEntry& e : list)
        order.push_back(e.squareZ);
    EXPECT_EQ(order, (std::vector<int32_t> {3, 5, 1, 4, 0, 2, 6}));
}

TEST(MapSquareWindow, AnswerRules)
{
    struct Case {
        const char* name;
        window::AnswerInputs in;
        int32_t expected;
    };
    const Case cases[] = {
        {"empty window", {0, 0, false, 0.0f, 0.0f, 0, 0, 0}, 100},
        {"all finished, nothing weighed", {25, 25, true, 0.0f, 0.0f, 0, 0, 0}, 100},
        {"near squares unbuilt: plain fraction", {25, 12, false, 0.0f, 0.0f, 0, 0, 0}, 48},
        {"near built, 20 of 25", {25, 20, true, 0.0f, 0.0f, 0, 0, 0}, 80},
        {"weighed entities half ready", {25, 25, true, 20.0f, 10.0f, 0, 0, 0}, 50},
        {"lighting pending caps at 75", {25, 25, true, 0.0f, 0.0f, 0x20, 1, 5}, 75},
        {"lighting pending scales below the cap", {25, 10, false, 0.0f, 0.0f, 0x20, 1, 5}, 32},
        {"no capture flag, no cap", {25, 25, true, 0.0f, 0.0f, 0x00, 1, 5}, 100},
        {"no lighting request, no cap", {25, 25, true, 0.0f, 0.0f, 0x20, 0, 5}, 100},
        {"lighting requested, nothing pending, no cap", {25, 25, true, 0.0f, 0.0f, 0x20, 1, 0}, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window::Answer(c.in), c.expected) << c.name;
}

class MapSquareUpdateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        manager.ResetScenes();
        SceneNodePools::Release();
    }

    // Squares made by the scene (cells holding a square) and their nodes under the root.
    static int32_t SquareCount(const Scene& scene)
    {
        int32_t count = 0;
        for (const std::vector<MapSquareCell>& row : scene.Rows())
            for (const MapSquareCell& cell : row)
                count += cell.square ? 1 : 0;
        return count;
    }

    // What an asset worker does for every terrain of the window: its level-0 build is done.
    static void FinishTerrains(Scene& scene)
    {
        for (const Scene::WindowEntry& entry : scene.window)
            if (MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ))
                if (square->terrain)
                    square->terrain->detailBand = 0;
    }

    SceneManager manager {SceneManager::Services {}};
};

TEST_F(MapSquareUpdateTest, NoPositionAnswersZeroAndChangesNothing)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    scene.forceUpdate = 1;
    scene.retireList.push_back(SharedPtr<SceneEntity>());
    EXPECT_EQ(scene.UpdateMapSquares(1, Vector3f {0.0f, 0.0f, 0.0f}, 0, 0), 0);
    EXPECT_TRUE(scene.retireList.empty());
    EXPECT_EQ(SquareCount(scene), 0);
    EXPECT_EQ(scene.forceUpdate, 1);
    EXPECT_EQ(scene.focusZoneX, -1);
}

TEST_F(MapSquareUpdateTest, SquaresAreMadeInRangeAndReleasedWhenThePositionMovesOn)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    scene.drawDistanceIndex = 1;
    const Vector3f first {100000.0f, 0.0f, 100000.0f};
    const int32_t answer = scene.UpdateMapSquares(1, first, 0, 0);
    // Nothing is built yet: the near squares hold the answer at the plain fraction, 0.
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(scene.window.size(), 9u);
    EXPECT_EQ(SquareCount(scene), 9);
    EXPECT_EQ(scene.Root()->ChildCount(), 9u);
    EXPECT_EQ(scene.windowComplete, 1);
    for (const Scene::WindowEntry& entry : scene.window) {
        const MapSquareCell& cell = scene.GetMapSquareCell(entry.squareX, entry.squareZ);
        EXPECT_EQ(cell.status, ArchiveStatus::Pending);
        MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(square->Node()->parent, scene.Root());
        EXPECT_EQ(square->Node()->localPosition.x, float(entry.squareX * 32768));
        ASSERT_TRUE(square->terrain);
        EXPECT_EQ(square->terrain->Node()->parent, square->Node());
    }
    ASSERT_TRUE(scene.focusedSquare);
    EXPECT_EQ(scene.focusSquareX, 3);
    EXPECT_EQ(scene.focusSquareZ, 3);

    // Moving within the zone keeps the window list.
    scene.window[0].priority = 77;
    (void)scene.UpdateMapSquares(2, Vector3f {100100.0f, 0.0f, 100100.0f}, 0, 0);
    EXPECT_EQ(scene.window[0].priority, 77);

    // Square (6, 6): the old window (2..4) shares nothing with the new one (5..7).
    (void)scene.UpdateMapSquares(3, Vector3f {6.5f * 32768.0f, 0.0f, 6.5f * 32768.0f}, 0, 0);
    EXPECT_EQ(SquareCount(scene), 9);
    EXPECT_EQ(scene.Root()->ChildCount(), 9u);
    EXPECT_FALSE(scene.GetMapSquareCell(3, 3).square);
    EXPECT_EQ(scene.GetMapSquareCell(3, 3).status, ArchiveStatus::NotFound);
    EXPECT_TRUE(scene.GetMapSquareCell(7, 7).square);
    EXPECT_EQ(scene.focusSquareX, 6);

    // A square in both windows survives the move: (6, 6) to (7, 6) keeps x 6..7.
    MapSquare* kept = MapSquare::FromCell(scene, 6, 6);
    (void)scene.UpdateMapSquares(4, Vector3f {7.5f * 32768.0f, 0.0f, 6.5f * 32768.0f}, 0, 0);
    EXPECT_EQ(MapSquare::FromCell(scene, 6, 6), kept);
    EXPECT_FALSE(scene.GetMapSquareCell(5, 6).square);
    EXPECT_EQ(SquareCount(scene), 9);
}

// A terrain file of one level: every tile of level 0 on base 0 at height byte 1, without layers.
std::vector<uint8_t> FlatTerrainFileOfTheWindow()
{
    std::vector<uint8_t> file {0};
    for (int32_t tile = 0; tile < 66 * 66; ++tile)
        file.insert(file.end(), {0x01, 1, 0x01, 0, 0, 0x00});
    return file;
}

TEST_F(MapSquareUpdateTest, EachUpdateAppliesOneFinishedTerrainBuildNearestFirst)
{
    test::TerrainRegistry definitions;
    definitions.PutBase(0, -1);
    ASSERT_TRUE(definitions.BuildToReady());
    std::unique_ptr<AssetRequestQueue> queue = AssetRequestQueue::Create(nullptr, definitions.registry.get(), 0);
    ASSERT_TRUE(queue);
    queue->SetMainThreadSteps(1);
    SceneManager::Services services;
    services.assetRequests = queue.get();
    SceneManager withQueue {services};
    Scene& scene = *withQueue.CreateScene({}, 0, 0, 98, 198);
    scene.drawDistanceIndex = 1;
    const Vector3f position {100000.0f, 0.0f, 100000.0f};
    (void)scene.UpdateMapSquares(1, position, 0, 0);
    ASSERT_EQ(scene.window.size(), 9u);

    // Every square's build finishes before the next update: the requests the terrains issued
    // (which find no archive here) give way to ones holding a terrain file.
    const DataBlockRef file = MakeSharedBlock(FlatTerrainFileOfTheWindow());
    std::vector<TerrainEntity*> terrains;
    for (const Scene::WindowEntry& entry : scene.window) {
        MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        ASSERT_NE(square, nullptr);
        ASSERT_TRUE(square->terrain);
        TerrainEntity& terrain = *square->terrain;
        terrain.uploadMeshes = false;
        auto request = MakeHeapShared<TerrainBuildRequest>(terrain.buildRequest ? terrain.buildRequest->Priority() : 0,
                                                           entry.squareX, entry.squareZ, SharedPtr<TerrainChunkMap>(),
                                                           SharedPtr<std::vector<FlowArea>>(), 1, nullptr, nullptr);
        request->Input()->files.push_back(file);
        queue->Push(StaticRefCast<AssetRequest>(request));
        terrain.buildRequest = request;
        terrains.push_back(&terrain);
    }
    for (int i = 0; i < 100; ++i)
        queue->Update();
    for (TerrainEntity* terrain : terrains) {
        ASSERT_EQ(terrain->buildRequest->State(), AssetRequestState::Finished);
        ASSERT_EQ(terrain->buildRequest->Failure(), AssetFailure::None);
        ASSERT_NE(terrain->detailBand, 0);
    }

    // Update n has applied the builds of the first n squares of the window, in its order.
    for (size_t update = 1; update <= terrains.size(); ++update) {
        (void)scene.UpdateMapSquares(int32_t(1 + update), position, 0, 0);
        for (size_t i = 0; i < terrains.size(); ++i) {
            EXPECT_EQ(terrains[i]->detailBand == 0, i < update) << "square " << i << " after update " << update;
            EXPECT_EQ(bool(terrains[i]->buildRequest), i >= update) << "square " << i << " after update " << update;
        }
        EXPECT_EQ(scene.terrainAppliesLeft, -1);
    }
    ASSERT_FALSE(terrains[0]->heightGrids.empty());
    EXPECT_TRUE(terrains[0]->heightGrids[0]);
    withQueue.ResetScenes();
}

TEST_F(MapSquareUpdateTest, AWindowAtTheGridCornerMakesOnlyInGridSquares)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 3, 3);
    scene.drawDistanceIndex = 4;
    (void)scene.UpdateMapSquares(1, Vector3f {1000.0f, 0.0f, 1000.0f}, 0, 0);
    EXPECT_EQ(scene.window.size(), 9u); // x 0..2, z 0..2
    EXPECT_EQ(SquareCount(scene), 9);

    // From square (3, 1) to (4, 1), outside the grid: the window keeps column 3 and the focused
    // square stays (3, 1).
    scene.drawDistanceIndex = 0;
    (void)scene.UpdateMapSquares(2, Vector3f {3.5f * 32768.0f, 0.0f, 1.5f * 32768.0f}, 0, 0);
    SharedPtr<SceneEntity> focused = scene.focusedSquare;
    ASSERT_TRUE(focused);
    (void)scene.UpdateMapSquares(3, Vector3f {4.5f * 32768.0f, 0.0f, 1.5f * 32768.0f}, 0, 0);
    EXPECT_EQ(scene.window.size(), 3u);
    EXPECT_EQ(scene.focusedSquare.Get(), focused.Get());
    EXPECT_EQ(scene.focusSquareX, 3);
    EXPECT_EQ(SquareCount(scene), 3);

    // Far outside: the window has no column, every square goes and the focus with it.
    (void)scene.UpdateMapSquares(4, Vector3f {-200000.0f, 0.0f, 1000.0f}, 0, 0);
    EXPECT_TRUE(scene.window.empty());
    EXPECT_EQ(SquareCount(scene), 0);
    EXPECT_EQ(scene.Root()->ChildCount(), 0u);
    EXPECT_FALSE(scene.focusedSquare);
}

// A square someone still holds when the scene lets it go keeps its node until that holder lets
// go too; then every node the scene made for the window is back.
TEST_F(MapSquareUpdateTest, ASquareHeldPastItsReleaseGivesItsNodeBackWithTheLastHolder)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 3, 3);
    scene.drawDistanceIndex = 4;
    const int64_t before = SceneNodePools::NodesOut();
    (void)scene.UpdateMapSquares(1, Vector3f {1000.0f, 0.0f, 1000.0f}, 0, 0);
    ASSERT_EQ(SquareCount(scene), 9);
    SharedPtr<SceneEntity> held = scene.GetMapSquareCell(1, 1).square;
    ASSERT_TRUE(held);
    SceneNode* node = held->Node();
    ASSERT_NE(node, nullptr);
    EXPECT_GE(SceneNodePools::NodesOut(), before + 9);

    (void)scene.UpdateMapSquares(2, Vector3f {-200000.0f, 0.0f, 1000.0f}, 0, 0);
    ASSERT_EQ(SquareCount(scene), 0);
    EXPECT_EQ(SceneNodePools::NodesOut(), before + 1);
    EXPECT_EQ(node->parent, nullptr);
    EXPECT_EQ(node->owner, held.Get());
    node->SetLocalPosition(Vector3f {1.0f, 2.0f, 3.0f});
    EXPECT_EQ(node->GetWorldPosition(), (Vector3f {1.0f, 2.0f, 3.0f}));

    held.Reset();
    EXPECT_EQ(SceneNodePools::NodesOut(), before);
}

TEST_F(MapSquareUpdateTest, FinishedSquaresAnswer100AndTheDrawDistanceChangeReleasesAtOnce)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    scene.drawDistanceIndex = 2;
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    (void)scene.UpdateMapSquares(1, position, 0, 0);
    EXPECT_EQ(scene.window.size(), 25u);
    FinishTerrains(scene);
    EXPECT_EQ(scene.UpdateMapSquares(2, position, 0, 0), 100);
    for (const Scene::WindowEntry& entry : scene.window) {
        EXPECT_EQ(scene.GetMapSquareCell(entry.squareX, entry.squareZ).status, ArchiveStatus::Ready);
        const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        EXPECT_EQ(square->detailBand, square->targetDetailBand);
    }
    // Bands by the distance from the position to each square's box: inside, 16,384 (not below
    // the first distance), 49,152 (not below the third), and 69,511 on the diagonal.
    const std::array<std::tuple<int32_t, int32_t, int32_t>, 4> bands {{{10, 10, 0}, {10, 9, 1}, {8, 10, 3}, {8, 8, 5}}};
    for (const auto& [x, z, band] : bands)
        EXPECT_EQ(MapSquare::FromCell(scene, x, z)->detailBand, band) << x << "," << z;

    // Lighting asked for: every square is asked once and counts again.
    EXPECT_EQ(scene.UpdateMapSquares(3, position, 0, 1), 100);
    EXPECT_EQ(MapSquare::FromCell(scene, 8, 9)->environmentCaptureRequested, 1);
    // Captures still pending hold the answer at 75 while the view asks for them.
    scene.lightingPending = 3;
    EXPECT_EQ(scene.UpdateMapSquares(4, position, 0x20, 1), 75);
    scene.lightingPending = 0;

    // A smaller draw distance: the outer ring goes in the same update.
    scene.drawDistanceIndex = 0;
    scene.forceUpdate = 1;
    EXPECT_EQ(scene.UpdateMapSquares(5, position, 0, 0), 100);
    EXPECT_EQ(scene.forceUpdate, 0);
    EXPECT_EQ(scene.window.size(), 9u);
    EXPECT_EQ(SquareCount(scene), 9);
    EXPECT_EQ(scene.Root()->ChildCount(), 9u);
}

TEST_F(MapSquareUpdateTest, NearSquaresHoldTheAnswerDownUntilTheirTerrainIsBuilt)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    scene.drawDistanceIndex = 1;
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    (void)scene.UpdateMapSquares(1, position, 0, 0);
    // Every square but the one under the position is built: 8 of 9, and that one is near.
    FinishTerrains(scene);
    MapSquare::FromCell(scene, 10, 10)->terrain->detailBand = SceneEntity::kNoBand;
    EXPECT_EQ(scene.UpdateMapSquares(2, position, 0, 0), 88);
    EXPECT_EQ(scene.GetMapSquareCell(10, 10).status, ArchiveStatus::Pending);
}

TEST_F(MapSquareUpdateTest, AGroundBlendingChangeRebuildsTheTerrainKeepingTheOldOneMeanwhile)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    (void)scene.UpdateMapSquares(1, position, 0, 0);
    FinishTerrains(scene);
    EXPECT_EQ(scene.UpdateMapSquares(2, position, 0, 0), 100);
    MapSquare* square = MapSquare::FromCell(scene, 10, 10);
    TerrainEntity* old = square->terrain.Get();
    old->GetTileOffsets(0)->at(3).at(4).first = 17;
    scene.ApplyGroundBlending(0);
    EXPECT_EQ(square->groundBlending, 0);
    EXPECT_EQ(square->previousTerrain.Get(), old);
    EXPECT_EQ(square->detailBand, SceneEntity::kNoBand);
    EXPECT_EQ(scene.UpdateMapSquares(3, position, 0, 0), 0);
    ASSERT_TRUE(square->terrain);
    EXPECT_NE(square->terrain.Get(), old);
    EXPECT_EQ(square->previousTerrain.Get(), old) << "the old terrain stays until the new one is built";
    FinishTerrains(scene);
    EXPECT_EQ(scene.UpdateMapSquares(4, position, 0, 0), 100);
    EXPECT_FALSE(square->previousTerrain);
    EXPECT_EQ(square->terrain->GetTileOffsets(0)->at(3).at(4).first, 17) << "object offsets carried over";
}

// An entity that counts its updates.
class TickCounter final : public SceneEntity {
public:
    explicit TickCounter(SceneNode* node) : SceneEntity(node, SceneRef {}, int32_t(EntityKind::MapSquare), 0) {}
    void Update(Renderer*, int32_t tick, const Matrix44&) override
    {
        ++updates;
        lastTick = tick;
    }
    int32_t updates { 0 };
    int32_t lastTick { -1 };
};

TEST_F(MapSquareUpdateTest, TheTickUpdatesEveryEntityBelowTheRootWithOrWithoutAFocus)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    SceneNode* parent = AllocateSceneNode();
    SceneNode* child = AllocateSceneNode(0);
    TickCounter outer(parent);
    TickCounter inner(child);
    parent->owner = &outer;
    child->owner = &inner;
    parent->AddChild(*child);
    scene.Root()->AddChild(*parent);
    scene.Update(5);
    EXPECT_EQ(outer.updates, 1);
    EXPECT_EQ(inner.updates, 1);
    EXPECT_EQ(inner.lastTick, 5);
    // With squares and a focused square the walk runs the same way.
    (void)scene.UpdateMapSquares(1, Vector3f {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f}, 0, 0);
    FinishTerrains(scene);
    (void)scene.UpdateMapSquares(2, Vector3f {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f}, 0, 0);
    scene.Update(6);
    scene.Update(6);
    EXPECT_EQ(inner.updates, 3);
    scene.Root()->RemoveChild(*parent);
    parent->RemoveChild(*child);
    parent->owner = nullptr;
    child->owner = nullptr;
    SceneNode::Release(child);
    SceneNode::Release(parent);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// A scenery zone stand-in: counts its disposals.
class DisposeCounter final : public SceneEntity {
public:
    explicit DisposeCounter(SceneNode* node) : SceneEntity(node, SceneRef {}, int32_t(EntityKind::SceneryZone), -1) {}
    void Dispose() override { ++disposed; }
    int32_t disposed { 0 };
};

// Squares 0..2 x 0..2 from a region whose level-0 zones are their own places.
SharedPtr<RegionZoneGrid> MapSquareWindowOwnZones()
{
    auto grid = MakeHeapShared<RegionZoneGrid>();
    grid->levels[0].assign(24, std::vector<int32_t>(24, PackedZoneRef::kNone));
    for (int32_t x = 0; x < 24; ++x)
        for (int32_t z = 0; z < 24; ++z)
            grid->levels[0][size_t(x)][size_t(z)] = PackedZoneRef::Make(0, x, z, 0);
    return grid;
}

// The region with one zone changed: its own place turned by `rotation`, or (rotation 0) the
// zone after it in x.
SharedPtr<RegionZoneGrid> Changed(const RegionZoneGrid& from, int32_t zoneX, int32_t zoneZ, int32_t rotation)
{
    auto grid = MakeHeapShared<RegionZoneGrid>(from);
    grid->levels[0][size_t(zoneX)][size_t(zoneZ)] =
        PackedZoneRef::Make(0, rotation != 0 ? zoneX : zoneX + 1, zoneZ, rotation);
    return grid;
}

class ApplyRegionTest : public MapSquareUpdateTest {
protected:
    // A region scene with its nine squares built.
    Scene& BuiltRegionScene()
    {
        region = MapSquareWindowOwnZones();
        Scene& scene = *manager.AddScene(5, {}, 0, 0, 2, 2, region);
        scene.drawDistanceIndex = 1;
        (void)scene.UpdateMapSquares(1, centre, 0, 0);
        FinishTerrains(scene);
        EXPECT_EQ(scene.UpdateMapSquares(2, centre, 0, 0), 100);
        return scene;
    }
    static int32_t SentBack(const Scene& scene)
    {
        int32_t count = 0;
        for (int32_t x = 0; x <= 2; ++x)
            for (int32_t z = 0; z <= 2; ++z)
                count += MapSquare::FromCell(scene, x, z)->detailBand == SceneEntity::kNoBand ? 1 : 0;
        return count;
    }

    const Vector3f centre {1.5f * 32768.0f, 0.0f, 1.5f * 32768.0f};
    SharedPtr<RegionZoneGrid> region;
};

TEST_F(ApplyRegionTest, TheSameRegionChangesNothing)
{
    Scene& scene = BuiltRegionScene();
    MapSquare* square = MapSquare::FromCell(scene, 1, 1);
    const ZoneSourceMap* map = square->zoneMap.Get();
    const TerrainEntity* terrain = square->terrain.Get();
    EXPECT_FALSE(scene.ApplyRegion(MapSquareWindowOwnZones(), 5, false));
    EXPECT_EQ(SentBack(scene), 0);
    EXPECT_EQ(square->zoneMap.Get(), map);
    EXPECT_EQ(square->terrain.Get(), terrain);
    EXPECT_EQ(scene.Kind(), 5);
}

TEST_F(ApplyRegionTest, OneChangedZoneSendsBackItsSquareAndOnlyThatZonesScenery)
{
    Scene& scene = BuiltRegionScene();
    MapSquare* square = MapSquare::FromCell(scene, 1, 1);
    // Scenery zones of square (1, 1): in-square zone (1, 2) is region zone (9, 10).
    SceneNode* changedNode = AllocateSceneNode(0);
    SceneNode* keptNode = AllocateSceneNode(0);
    DisposeCounter changedZone(changedNode);
    DisposeCounter keptZone(keptNode);
    changedNode->owner = &changedZone;
    keptNode->owner = &keptZone;
    square->Node()->AddChild(*changedNode);
    square->Node()->AddChild(*keptNode);
    square->zones.assign(8, std::vector<SceneEntity*>(8, nullptr));
    square->zones[1][2] = &changedZone;
    square->zones[0][0] = &keptZone;
    TerrainEntity* old = square->terrain.Get();

    EXPECT_TRUE(scene.ApplyRegion(Changed(*region, 9, 10, 0), 5, false));
    EXPECT_EQ(SentBack(scene), 1) << "the neighbours see the zone only in their border";
    EXPECT_EQ(square->detailBand, SceneEntity::kNoBand);
    EXPECT_EQ(square->previousTerrain.Get(), old);
    EXPECT_FALSE(square->terrain);
    EXPECT_EQ(square->zoneMap->At(0, 2, 3).zoneX, 10);
    EXPECT_EQ(changedZone.disposed, 1);
    EXPECT_EQ(square->zones[1][2], nullptr);
    EXPECT_EQ(changedNode->parent, nullptr);
    EXPECT_EQ(keptZone.disposed, 0);
    EXPECT_EQ(square->zones[0][0], &keptZone);

    // The update builds the square again; the old terrain stays until the new one is built.
    EXPECT_LT(scene.UpdateMapSquares(3, centre, 0, 0), 100);
    EXPECT_EQ(square->previousTerrain.Get(), old);
    FinishTerrains(scene);
    EXPECT_EQ(scene.UpdateMapSquares(4, centre, 0, 0), 100);
    EXPECT_FALSE(square->previousTerrain);

    square->Node()->RemoveChild(*keptNode);
    square->zones.clear();
    keptNode->owner = nullptr;
    changedNode->owner = nullptr;
    SceneNode::Release(keptNode);
    SceneNode::Release(changedNode);
}

TEST_F(ApplyRegionTest, ARotationAloneIsAChange)
{
    Scene& scene = BuiltRegionScene();
    EXPECT_TRUE(scene.ApplyRegion(Changed(*region, 20, 3, 2), 7, false));
    EXPECT_EQ(SentBack(scene), 1);
    EXPECT_EQ(MapSquare::FromCell(scene, 2, 0)->detailBand, SceneEntity::kNoBand);
    EXPECT_EQ(scene.Kind(), 7);
}

TEST_F(ApplyRegionTest, ForcedOrWithoutMapsEverySquareGoesBack)
{
    Scene& scene = BuiltRegionScene();
    EXPECT_TRUE(scene.ApplyRegion(region, 5, true));
    EXPECT_EQ(SentBack(scene), 9);
    FinishTerrains(scene);
    (void)scene.UpdateMapSquares(3, centre, 0, 0);
    FinishTerrains(scene);
    EXPECT_EQ(scene.UpdateMapSquares(4, centre, 0, 0), 100);
    // An empty grid leaves nothing to compare with: every square has changed, and its map goes.
    EXPECT_TRUE(scene.ApplyRegion(SharedPtr<RegionZoneGrid>(), 5, false));
    EXPECT_EQ(SentBack(scene), 9);
    EXPECT_FALSE(MapSquare::FromCell(scene, 1, 1)->zoneMap);
    // A square without a map has changed too, whatever the new grid says.
    EXPECT_TRUE(scene.ApplyRegion(region, 5, false));
    EXPECT_TRUE(MapSquare::FromCell(scene, 1, 1)->zoneMap);
}

TEST_F(ApplyRegionTest, TwoChangesBeforeARebuildKeepOnlyTheLatestPreviousObjects)
{
    Scene& scene = BuiltRegionScene();
    MapSquare* square = MapSquare::FromCell(scene, 1, 1);
    TerrainEntity* first = square->terrain.Get();
    ASSERT_TRUE(scene.ApplyRegion(Changed(*region, 9, 10, 0), 5, false));
    // Nothing built in between: the first change's previous terrain stays.
    ASSERT_TRUE(scene.ApplyRegion(Changed(*region, 9, 11, 0), 5, false));
    EXPECT_EQ(square->previousTerrain.Get(), first);
    // A terrain made in between moves to the previous slot; the first one is released.
    (void)scene.UpdateMapSquares(3, centre, 0, 0);
    TerrainEntity* second = square->terrain.Get();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(scene.ApplyRegion(Changed(*region, 10, 11, 0), 5, false));
    EXPECT_EQ(square->previousTerrain.Get(), second);
    EXPECT_EQ(square->Node()->ChildCount(), 1u) << "only the previous terrain's node is left";
}

} // namespace
} // namespace hvn
