// Map squares: sorting their point lights into own lights and spill buckets, gathering the lights
// of their neighbours into the grid, the zone slots, zone comparison, tile offsets, the ambient
// and what Dispose and ClearLights leave behind.
#include "scene/MapSquare.h"

#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "gl/GpuTexture.h"
#include "models/terrain/TerrainMesh.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/square/PointLightRegistry.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// Takes the place of the device texture, so a grid update can run to its end and report its
// outcome while the pixel data is dropped.
class QuietTexture final : public GpuTexture {
public:
    void UploadRegion(int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t, const void*) override { ++uploads; }
    int uploads = 0;
};

class MapSquareTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    // The order matters: the scenes and the lists drop their entities first, because those
    // entities point at nodes. The nodes are released next, and the pools they came from go last.
    void TearDown() override
    {
        manager.ResetScenes();
        squares.clear();
        lights.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }

    // The fixture owns each node it hands out and releases it in TearDown. A raw node pointer
    // therefore stays readable in a test after the entity using it is gone.
    SceneNode* Node()
    {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }

    // Builds a square and sets its node's back pointer. With a scene, the square is also put in
    // its cell and hung under the root, so neighbours can find it. Without one it stands alone.
    // The fixture keeps a reference, so a square made here outlives the test's own variable.
    SharedPtr<MapSquare> Square(int32_t x, int32_t z, SceneRef scene = {}, SharedPtr<ZoneSourceMap> zoneMap = {})
    {
        SharedPtr<MapSquare> square = MakeMapSquare(Node(), scene, x, z, std::move(zoneMap));
        square->Node()->owner = square.Get();
        // The tests run without a device: the grid uploads into a texture that makes no GL calls.
        square->pointLightGrid.texture = MakeHeapShared<QuietTexture>();
        squares.push_back(square);
        if (scene) {
            MapSquareCell* cell = scene->FindMapSquareCell(x, z);
            // EXPECT records a missing cell and goes on, so the null check after it is needed to
            // avoid a crash.
            EXPECT_NE(cell, nullptr);
            if (cell != nullptr)
                cell->square = square;
            scene->Root()->AddChild(*square->Node());
        }
        return square;
    }

    // A light of the square with a full d x d footprint.
    SharedPtr<PointLightEntity> Light(MapSquare& square, float x, float z, uint32_t radius, int32_t size)
    {
        SceneNode* node = Node();
        auto light = MakeHeapShared<PointLightEntity>(node, SceneRef());
        node->owner = light.Get();
        light->record.x = x;
        light->record.z = z;
        light->record.footprintSize = size;
        for (int32_t row = 0; row < size; ++row)
            light->record.footprintRows[size_t(row)] = uint32_t(size);
        light->radius = radius;
        // Being a child of the square's node and an entry in lightEntities is the state BuildStepA
        // starts from. The two must agree, since the tests check that a dropped light leaves both.
        square.Node()->AddChild(*node);
        square.lightEntities.push_back(light);
        lights.push_back(light);
        return light;
    }

    // Lists the spill buckets that hold the light, in ascending order. A light entered twice in
    // one bucket gives that number twice, so comparing with the expected list also catches
    // duplicates.
    static std::vector<int> BucketsHolding(const MapSquare& square, const PointLightEntity* light)
    {
        std::vector<int> found;
        for (int d = 0; d < 8; ++d)
            for (const auto& held : square.spillBuckets[size_t(d)])
                if (held.Get() == light)
                    found.push_back(d);
        return found;
    }

    SceneManager manager { SceneManager::Services {} };
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SharedPtr<PointLightEntity>> lights;
    std::vector<SceneNode*> nodes;
};

TEST_F(MapSquareTest, LightsAreSortedIntoOwnListsAndSpillBuckets)
{
    // kept means that the light stays in lightEntities and in the tree, own that it enters
    // ownLights. The two differ for a light whose footprint has no cell set.
    struct Case {
        const char* name;
        float x;
        float z;
        uint32_t radius;
        int32_t size;
        bool clearMask;
        bool kept;
        bool own;
        std::vector<int> buckets;
    };
    // A square is 64 tiles of 512 units, and a footprint starts at 256 + position - radius. For
    // the first case that is 256 + 256 - 768 = -256, tile -1, so tiles -1..1 cross two sides and
    // the corner between them. At 32500 it is 31988, tile 62, and the third tile, 64, lies past
    // the far sides. Bucket 0 is north and bucket 4 is south.
    const Case cases[] = {
        {"corner", 256.0f, 256.0f, 768, 3, false, true, true, {4, 5, 6}},
        {"middle", 16384.0f, 16384.0f, 1024, 3, false, true, true, {}},
        {"north-east corner", 32500.0f, 32500.0f, 768, 3, false, true, true, {0, 1, 2}},
        // Tiles 0..2 and 61..63 on both axes: the square's own edge tiles spill nowhere.
        {"on the south-west edge tiles", 768.0f, 768.0f, 768, 3, false, true, true, {}},
        {"on the north-east edge tiles", 32000.0f, 32000.0f, 768, 3, false, true, true, {}},
        // z0 = 256 + z - r = 32767: the footprint's first row is tile 63, still inside.
        {"reaching in by its first row", 16384.0f, 33279.0f, 768, 3, false, true, true, {0}},
        {"outside", 16384.0f, 40000.0f, 1024, 3, false, false, false, {}},
        {"no cell", 16384.0f, 16384.0f, 1024, 3, true, true, false, {}},
        {"footprint too large", 16384.0f, 16384.0f, 1024, 22, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hook for each case starts the count at zero, so a report from one case cannot be
        // counted in the next.
        kiln_test::CountingReportHook reports;
        SharedPtr<MapSquare> square = Square(0, 0);
        auto light = Light(*square, c.x, c.z, c.radius, c.size);
        // The rows are cleared after Light has filled them: the light still lies over the square
        // but covers no cell.
        if (c.clearMask)
            light->record.footprintRows.fill(0);
        square->BuildStepA();
        EXPECT_EQ(square->lightEntities.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(light->Node()->parent == square->Node(), c.kept);
        EXPECT_EQ(square->ownLights.size(), c.own ? 1u : 0u);
        EXPECT_EQ(BucketsHolding(*square, light.Get()), c.buckets);
        // spillCount counts lights, not bucket entries: the corner light sits in three buckets and
        // still counts once.
        EXPECT_EQ(square->spillCount, c.buckets.empty() ? 0 : 1);
        // Only the footprint of 22 is over the limit of 21. It is reported once, and the light is
        // dropped.
        EXPECT_EQ(reports.reports, c.size > 21 ? 1 : 0);
    }

    // The levels run from the light's level (0 when it extends below) to its level (3 when it
    // extends above): a level-4 light that extends above has an empty range and enters no list,
    // though the square keeps it; without extending above its range is level 4 alone.
    for (const bool above : {false, true}) {
        SCOPED_TRACE(above ? "level 4, extends above" : "level 4");
        SharedPtr<MapSquare> square = Square(0, 0);
        auto light = Light(*square, 16384.0f, 16384.0f, 1024, 3);
        light->record.level = 4;
        light->record.extendsAbove = above ? 1 : 0;
        square->BuildStepA();
        EXPECT_EQ(square->lightEntities.size(), 1u);
        EXPECT_EQ(square->ownLights.size(), above ? 0u : 1u);
    }
}

TEST_F(MapSquareTest, ASquareGathersTheLightsItsNeighboursSpillIntoIt)
{
    // The bounds are inclusive, so this scene has cells 0..2 on both axes and the square at (1,1)
    // has a cell on every side.
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 2, 2);
    ASSERT_TRUE(scene);
    SharedPtr<MapSquare> centre = Square(1, 1, scene);
    SharedPtr<MapSquare> north = Square(1, 2, scene);
    SharedPtr<MapSquare> east = Square(2, 1, scene);
    // The centre's light reaches east; the north square's light reaches south into the centre.
    auto own = Light(*centre, 32600.0f, 16384.0f, 768, 3);
    // Its footprint starts at 256 + 256 - 768 = -256 in z, tile -1, which lies in the centre's
    // last row of tiles.
    auto spilled = Light(*north, 10000.0f, 256.0f, 768, 3);
    // The north square has to be sorted before the centre's lighting is built, because the centre
    // gathers from its neighbours' spill buckets.
    north->BuildStepA();
    centre->BuildStepA();
    ASSERT_EQ(BucketsHolding(*north, spilled.Get()), std::vector<int> {4});

    centre->BuildLighting(nullptr, true, 7);
    EXPECT_EQ(centre->lightingStamp, 7u);
    ASSERT_EQ(centre->neighbourLights.size(), 1u);
    EXPECT_EQ(centre->neighbourLights[0].Get(), spilled.Get());
    // The square's id packs one coordinate above bit 16 and the other below it, so (1,1) gives
    // 65537.
    EXPECT_EQ(spilled->registeredSquares, std::vector<int32_t> {(1 << 16) | 1});
    // One strength for the centre's own light and one for the light gathered from the north.
    EXPECT_EQ(centre->lightStrengths.size(), 2u);
    // Only the square that the centre's light reaches is marked for a rebuild. The north square
    // gets nothing from it and stays unmarked.
    EXPECT_EQ(east->lightsDirty, 1);
    EXPECT_EQ(north->lightsDirty, 0);
    ASSERT_TRUE(centre->pointLightGrid.record);
    EXPECT_EQ(PointLightGridRegistry::Find(PointLightGridRegistry::Key(1, 1)).Get(),
              centre->pointLightGrid.record.Get());
    EXPECT_EQ(centre->LastUpload(), PointLightGrid::Upload::Updated);

    // Rebuilding with nothing changed uploads nothing and registers the square once.
    centre->BuildLighting(nullptr, false, 8);
    EXPECT_EQ(centre->LastUpload(), PointLightGrid::Upload::None);
    EXPECT_EQ(spilled->registeredSquares.size(), 1u);

    // ClearLights takes one occurrence of the square's id off each neighbour light.
    spilled->registeredSquares.push_back((1 << 16) | 1);
    centre->ClearLights(1, 1, centre->Node());
    EXPECT_EQ(spilled->registeredSquares, std::vector<int32_t> {(1 << 16) | 1});
    EXPECT_TRUE(centre->ownLights.empty());
    EXPECT_TRUE(centre->neighbourLights.empty());
    EXPECT_TRUE(centre->lightEntities.empty());
    // The light has left the tree, but the test still holds it, so its node can be inspected.
    EXPECT_EQ(own->Node()->parent, nullptr);

    // Without any light left the grid and its record stay as they were.
    SharedPtr<PointLightGridRecord> record = centre->pointLightGrid.record;
    centre->BuildLighting(nullptr, false, 9);
    EXPECT_EQ(centre->pointLightGrid.record.Get(), record.Get());

    centre->Dispose();
    EXPECT_FALSE(centre->GetScene());
    EXPECT_EQ(centre->detailBand, SceneEntity::kNoBand);
    // The local variable still holds the record, so the lookup fails because Dispose took the
    // entry out of the registry, not because the record died.
    EXPECT_FALSE(PointLightGridRegistry::Find(PointLightGridRegistry::Key(1, 1)));
}

TEST_F(MapSquareTest, TileBucketsFollowTheZoneSize)
{
    struct Case {
        bool zoneMap;
        int32_t side;
        int32_t tileX;
        int32_t tileZ;
        int32_t row;
        int32_t column;
    };
    // With a zone map a zone is 8 tiles wide, so tile 63 falls in zone 7 and tile 9 in zone 1.
    // Without one it is 16 tiles wide, and tile 63 falls in zone 3. A row of -1 marks a tile
    // outside the array: tile 40 gives zone 5 where there are only 4, and the others are a
    // negative tile and an empty array.
    const Case cases[] = {
        {true, 8, 63, 63, 7, 7}, {false, 4, 63, 63, 3, 3}, {true, 8, 0, 9, 0, 1},
        {true, 4, 40, 0, -1, -1}, {false, 4, -1, 5, -1, -1}, {false, 0, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tileX << "," << c.tileZ << " map " << c.zoneMap);
        SharedPtr<MapSquare> square =
            Square(0, 0, {}, c.zoneMap ? ZoneSourceMap::Create() : SharedPtr<ZoneSourceMap>());
        square->zones.assign(size_t(c.side), std::vector<SceneEntity*>(size_t(c.side), nullptr));
        SceneEntity** slot = square->GetTileBucket(c.tileX, c.tileZ);
        // The result is a usable pointer even for a tile without a zone. It then leads to an empty
        // slot outside the array, which the address comparison below confirms.
        ASSERT_NE(slot, nullptr);
        if (c.row < 0) {
            EXPECT_EQ(*slot, nullptr);
            for (auto& row : square->zones)
                for (auto& cell : row)
                    EXPECT_NE(&cell, slot);
        } else {
            EXPECT_EQ(slot, &square->zones[size_t(c.row)][size_t(c.column)]);
        }
    }
}

TEST_F(MapSquareTest, ZoneMapsCompareByLevelRowAndEntry)
{
    // One map with a single cell set at level 1, row 2, cell 3.
    auto map = [](ZoneSourceMap::ZoneSource cell) {
        SharedPtr<ZoneSourceMap> zoneMap = ZoneSourceMap::Create();
        // The values are the source level, zone x, zone z, rotation and source index, in that
        // order. A level of -1 means that the cell has no source.
        zoneMap->levels[1][2][3] = cell;
        return zoneMap;
    };
    const SharedPtr<ZoneSourceMap> none;
    struct Case {
        const char* name;
        SharedPtr<ZoneSourceMap> own;
        SharedPtr<ZoneSourceMap> other;
        int32_t level;
        int32_t column;
        bool same;
    };
    // Positions outside the map count as equal when both sides lack them. Two cells without a
    // source are equal whatever their other values are, and the source index is left out of the
    // comparison. The last case looks at column 4, so the different cells at column 3 must not
    // affect it.
    const Case cases[] = {
        {"both lack the level", map({2, 8, 9, 1, 0}), map({2, 8, 9, 1, 0}), 4, 3, true},
        {"both lack the column", map({2, 8, 9, 1, 0}), map({2, 8, 9, 1, 0}), 1, 10, true},
        {"only the other has a map", none, map({2, 8, 9, 1, 0}), 1, 3, false},
        {"only this has a map", map({2, 8, 9, 1, 0}), none, 1, 3, false},
        {"neither has a map", none, none, 1, 3, true},
        {"both without a source", map({-1, 8, 9, 1, 0}), map({-1, 0, 0, 3, 4}), 1, 3, true},
        {"one without a source", map({2, 8, 9, 1, 0}), map({-1, 8, 9, 1, 0}), 1, 3, false},
        {"this one without a source", map({-1, 8, 9, 1, 0}), map({2, 8, 9, 1, 0}), 1, 3, false},
        {"equal", map({2, 8, 9, 1, 0}), map({2, 8, 9, 1, 0}), 1, 3, true},
        {"only the source index differs", map({2, 8, 9, 1, 0}), map({2, 8, 9, 1, 5}), 1, 3, true},
        {"level differs", map({2, 8, 9, 1, 0}), map({3, 8, 9, 1, 0}), 1, 3, false},
        {"zone x differs", map({2, 8, 9, 1, 0}), map({2, 7, 9, 1, 0}), 1, 3, false},
        {"zone z differs", map({2, 8, 9, 1, 0}), map({2, 8, 8, 1, 0}), 1, 3, false},
        {"rotation differs", map({2, 8, 9, 1, 0}), map({2, 8, 9, 2, 0}), 1, 3, false},
        {"another cell of both is empty", map({2, 8, 9, 1, 0}), map({3, 1, 1, 0, 0}), 1, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPtr<MapSquare> square = Square(0, 0, {}, c.own);
        // The row is fixed at 2, where the maps have their one cell set.
        EXPECT_EQ(square->IsSameZone(c.other.Get(), c.level, 2, c.column), c.same);
    }
}

TEST_F(MapSquareTest, TileOffsetsChangeOnlyTheClippedRectangle)
{
    SharedPtr<MapSquare> square = Square(0, 0);
    // Without a terrain nothing happens.
    square->AddTileOffsets(0, 0, 0, 4, 4, 5, 3);
    square->terrain = MakeTerrainEntity(Node(), SceneRef(), {});
    TerrainEntity& terrain = *square->terrain;
    // Reading before any change gives 0, even for coordinates outside the square.
    EXPECT_EQ(terrain.GetTileOffset(0, 70, -5, 1), 0);

    // The rectangle asks for x 60..69 and z 0..1 and is clipped to x 60..63. The checks cover its
    // first tile, its far corner and the tiles just outside it.
    square->AddTileOffsets(0, 60, 0, 10, 2, 5, 3);
    EXPECT_EQ(terrain.GetTileOffset(0, 60, 0, 1), 5);
    EXPECT_EQ(terrain.GetTileOffset(0, 63, 1, 2), 5);
    EXPECT_EQ(terrain.GetTileOffset(0, 70, -5, 1), 5); // reads tile (63, 0)
    EXPECT_EQ(terrain.GetTileOffset(0, 59, 0, 1), 0);
    EXPECT_EQ(terrain.GetTileOffset(0, 60, 2, 1), 0);

    // A negative offset changes both values; subtracting restores them.
    square->AddTileOffsets(1, -3, -3, 5, 5, -5, 3);
    // From -3 with a size of 5 the rectangle covers -3..1, so only tiles 0 and 1 of each axis are
    // changed and tile 2 keeps 0.
    EXPECT_EQ(terrain.GetTileOffset(1, 0, 0, 1), -5);
    // The type 2 query gives 3 for the pair -5 and 3, whereas it gave 5 for the pair 5 and 3
    // above.
    EXPECT_EQ(terrain.GetTileOffset(1, 1, 1, 2), 3);
    EXPECT_EQ(terrain.GetTileOffset(1, 2, 0, 1), 0);
    // Subtracting takes the same rectangle and values as the matching add. It is clipped the same
    // way, so the same tiles return to 0.
    square->SubtractTileOffsets(1, -3, -3, 5, 5, -5, 3);
    square->SubtractTileOffsets(0, 60, 0, 10, 2, 5, 3);
    for (int32_t level = 0; level < 4; ++level)
        for (int32_t x : {0, 1, 60, 63})
            for (int32_t type : {1, 2})
                EXPECT_EQ(terrain.GetTileOffset(level, x, 0, type), 0);

    // Either value alone is a change: an offset alone moves only the first value, an extra alone
    // (with offset 0) only the second; level 3 is the last level.
    square->AddTileOffsets(2, 0, 0, 1, 1, 1, 0);
    // The stored pair is read directly here, so each value is checked on its own and not through
    // the typed query.
    const TerrainEntity::TileOffset& offsetOnly = (*terrain.GetTileOffsets(2))[0][0];
    EXPECT_EQ(offsetOnly.first, 1);
    EXPECT_EQ(offsetOnly.second, 0);
    square->AddTileOffsets(3, 0, 0, 1, 1, 0, 1);
    const TerrainEntity::TileOffset& extraOnly = (*terrain.GetTileOffsets(3))[0][0];
    EXPECT_EQ(extraOnly.first, 0);
    EXPECT_EQ(extraOnly.second, 1);

    // Levels 4 and up, negative levels and zero changes are ignored.
    square->AddTileOffsets(4, 0, 0, 1, 1, 5, 0);
    square->AddTileOffsets(-1, 0, 0, 1, 1, 5, 0);
    square->AddTileOffsets(0, 0, 0, 1, 1, 0, 0);
    // A level without a table gives null, so the result has to be tested before it is
    // dereferenced.
    EXPECT_EQ(terrain.GetTileOffsets(4), nullptr);
    EXPECT_EQ(terrain.GetTileOffset(0, 0, 0, 2), 0);
}

TEST_F(MapSquareTest, TheDefaultAmbientAppliesAtOnceAndTransitionsBlend)
{
    SharedPtr<MapSquare> square = Square(0, 0);
    const SphericalHarmonicsLighting expected = DefaultSquareAmbient();
    // A new square has no transition running, so the target applies already at time 0.
    const SphericalHarmonicsLighting atStart = square->AmbientAt(0);
    EXPECT_EQ(std::memcmp(&atStart, &expected, sizeof expected), 0);
    // The starting ambient differs from the target. Without this the comparison above would pass
    // whichever of the two was returned.
    EXPECT_NE(std::memcmp(&square->ambientFrom, &expected, sizeof expected), 0);

    // The blend runs over 1000..2000. At 999 the result is still the starting value bit for bit,
    // at 1500 it is halfway between the two, and at 2000 it is exactly the target, so the end time
    // already counts as finished.
    square->ambientTransitionStart = 1000;
    square->ambientTransitionEnd = 2000;
    const SphericalHarmonicsLighting before = square->AmbientAt(999);
    EXPECT_EQ(std::memcmp(&before, &square->ambientFrom, sizeof before), 0);
    const SphericalHarmonicsLighting half = square->AmbientAt(1500);
    EXPECT_FLOAT_EQ(half.vectors[0].x, (square->ambientFrom.vectors[0].x + expected.vectors[0].x) / 2.0f);
    const SphericalHarmonicsLighting after = square->AmbientAt(2000);
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof expected), 0);
}

TEST_F(MapSquareTest, TerrainsTakeTheirSquaresAmbientOnTheLevelsInView)
{
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 4, 4);
    scene->focusSquareX = 2;
    scene->focusSquareZ = 2;
    scene->visibleLevel = 1;
    struct Case {
        int32_t x;
        int32_t z;
        uint8_t band;
        int32_t levels;
    };
    // In these cases a square within one step of the focus at (2,2) and with a band of at most 2
    // lights levels 0 up to the visible level 1, which makes two. The squares at x = 4 and x = 0
    // are two steps away, and the one at the focus has band 3, so they light level 0 alone.
    const Case cases[] = {{1, 1, 0, 2}, {2, 3, 2, 2}, {4, 2, 0, 1}, {2, 2, 3, 1}, {0, 2, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z << " band " << int(c.band));
        SharedPtr<MapSquare> square = Square(c.x, c.z, scene);
        square->ambientTransitionStart = 100;
        square->ambientTransitionEnd = 300;
        // The terrain is told its square's coordinates and scene, through which it can reach the
        // ambient of the square standing in that cell.
        TerrainEntity::BuildParameters parameters;
        parameters.squareX = c.x;
        parameters.squareZ = c.z;
        square->terrain = MakeTerrainEntity(Node(), scene, parameters);
        TerrainEntity& terrain = *square->terrain;
        terrain.detailBand = c.band;
        // All four levels get a mesh, so a level left unlit is explained by the view and not by a
        // missing mesh.
        terrain.levelMeshes.resize(4);
        for (auto& mesh : terrain.levelMeshes)
            mesh = std::make_unique<TerrainMesh>();
        // Copied before the update: the levels out of view must still hold this value afterwards.
        // At time 200 the ambient is halfway through its 100..300 blend, which tells a lit level
        // from an untouched one.
        const SphericalHarmonicsLighting untouched = terrain.levelAmbients[3];
        terrain.UpdateFrame(200);
        const SphericalHarmonicsLighting expected = square->AmbientAt(200);
        for (int32_t level = 0; level < 4; ++level) {
            const SphericalHarmonicsLighting& got = terrain.levelAmbients[size_t(level)];
            const SphericalHarmonicsLighting& want = level < c.levels ? expected : untouched;
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << level;
        }
        // The cases share one scene, so each square is emptied before the next one is placed.
        square->Dispose();
    }
}

// What draws a square's water, as the terrain's update reaches it.
class MapSquareWaterRecorder final : public SquareWaterDrawable {
public:
    // Keeps the calls in order, so the test can check the latest values as well as how many calls
    // there were.
    void SetFlowTick(int32_t tick, float fade) override { heard.emplace_back(tick, fade); }
    std::vector<std::pair<int32_t, float>> heard;
};

// The running client moves the world through the scene's tick (Scene::Update). That walk alone
// must fade a fresh terrain and its water in on the frame clock and light the level meshes with
// the square's ambient at that time; nothing else calls the terrain's frame update.
TEST_F(MapSquareTest, TheSceneTickFadesTheTerrainAndItsWaterInAndLightsTheLevels)
{
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 0, 0);
    SharedPtr<MapSquare> square = Square(0, 0, scene);
    square->ambientTransitionStart = 50'000;
    square->ambientTransitionEnd = 50'400;
    SceneNode* terrainNode = Node();
    square->terrain = MakeTerrainEntity(terrainNode, scene, {});
    TerrainEntity& terrain = *square->terrain;
    // The tick walks the tree from node to node, so the terrain needs both the owner pointer and a
    // place under the square's node to be reached.
    terrainNode->owner = &terrain;
    square->Node()->AddChild(*terrainNode);
    terrain.levelMeshes.push_back(std::make_unique<TerrainMesh>());
    auto water = MakeHeapShared<MapSquareWaterRecorder>();
    terrain.waterDrawable = water;
    // As an applied build leaves it.
    terrain.fade = -1.0f;
    terrain.fading = 1;
    terrain.fadeStart = 50'000;

    constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
    struct Step {
        uint64_t now;
        int32_t tick;
        float fade;
        uint8_t fading;
    };
    // The fade climbs from -1 to 0 over 300 ms: after 150 ms it is at -0.5 and still running, and
    // after 300 ms it is at 0 and the flag is cleared. The ambient takes 400 ms, so it is only
    // 0.375 and 0.75 of the way at these two times.
    const Step steps[] = {{50'150, 7, -0.5f, 1}, {50'300, 8, 0.0f, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        // The frame clock takes nanoseconds, while the fade and ambient times are in milliseconds.
        // It must be set before the scene's update, which reads the time from it.
        FrameClock::Global().TickAt(step.now * kNanosecondsPerMillisecond);
        scene->Update(step.tick);
        EXPECT_NEAR(terrain.fade, step.fade, 1e-6f);
        EXPECT_EQ(terrain.fading, step.fading);
        ASSERT_FALSE(water->heard.empty());
        EXPECT_EQ(water->heard.back().first, step.tick);
        EXPECT_NEAR(water->heard.back().second, step.fade, 1e-6f);
        const SphericalHarmonicsLighting expected = square->AmbientAt(step.now);
        EXPECT_EQ(std::memcmp(&terrain.levelAmbients[0], &expected, sizeof expected), 0);
    }
    // Two ticks and two calls: the water hears the fade once per tick.
    EXPECT_EQ(water->heard.size(), 2u);
    square->Dispose();
}

TEST_F(MapSquareTest, DisposeEmptiesASquareAndKeepsItValid)
{
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 0, 0);
    SharedPtr<MapSquare> square = Square(0, 0, scene);
    // A real band is set first, so the check for kNoBand after Dispose shows a change.
    square->detailBand = 2;
    square->terrain = MakeTerrainEntity(Node(), SceneRef(), {});
    square->Node()->AddChild(*square->terrain->Node());
    square->previousTerrain = MakeTerrainEntity(Node(), SceneRef(), {});
    square->Node()->AddChild(*square->previousTerrain->Node());
    square->environmentCaptureRequested = 1;
    SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
    square->environmentRequest = SquareEnvironmentRequest::Create(0, 0, map);
    square->previousEnvironmentRequest = SquareEnvironmentRequest::Create(0, 0, map);
    // One reference is the local variable and one belongs to each of the two requests, so a count
    // of 1 after Dispose proves that both let go.
    ASSERT_EQ(map.UseCount(), 3);
    // Taken before Dispose, which drops the terrain. The fixture owns the node, so its parent can
    // still be read afterwards.
    SceneNode* terrainNode = square->terrain->Node();
    square->Dispose();
    EXPECT_EQ(map.UseCount(), 1);
    EXPECT_FALSE(square->environmentRequest);
    EXPECT_FALSE(square->previousEnvironmentRequest);
    EXPECT_FALSE(square->terrain);
    EXPECT_FALSE(square->previousTerrain);
    EXPECT_EQ(terrainNode->parent, nullptr);
    EXPECT_EQ(square->environmentCaptureRequested, 0);
    EXPECT_EQ(square->detailBand, SceneEntity::kNoBand);
    EXPECT_FALSE(square->GetScene());
    // A second Dispose on the emptied square must be harmless, since nothing is left for it to
    // drop.
    square->Dispose();
}

// The nodes a square makes for its terrain and environment go back with those entities: when the
// square goes, however it goes, or later when someone else still holds the entity.
TEST_F(MapSquareTest, TheNodesASquareMakesForItsTerrainAndEnvironmentGoBackWithThem)
{
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 0, 0);
    ASSERT_TRUE(scene);
    struct Case {
        const char* name;
        bool disposeFirst;
        bool keepEnvironment;
    };
    const Case cases[] = {
        {"square dropped", false, false},
        {"square disposed, then dropped", true, false},
        {"environment kept past the square", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneNode* squareNode = Node();
        // Counted after the square's own node was taken, so the difference below covers only the
        // nodes that the square makes itself.
        const int64_t before = SceneNodePools::NodesOut();
        // Made directly and not through the fixture's helper, which would keep a reference in its
        // list and stop the Reset below from destroying the square.
        SharedPtr<MapSquare> square = MakeMapSquare(squareNode, scene, 0, 0, {});
        squareNode->owner = square.Get();
        (void)square->RunBuildSteps(*scene, MapSquare::BuildContext {});
        ASSERT_TRUE(square->terrain);
        (void)square->RunEnvironmentStep(*scene, nullptr, 0);
        ASSERT_TRUE(square->environmentEntity);
        // One node for the terrain and one for the environment, both hung under the square's node.
        EXPECT_EQ(SceneNodePools::NodesOut(), before + 2);
        EXPECT_EQ(square->terrain->Node()->parent, squareNode);
        EXPECT_EQ(square->environmentEntity->Node()->parent, squareNode);

        SharedPtr<SceneEntity> kept = c.keepEnvironment ? square->environmentEntity : SharedPtr<SceneEntity>();
        if (c.disposeFirst)
            square->Dispose();
        square.Reset();
        // The fixture's node outlives the square, so its back pointer is cleared to keep it from
        // pointing at a destroyed object.
        squareNode->owner = nullptr;
        if (kept) {
            // The kept entity's node is still its own and still usable.
            EXPECT_EQ(SceneNodePools::NodesOut(), before + 1);
            ASSERT_NE(kept->Node(), nullptr);
            EXPECT_EQ(kept->Node()->owner, kept.Get());
            kept->Node()->SetLocalPosition(Vector3f {1.0f, 2.0f, 3.0f});
            EXPECT_EQ(kept->Node()->GetWorldPosition(), (Vector3f {1.0f, 2.0f, 3.0f}));
            kept.Reset();
        }
        EXPECT_EQ(SceneNodePools::NodesOut(), before);
        // Both children were unlinked as well as returned, so the square's node no longer counts
        // as a parent.
        EXPECT_FALSE(squareNode->HasFlag(SceneNode::kHasChildren));
    }
}

TEST_F(MapSquareTest, ANewSquareStartsItsEnvironmentStateFromTheZoneMap)
{
    SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
    // Three source squares give three loaded flags, all starting at 0. A square without a map has
    // none.
    map->sourceSquares = {{4, 5}, {6, 7}, {8, 9}};
    SharedPtr<MapSquare> mapped = Square(0, 0, {}, map);
    EXPECT_EQ(mapped->sourceLoaded, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(mapped->environmentStatus, ArchiveStatus::Pending);
    ASSERT_TRUE(mapped->environmentRecords);
    EXPECT_TRUE(mapped->environmentRecords->empty());
    EXPECT_FLOAT_EQ(mapped->environmentBlend, 1.0f);
    SharedPtr<MapSquare> plain = Square(1, 0);
    EXPECT_TRUE(plain->sourceLoaded.empty());
    // Each square has a record list of its own, so filling one cannot change the other.
    EXPECT_NE(plain->environmentRecords.Get(), mapped->environmentRecords.Get());
}

// The map-square update's light steps, driven by hand: a square's lights are made once through the
// registry, sorted and gridded; every frame the squares near the focus rebuild and hand their
// lights' strengths to the draw record.
TEST_F(MapSquareTest, LightsAreBuiltOnceAndTheirStrengthsReachTheRecordEachFrame)
{
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 2, 2);
    ASSERT_TRUE(scene);
    // Makes a light on level 0 that covers 3 tiles each way. Only the position varies, and it
    // decides whether the light spills.
    auto record = [](float x, float z) {
        SharedPtr<PointLightRecord> light = SquareLights::NewRecord();
        light->level = 0;
        light->x = x;
        light->z = z;
        light->radius = 768;
        light->footprintSize = 3;
        light->footprintRows.fill(3);
        return light;
    };
    SharedPtr<MapSquare> centre = Square(1, 1, scene);
    SharedPtr<MapSquare> north = Square(1, 2, scene);
    // The north square's light reaches south into the centre; the centre has one of its own.
    north->BuildLights({record(10000.0f, 256.0f)}, nullptr, 1);
    EXPECT_EQ(north->lightsBuilt, 1);
    ASSERT_EQ(north->lightEntities.size(), 1u);
    EXPECT_EQ(north->spillCount, 1);
    // Building the north square's lights marks the centre, because one of them spills into it.
    EXPECT_EQ(centre->lightsDirty, 1);
    centre->BuildLights({record(16384.0f, 16384.0f)}, nullptr, 1);
    ASSERT_EQ(centre->ownLights.size(), 1u);
    ASSERT_EQ(centre->neighbourLights.size(), 1u);
    ASSERT_TRUE(centre->pointLightGrid.record);
    PointLightEntity* own = centre->ownLights[0].Get();
    PointLightEntity* spilled = north->lightEntities[0].Get();
    EXPECT_EQ(centre->neighbourLights[0].Get(), spilled);
    // The scene's registry holds both lights, one from each square.
    EXPECT_EQ(scene->pointLights.Size(), 2u);

    // Built lights are not made again.
    centre->BuildLights({record(200.0f, 200.0f), record(300.0f, 300.0f)}, nullptr, 2);
    // The different list passed in is ignored because the lights are already built, so the first
    // light stays in place.
    EXPECT_EQ(centre->ownLights.size(), 1u);
    EXPECT_EQ(centre->ownLights[0].Get(), own);

    // The strengths are set by hand, with different values, so that their order in the record can
    // be checked.
    own->outputIntensity = 3.0f;
    spilled->outputIntensity = 5.0f;
    centre->UpdateFrameLighting(nullptr, 2);
    EXPECT_EQ(centre->lightsDirty, 0);
    EXPECT_EQ(centre->lightCheckStamp, 2u);
    // Entry 0 is zero, then come the square's own lights, then the gathered ones: 0, 3, 5.
    EXPECT_EQ(centre->pointLightGrid.record->lightData, (std::vector<float> {0.0f, 3.0f, 5.0f}));

    // Strengths are taken once per stamp.
    own->outputIntensity = 4.0f;
    centre->UpdateFrameLighting(nullptr, 2);
    // The call repeats stamp 2, so the record keeps 3 although the light now gives 4. The call
    // with stamp 3 picks up the new value.
    EXPECT_EQ(centre->pointLightGrid.record->lightData[1], 3.0f);
    centre->UpdateFrameLighting(nullptr, 3);
    EXPECT_EQ(centre->pointLightGrid.record->lightData[1], 4.0f);
}

TEST_F(MapSquareTest, ANeighbourLightThatIsGoneShinesWithNoStrength)
{
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 2, 2);
    ASSERT_TRUE(scene);
    SharedPtr<MapSquare> centre = Square(1, 1, scene);
    SharedPtr<MapSquare> north = Square(1, 2, scene);
    auto spilled = Light(*north, 10000.0f, 256.0f, 768, 3);
    north->BuildStepA();
    spilled->outputIntensity = 5.0f;
    // No explicit lighting build came before this: the frame update itself gathers the north light
    // and makes the grid record. The centre has no light of its own, so the gathered one takes
    // entry 1.
    centre->UpdateFrameLighting(nullptr, 1);
    ASSERT_TRUE(centre->pointLightGrid.record);
    EXPECT_EQ(centre->pointLightGrid.record->lightData, (std::vector<float> {0.0f, 5.0f}));

    // The north square leaves: with nothing left to gather the centre keeps its list, and the
    // light that left the tree gives no light.
    north->Dispose();
    // The fixture still holds the light, so the centre's list points at a live entity that has no
    // parent.
    EXPECT_EQ(spilled->Node()->parent, nullptr);
    centre->UpdateFrameLighting(nullptr, 2);
    ASSERT_EQ(centre->neighbourLights.size(), 1u);
    // The light keeps its entry with a strength of 0, so the positions in the list do not shift.
    EXPECT_EQ(centre->pointLightGrid.record->lightData, (std::vector<float> {0.0f, 0.0f}));
    centre->Dispose();
}

} // namespace
} // namespace hvn
