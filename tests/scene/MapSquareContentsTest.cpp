// What the build steps put into a map square besides its terrain: the feature records of its
// files with their definitions' parameters, the environment entity of a square with records, the
// grid of scenery zones with the bands of its zones, and what a region change does to them.
#include "scene/MapSquare.h"

#include "core/HeapShared.h"
#include "definitions/SmallDefinitions.h"
#include "models/Model.h"
#include "models/PartTextureSet.h"
#include "models/requests/ModelRequest.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainMesh.h"
#include "scene/EnvironmentEntity.h"
#include "scene/PointLight.h"
#include "scene/RenderModelSlots.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneryZone.h"
#include "scene/TerrainEntity.h"
#include "scene/ZoneSourceMap.h"
#include "scene/square/FeatureDefinitions.h"
#include "scene/zone/SceneryModelSource.h"
#include "square/SquareContentsHarness.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <tuple>

namespace hvn {
namespace {

using kiln_test::MemoryDefinitions;
using kiln_test::MemorySquareFiles;

// Reads the record as raw 32-bit words, so that a test can check layout as well as values. The
// index must be below 55 and the record at least 220 bytes long, since that many are copied. The
// definition's part starts at word 22: parameters[1], checked further down, is word 23.
uint32_t Word(const SquareFeatureRecord& record, size_t index)
{
    uint32_t words[55];
    std::memcpy(words, &record, sizeof words);
    return words[index];
}

uint32_t Bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

TEST(FeatureDefinitionWords, EachWordTakesItsOpcodesValueAsDecoded)
{
    // No two members get the same value, so one copied into the wrong word cannot go unnoticed.
    // Many of the integers repeat the number in the member's name, which makes a failure easy to
    // place.
    Type76Definition definition(nullptr, 4);
    definition.value12 = 0xA1B2C3D4u;
    definition.number8 = 8;
    definition.number16 = 16;
    definition.factor5 = 0.25f;
    definition.factor18 = 1.5f;
    definition.factor19 = 2.5f;
    definition.factor20 = 0.75f;
    definition.number11 = 11;
    definition.number13 = 13;
    definition.number17 = 17;
    definition.number14 = 14;
    definition.value15 = 0xFFFFFF15u;
    definition.numbers7 = {71, 72};
    definition.value6 = 0x123456;
    definition.offset28 = -28;
    definition.number1 = 1;
    definition.number29 = 29;
    definition.factor2 = 0.5f;
    definition.number3 = 3;
    definition.number30 = 30;
    definition.factor4 = 4.5f;
    definition.number21 = 21;
    definition.number9 = 9;
    definition.factor10 = 10.5f;
    definition.number22 = 22;
    definition.factor23 = 23.0f;
    definition.factor24 = 0.24f;
    definition.factor25 = 25.5f;
    definition.factors26 = {0.125f, 0.375f, 0.625f};
    definition.number27 = 27;

    SquareFeatureRecord record;
    record.x = 1280.0f;
    record.lifetime = 150;
    ApplyFeatureDefinition(record, definition);

    // The index is the place in the record, which follows the record's layout and not the members'
    // numbers: number1 is at word 38 and number27 at word 54. The table covers words 22 to 54
    // without a gap, 33 in all; numbers7 takes two of them (34 and 35) and factors26 three (51 to
    // 53).
    const std::pair<size_t, uint32_t> words[] = {
        {22, 0xA1B2C3D4u},       {23, 8},                 {24, 16},               {25, Bits(0.25f)},
        {26, Bits(1.5f)},        {27, Bits(2.5f)},        {28, Bits(0.75f)},      {29, 11},
        {30, 13},                {31, 17},                {32, 14},               {33, 0xFFFFFF15u},
        {34, 71},                {35, 72},                {36, 0x123456},         {37, uint32_t(-28)},
        {38, 1},                 {39, 29},                {40, Bits(0.5f)},       {41, 3},
        {42, 30},                {43, Bits(4.5f)},        {44, 21},               {45, 9},
        {46, Bits(10.5f)},       {47, 22},                {48, Bits(23.0f)},      {49, Bits(0.24f)},
        {50, Bits(25.5f)},       {51, Bits(0.125f)},      {52, Bits(0.375f)},     {53, Bits(0.625f)},
        {54, 27},
    };
    for (const auto& [index, expected] : words)
        EXPECT_EQ(Word(record, index), expected) << "word " << index;
    // Nothing below word 22 is touched.
    EXPECT_EQ(record.x, 1280.0f);
    EXPECT_EQ(record.lifetime, 150);
}

// A map whose level-0 interior cell (row, column) shows zone (zoneX, zoneZ) turned by `rotation`.
SharedPtr<ZoneSourceMap> MapWithZone(int32_t row, int32_t column, int32_t zoneX, int32_t zoneZ, uint8_t rotation)
{
    SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
    // Cells are indexed by level, row, column, and the interior starts at 1: row 3 and column 6
    // stand for the zone at tile ((3 - 1) * 8, (6 - 1) * 8) = (16, 40). The other cells stay as
    // Create leaves them, without a source.
    ZoneSourceMap::ZoneSource& cell = map->levels[0][size_t(row)][size_t(column)];
    cell.level = 0;
    cell.zoneX = zoneX;
    cell.zoneZ = zoneZ;
    cell.rotation = rotation;
    return map;
}

SquareFeatureRecord AtTile(int32_t tileX, int32_t tileZ)
{
    // A tile is 512 units wide and the record sits at its centre, 256 in: tile 2 gives 1280. A
    // turn maps tile centres onto tile centres, so the expected values can be compared as exact
    // floats.
    SquareFeatureRecord record;
    record.x = float(tileX * 512 + 256);
    record.z = float(tileZ * 512 + 256);
    return record;
}

TEST(FeatureRecordRemap, ARecordMovesWithItsZoneAndTurnsWithIt)
{
    // Tile (2, 5) of source zone (17, 9) (its tiles 8..15 x 8..15 of its square), shown in cell
    // (row 3, column 6): the destination zone starts at tile (16, 40).
    struct Case {
        uint8_t rotation;
        int32_t tileX;
        int32_t tileZ;
    };
    // Within the 8 x 8 zone one turn takes tile (x, z) to (z, 7 - x), so (2, 5) goes to (5, 5),
    // then (5, 2), then (2, 2), and would be back at (2, 5) after four.
    const Case cases[] = {
        {0, 16 + 2, 40 + 5},
        {1, 16 + 5, 40 + 5},
        {2, 16 + 5, 40 + 2},
        {3, 16 + 2, 40 + 2},
    };
    for (const Case& c : cases) {
        const SharedPtr<ZoneSourceMap> map = MapWithZone(3, 6, 17, 9, c.rotation);
        // Index 0 lies before the start index, index 1 is in the source zone at tile (10, 13), and
        // index 2 is outside it. The zone's tiles are counted within its square: 17 = 2 * 8 + 1
        // and 9 = 1 * 8 + 1, so it is zone (1, 1) there.
        std::vector<SquareFeatureRecord> records {AtTile(0, 0), AtTile(8 + 2, 8 + 5), AtTile(30, 30)};
        // The second argument is the first index to move; records from earlier reads stay put,
        // since moving them twice would misplace them.
        RemapFeatureRecords(records, 1, *map);
        EXPECT_EQ(records[1].x, float(c.tileX * 512 + 256)) << int(c.rotation);
        EXPECT_EQ(records[1].z, float(c.tileZ * 512 + 256)) << int(c.rotation);
        // Outside the source zone: left where it is.
        EXPECT_EQ(records[2].x, float(30 * 512 + 256));
    }
    // Records before the ones just read are not moved, even inside a source zone.
    const SharedPtr<ZoneSourceMap> map = MapWithZone(3, 6, 0, 0, 0);
    std::vector<SquareFeatureRecord> records {AtTile(1, 1), AtTile(1, 1)};
    RemapFeatureRecords(records, 1, *map);
    EXPECT_EQ(records[0].x, float(1 * 512 + 256));
    EXPECT_EQ(records[1].x, float((16 + 1) * 512 + 256));
    // A map without any source moves nothing.
    const SharedPtr<ZoneSourceMap> empty = ZoneSourceMap::Create();
    std::vector<SquareFeatureRecord> kept {AtTile(1, 1)};
    RemapFeatureRecords(kept, 0, *empty);
    EXPECT_EQ(kept[0].x, float(1 * 512 + 256));
}

// A feature file: one record per (tile x, tile z, definition id), 28 bytes each after the count.
std::vector<uint8_t> FeatureFile(const std::vector<std::tuple<int8_t, int8_t, uint16_t>>& records)
{
    // The count is one byte, so a list of 256 or more records would wrap: 256 would be written as
    // 0.
    std::vector<uint8_t> bytes {uint8_t(records.size())};
    for (const auto& [x, z, id] : records) {
        const uint8_t head[] = {uint8_t(x), uint8_t(z), 1, 1, 0, 0}; // tiles, extent, height 0
        bytes.insert(bytes.end(), std::begin(head), std::end(head));
        bytes.insert(bytes.end(), 16, 0); // axis (0, 0, 0) and angle 0
        // The id goes high byte first, so 5 becomes 0, 5. With 6 bytes of head and 16 of axis and
        // angle, these 6 complete the 28.
        const uint8_t tail[] = {0, 0, 0, 0, uint8_t(id >> 8), uint8_t(id)}; // value, direction, id
        bytes.insert(bytes.end(), std::begin(tail), std::end(tail));
    }
    return bytes;
}

// Serves definitions from memory and counts each Find, hit or miss, so that a test can tell
// whether a square asks again. FindDefault is not counted, and gives null until a test sets a
// fallback. The returned pointers belong to this object and end when a definition is replaced or
// the map is cleared, so scenes using them go first.
class MemoryFeatureDefinitions final : public FeatureDefinitionLookup {
public:
    const Type76Definition* Find(int32_t id) override
    {
        ++lookups;
        auto found = definitions.find(id);
        return found != definitions.end() ? found->second.get() : nullptr;
    }
    const Type76Definition* FindDefault() override { return fallback.get(); }
    void Add(int32_t id, int32_t number8)
    {
        auto definition = std::make_unique<Type76Definition>(nullptr, id);
        definition->number8 = number8;
        definitions[id] = std::move(definition);
    }
    std::map<int32_t, std::unique_ptr<Type76Definition>> definitions;
    std::unique_ptr<Type76Definition> fallback;
    int32_t lookups { 0 };
};

// Texture ids listed in `pending` are still loading.
class PendingTextures final : public TexturePendingSource {
public:
    bool AnyPending(std::span<const int32_t> ids) const override
    {
        for (int32_t id : ids)
            if (pending.count(id) != 0)
                return true;
        return false;
    }
    std::set<int32_t> pending;
};

// Models are never there: zones without placements settle all the same.
class NoModels final : public SceneryModelSource {
public:
    bool IsReady() const override { return true; }
    ArchiveStatus RequestModel(AssetHandle&, const SceneryDefinition&, uint8_t, uint8_t, bool) override
    {
        return ArchiveStatus::NotFound;
    }
    ArchiveStatus FindDefinition(int32_t, SharedPtr<SceneryDefinition>&) override { return ArchiveStatus::NotFound; }
};

// Holds the in-memory services and the scene manager for tests that load squares by repeated
// updates. A test creates a scene, wires its services, puts files and definitions in place and
// then updates, usually until the answer is 100.
class MapSquareContentsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        // Scenes first, pools second: the scenes' nodes come from the pools, so releasing the
        // pools earlier would pull the storage from under living nodes.
        manager.ResetScenes();
        SceneNodePools::Release();
    }

    void Serve(Scene& scene)
    {
        // The scene keeps plain pointers to these members. The model source is left out, so tests
        // that look at scenery zones set sceneryModels themselves.
        scene.squareServices.files = &files;
        scene.squareServices.features = &features;
        scene.squareServices.sceneryDefinitions = &sceneryDefinitions;
    }

    static void FinishTerrains(Scene& scene)
    {
        // Writes band 0 straight into the terrains, so that loading can reach 100 without detailed
        // ground being built. It runs after each update, because an update can put new terrains
        // into the window.
        for (const Scene::WindowEntry& entry : scene.window)
            if (MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ))
                if (square->terrain)
                    square->terrain->detailBand = 0;
    }

    // Updates until the answer is 100 (at most `passes` updates); the last answer.
    static int32_t UpdateUntilLoaded(Scene& scene, const Vector3f& position, int32_t passes)
    {
        // Stays 0 if passes is below 1. The loop ends with the update that answers 100, so a
        // smaller result means that the passes ran out. Ticks start at 1 again on every call.
        int32_t answer = 0;
        for (int32_t tick = 1; tick <= passes && answer < 100; ++tick) {
            answer = scene.UpdateMapSquares(tick, position, 0, 0);
            FinishTerrains(scene);
        }
        return answer;
    }

    static size_t ZoneCount(const MapSquare& square)
    {
        size_t count = 0;
        for (const std::vector<SceneEntity*>& row : square.zones)
            for (const SceneEntity* zone : row)
                count += zone != nullptr && zone->Kind() == int32_t(EntityKind::SceneryZone) ? 1 : 0;
        return count;
    }

    // Declared ahead of the manager so that they are destroyed after it: members go in reverse
    // order, and scenes still point at these services.
    MemorySquareFiles files;
    MemoryFeatureDefinitions features;
    MemoryDefinitions sceneryDefinitions;
    NoModels models;
    SceneManager manager {SceneManager::Services {}};
};

TEST_F(MapSquareContentsTest, APendingFeatureFileHoldsTheSquareThenItsRecordsTakeTheirDefinitions)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    Serve(scene);
    files.Put(10, 10, SquareFileSource::kFeatureFile, FeatureFile({{3, 4, 5}, {6, 7, 9}}));
    files.pendingGroups.insert(SquareFileSource::Group(10, 10));
    features.Add(5, 55);
    // The middle of square (10, 10): a square is 64 tiles of 512 units, 32768 in all, and 10.5 of
    // them reach its centre.
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};

    (void)scene.UpdateMapSquares(1, position, 0, 0);
    MapSquare* square = MapSquare::FromCell(scene, 10, 10);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(scene.GetMapSquareCell(10, 10).status, ArchiveStatus::Pending);
    EXPECT_EQ(square->featureStatus, ArchiveStatus::Pending);
    EXPECT_FALSE(square->terrain) << "the terrain waits for the records";
    EXPECT_TRUE(MapSquare::FromCell(scene, 9, 9)->terrain) << "a square without a feature file goes on";

    // The file arrives; definition 9 is missing: one more update stays Pending, without copying
    // again on the next.
    files.pendingGroups.clear();
    (void)scene.UpdateMapSquares(2, position, 0, 0);
    ASSERT_EQ(square->featureRecords.size(), 2u);
    EXPECT_EQ(square->featureRecords[0].parameters[1], 55) << "word 23 from definition 5";
    // The record without a definition stays in the list with zero here; a missing definition does
    // not fail the square.
    EXPECT_EQ(square->featureRecords[1].parameters[1], 0);
    EXPECT_FALSE(square->terrain);
    // The count is taken after the records have had their definitions; if it stays the same up to
    // 100, the later updates looked nothing up again.
    const int32_t lookups = features.lookups;
    EXPECT_EQ(UpdateUntilLoaded(scene, position, 6), 100);
    EXPECT_EQ(features.lookups, lookups);
    EXPECT_EQ(square->featureRecords.size(), 2u) << "the file is read once";
    EXPECT_EQ(square->featureRecords[1].x, float(6 * 512 + 256));

    // Only the square with records has an environment, at its band, under the square's node.
    ASSERT_TRUE(square->environmentEntity);
    EXPECT_EQ(square->environmentEntity->Kind(), int32_t(EntityKind::Environment));
    EXPECT_EQ(square->environmentEntity->Node()->parent, square->Node());
    EXPECT_EQ(square->environmentEntity->detailBand, square->targetDetailBand);
    EXPECT_FALSE(MapSquare::FromCell(scene, 9, 9)->environmentEntity);
}

// Squares whose terrain has a second ground surface but whose files hold no feature record get
// one record at their corner from the default definition (and so an environment); squares with
// records of their own, squares without that surface, and any square while there is no default
// definition get none.
TEST_F(MapSquareContentsTest, ATerrainWithASecondSurfaceGivesARecordlessSquareTheDefaultRecord)
{
    struct Case {
        const char* name;
        bool withDefault;
        bool withFile;
        bool withSurface;
        size_t records;
    };
    // Each later case changes one thing in the first: no surface, a file with a record, or no
    // default. The third also expects one record, but its own, which the parameter check further
    // down tells apart.
    const Case cases[] = {
        {"surface, no file, default", true, false, true, 1},
        {"no surface", true, false, false, 0},
        {"records of its own", true, true, true, 1},
        {"no default definition", false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's scene still points at the services, so it is dropped before files
        // and definitions are emptied.
        manager.ResetScenes();
        files.files.clear();
        features.definitions.clear();
        features.fallback.reset();
        if (c.withDefault) {
            features.fallback = std::make_unique<Type76Definition>(nullptr, 40);
            features.fallback->number8 = 77;
            features.fallback->number27 = 27;
        }
        features.Add(5, 55);
        if (c.withFile)
            files.Put(10, 10, SquareFileSource::kFeatureFile, FeatureFile({{3, 4, 5}}));
        Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
        Serve(scene);
        const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
        int32_t answer = 0;
        // UpdateUntilLoaded cannot be used here: the second surface has to be added between
        // updates, after the terrain has appeared and before the square is finished.
        for (int32_t tick = 1; tick <= 8 && answer < 100; ++tick) {
            answer = scene.UpdateMapSquares(tick, position, 0, 0);
            FinishTerrains(scene);
            MapSquare* square = MapSquare::FromCell(scene, 10, 10);
            // Done once, on the first pass that finds the terrain; the grid's being there is what
            // counts as a second surface. The loop gives the other squares none.
            if (c.withSurface && square != nullptr && square->terrain && !square->terrain->alternateGroundGrid)
                square->terrain->alternateGroundGrid =
                    MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, -8));
        }
        EXPECT_EQ(answer, 100);
        const MapSquare* square = MapSquare::FromCell(scene, 10, 10);
        ASSERT_NE(square, nullptr);
        ASSERT_EQ(square->featureRecords.size(), c.records);
        EXPECT_EQ(square->featureIds.size(), c.withFile ? 1u : 0u) << "the default record takes no id";
        EXPECT_EQ(MapSquare::FromCell(scene, 9, 10)->featureRecords.size(), 0u) << "a square without the surface";
        EXPECT_EQ(bool(square->environmentEntity), c.records > 0);
        if (c.records == 0)
            continue;
        const SquareFeatureRecord& record = square->featureRecords[0];
        if (c.withFile) {
            EXPECT_EQ(record.parameters[1], 55) << "the file's record, from its own definition";
            continue;
        }
        EXPECT_EQ(std::make_tuple(record.x, record.y, record.z), std::make_tuple(0.0f, 0.0f, 0.0f));
        EXPECT_EQ(record.orientation, (std::array<float, 4> {0.0f, 0.0f, 0.0f, 1.0f}));
        EXPECT_EQ(record.extentX, 0);
        EXPECT_EQ(record.lifetime, 0);
        EXPECT_EQ(Word(record, 23), 77u) << "word 23 from the default definition";
        EXPECT_EQ(Word(record, 54), 27u) << "word 54 from the default definition";
    }
}

// A square that leaves the window lets go of its lights; made again when the position comes
// back, it builds the same lights from its file: as many, each the same record.
TEST_F(MapSquareContentsTest, ASquareReleasedAndMadeAgainKeepsItsLights)
{
    Json::Value doc;
    ASSERT_TRUE(kiln_test::LoadJson(std::string(KILN_SQUARE_CONTENTS) + "/square-contents.json", doc));
    const Json::Value& want = doc["lights"]["records"];
    // Guards the comparison below: with no expected lights the test could pass without having seen
    // one.
    ASSERT_FALSE(want.empty());
    files.Put(10, 10, SquareFileSource::kLightFile, kiln_test::FromHex(doc["lights"]["file"].asString()));
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    Serve(scene);
    const Vector3f here {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    const Vector3f away {30.5f * 32768.0f, 0.0f, 30.5f * 32768.0f};

    using Light = std::tuple<int32_t, float, float, float, int32_t, int32_t>;
    // Copies the record values out, since the square and its light entities are gone after the
    // move and pointers could not be compared across the two builds.
    auto lightsOf = [](const MapSquare& square) {
        std::vector<Light> lights;
        for (const SharedPtr<PointLightEntity>& light : square.lightEntities) {
            const PointLightRecord& r = light->record;
            lights.emplace_back(r.level, r.x, r.y, r.z, r.period, r.footprintSize);
        }
        return lights;
    };
    ASSERT_EQ(UpdateUntilLoaded(scene, here, 8), 100);
    const MapSquare* first = MapSquare::FromCell(scene, 10, 10);
    ASSERT_NE(first, nullptr);
    const std::vector<Light> before = lightsOf(*first);
    EXPECT_EQ(before.size(), size_t(want.size()));
    EXPECT_EQ(std::get<1>(before[0]), want[0]["x"].asFloat());

    ASSERT_EQ(UpdateUntilLoaded(scene, away, 8), 100);
    EXPECT_EQ(MapSquare::FromCell(scene, 10, 10), nullptr) << "the square left the window";

    ASSERT_EQ(UpdateUntilLoaded(scene, here, 8), 100);
    const MapSquare* again = MapSquare::FromCell(scene, 10, 10);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->lightsBuilt, 1);
    EXPECT_EQ(lightsOf(*again), before);
    // Equal records say nothing about the scene graph, so the nodes are checked on their own; a
    // light whose node has no parent would not be reached from the scene's root.
    for (const SharedPtr<PointLightEntity>& light : again->lightEntities) {
        ASSERT_TRUE(light);
        ASSERT_NE(light->Node(), nullptr);
        EXPECT_NE(light->Node()->parent, nullptr) << "the lights hang in the scene again";
    }
}

TEST_F(MapSquareContentsTest, ScenerySquaresGetZonesTrimmedAtTheWindowEdgeAndFarSquaresNone)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    Serve(scene);
    scene.squareServices.sceneryModels = &models;
    // Bands up to this index keep their scenery: band 3 passes at 4 and fails at 2 further down.
    scene.drawDistanceIndex = 4;
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    EXPECT_EQ(UpdateUntilLoaded(scene, position, 8), 100);

    // A plain square: 4 x 4 zones of 16 tiles under its node, the nearest in band 0.
    MapSquare* centre = MapSquare::FromCell(scene, 10, 10);
    ASSERT_EQ(centre->zones.size(), 4u);
    EXPECT_EQ(ZoneCount(*centre), 16u);
    // The first index runs along x and the second along z, 16 tiles per zone with both ends
    // included: [1][2] starts at (16, 32) and ends at (31, 47). The cast relies on the count
    // above, which found 16 entries of this kind.
    auto* zone = static_cast<SceneryZone*>(centre->zones[1][2]);
    EXPECT_EQ(zone->Node()->parent, centre->Node());
    EXPECT_EQ(std::make_tuple(zone->tileX0, zone->tileZ0, zone->tileX1, zone->tileZ1), std::make_tuple(16, 32, 31, 47));
    EXPECT_EQ(zone->targetDetailBand, 0);
    // The order is minimum x, minimum z, then the two ends, which are exclusive: {0, 0, 4, 4}
    // covers all 16 zones.
    EXPECT_EQ(centre->zoneWindow, (std::array<int32_t, 4> {0, 0, 4, 4})) << "on the position's row and column";
    EXPECT_EQ(centre->nearZoneFlags, (std::array<uint8_t, 2> {1, 1}));

    // Square (12, 11) lies on the window's maximum x edge (flag 0x2): its last row of zones is
    // left out of the band pass. It is 51,811 units off: band 3; its zone (2, 3) is 77,283 units
    // off, out of range, and stays unplaced.
    MapSquare* edge = MapSquare::FromCell(scene, 12, 11);
    // The distances run to the nearest corner. For (12, 11) that is 1.5 squares in x and 0.5 in z,
    // 49152 and 16384 units, which gives 51811. Its zone (2, 3) adds 2 * 8192 and 3 * 8192, so
    // 65536 and 40960, which gives 77283.
    EXPECT_EQ(edge->targetDetailBand, 3);
    EXPECT_EQ(edge->zoneWindow, (std::array<int32_t, 4> {0, 0, 3, 4}));
    // Left without a band by the trimmed row, whereas zone (2, 3) is inside the zone window and is
    // left out by its distance.
    EXPECT_EQ(edge->zones[3][0]->targetDetailBand, SceneEntity::kNoBand);
    EXPECT_EQ(edge->zones[0][0]->targetDetailBand, 3);
    EXPECT_EQ(edge->zones[2][3]->targetDetailBand, SceneEntity::kNoBand);
    // The corner (12, 12), 69,511 units off, is beyond the last distance: no zones at all.
    EXPECT_TRUE(MapSquare::FromCell(scene, 12, 12)->zones.empty());
    EXPECT_EQ(MapSquare::FromCell(scene, 12, 12)->detailBand, 5);

    // A smaller draw distance puts (12, 11)'s band above the index: its zones go at once.
    scene.drawDistanceIndex = 2;
    // The position stays the same, so the flag is set along with the new index to have the squares
    // gone through again without any movement.
    scene.forceUpdate = 1;
    (void)scene.UpdateMapSquares(20, position, 0, 0);
    EXPECT_TRUE(edge->zones.empty());
    EXPECT_TRUE(edge->ownedZones.empty());
    EXPECT_EQ(ZoneCount(*centre), 16u);
}

TEST_F(MapSquareContentsTest, ScenesOfKindsSixAndSevenKeepTheSceneryOfFarSquares)
{
    // The first argument is the scene's kind. The setup otherwise repeats the previous test, so
    // that the kind alone explains why band 3 keeps its zones under an index of 2.
    Scene& scene = *manager.AddScene(6, {}, 0, 0, 98, 198, {});
    Serve(scene);
    scene.squareServices.sceneryModels = &models;
    scene.drawDistanceIndex = 4;
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    EXPECT_EQ(UpdateUntilLoaded(scene, position, 8), 100);
    MapSquare* edge = MapSquare::FromCell(scene, 12, 11);
    ASSERT_EQ(ZoneCount(*edge), 16u);
    scene.drawDistanceIndex = 2;
    scene.forceUpdate = 1;
    (void)scene.UpdateMapSquares(20, position, 0, 0);
    EXPECT_EQ(ZoneCount(*edge), 16u);
    EXPECT_EQ(edge->targetDetailBand, 3);
}

// Squares 0..2 x 0..2 of a region whose level-0 zones are their own places; one zone turned.
SharedPtr<RegionZoneGrid> OwnZones(int32_t turnedZoneX, int32_t turnedZoneZ, int32_t rotation)
{
    auto grid = MakeHeapShared<RegionZoneGrid>();
    // 24 is 3 squares of 8 zones. Cells start as kNone and are then filled on level 0 with a
    // reference to their own place; a turned zone of (-1, -1) matches no cell and leaves the
    // region unturned.
    grid->levels[0].assign(24, std::vector<int32_t>(24, PackedZoneRef::kNone));
    for (int32_t x = 0; x < 24; ++x)
        for (int32_t z = 0; z < 24; ++z)
            grid->levels[0][size_t(x)][size_t(z)] =
                PackedZoneRef::Make(0, x, z, x == turnedZoneX && z == turnedZoneZ ? rotation : 0);
    return grid;
}

TEST_F(MapSquareContentsTest, ARegionChangeReadsTheRecordsAgainWithoutDuplicatesAndZonesOfEightTiles)
{
    // Square (1, 1) covers region zones 8 to 15 on both axes, so its zone [0][0] is (8, 8) and
    // [4][4] is (12, 12).
    Scene& scene = *manager.AddScene(5, {}, 0, 0, 2, 2, OwnZones(-1, -1, 0));
    Serve(scene);
    scene.squareServices.sceneryModels = &models;
    files.Put(1, 1, SquareFileSource::kFeatureFile, FeatureFile({{2, 5, 5}}));
    features.Add(5, 1);
    const Vector3f centre {1.5f * 32768.0f, 0.0f, 1.5f * 32768.0f};
    EXPECT_EQ(UpdateUntilLoaded(scene, centre, 8), 100);
    MapSquare* square = MapSquare::FromCell(scene, 1, 1);
    ASSERT_EQ(square->featureRecords.size(), 1u);
    EXPECT_EQ(square->featureRecords[0].x, float(2 * 512 + 256));
    // A zone-mapped square has 8 x 8 zones of 8 tiles.
    EXPECT_EQ(square->zones.size(), 8u);
    EXPECT_EQ(ZoneCount(*square), 64u);
    SceneEntity* keptZone = square->zones[4][4];

    // Zone (8, 8), the square's first, turned once: the record is read again and lands at (5, 5);
    // only the changed zone is made anew.
    EXPECT_TRUE(scene.ApplyRegion(OwnZones(8, 8, 1), 5, false));
    // Emptied by the change itself, before an update runs; reading the file on top of the old
    // record would give two.
    EXPECT_EQ(square->featureRecords.size(), 0u);
    EXPECT_EQ(UpdateUntilLoaded(scene, centre, 8), 100);
    ASSERT_EQ(square->featureRecords.size(), 1u);
    // The record lies in the turned zone, and one turn takes (2, 5) to (5, 7 - 2) = (5, 5).
    EXPECT_EQ(square->featureRecords[0].x, float(5 * 512 + 256));
    EXPECT_EQ(square->featureRecords[0].z, float(5 * 512 + 256));
    // Pointer equality shows that the zone was kept and not rebuilt with the same contents.
    EXPECT_EQ(square->zones[4][4], keptZone);
    EXPECT_NE(square->zones[0][0], nullptr);
    EXPECT_EQ(ZoneCount(*square), 64u);
    // The replaced zone must leave the owning list too; otherwise the count would be 65.
    EXPECT_EQ(square->ownedZones.size(), 64u);

    // Two changes in a row before a rebuild, then a forced one: nothing leaks (the sanitizer
    // checks) and the grid is whole again after the rebuild.
    EXPECT_TRUE(scene.ApplyRegion(OwnZones(8, 9, 2), 5, false));
    EXPECT_TRUE(scene.ApplyRegion(OwnZones(8, 9, 3), 5, true));
    // The forced change drops the zones at once, where the first unforced one kept those that had
    // not changed.
    EXPECT_TRUE(square->zones.empty());
    EXPECT_EQ(UpdateUntilLoaded(scene, centre, 8), 100);
    EXPECT_EQ(ZoneCount(*square), 64u);
    EXPECT_EQ(square->featureRecords.size(), 1u);
}

TEST_F(MapSquareContentsTest, ASquareWaitsForItsTerrainTexturesAndAPlaceholderDoesNot)
{
    PendingTextures textures;
    textures.pending.insert(7);
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    scene.squareServices.terrainTextures = &textures;
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    (void)scene.UpdateMapSquares(1, position, 0, 0);
    FinishTerrains(scene);
    // The built terrain of (10, 10) draws material 7, whose texture is still loading.
    static const TextureSlotMap slots {{7, TextureSlotEntry {}}};
    MapSquare* square = MapSquare::FromCell(scene, 10, 10);
    square->terrain->levelMeshes.push_back(std::make_unique<TerrainMesh>());
    // The mesh keeps a plain pointer, so the map is static: the square lives on until TearDown,
    // after this function has returned.
    square->terrain->levelMeshes.back()->textureSlotMap = &slots;
    square->terrain->placeholder = 1;
    // One waiting square keeps the answer below 100, while (9, 9) with its plain terrain is Ready.
    EXPECT_EQ(scene.UpdateMapSquares(2, position, 0, 0), 88);
    EXPECT_EQ(scene.GetMapSquareCell(10, 10).status, ArchiveStatus::Pending);
    EXPECT_EQ(square->terrain->placeholder, 1);
    EXPECT_EQ(scene.GetMapSquareCell(9, 9).status, ArchiveStatus::Ready);

    // A placeholder square is finished with its terrain whatever its textures, and shows as one.
    square->noMapData = 1;
    // Texture 7 is still pending here, so it is noMapData that lets the square finish.
    EXPECT_EQ(scene.UpdateMapSquares(3, position, 0, 0), 100);
    EXPECT_EQ(square->terrain->placeholder, 1);
    EXPECT_TRUE(square->zones.empty());

    square->noMapData = 0;
    textures.pending.clear();
    EXPECT_EQ(scene.UpdateMapSquares(4, position, 0, 0), 100);
    EXPECT_EQ(square->terrain->placeholder, 0);
}

TEST(EnvironmentPiecePool, The129thLivePieceComesFromTheHeap)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    const int32_t before = EnvironmentPiece::PooledCount();
    std::vector<SharedPtr<EnvironmentPiece>> pieces;
    // Fills what is left of the pool and adds one: with before at 0 that is 129 pieces, of which
    // 128 are pooled.
    for (int32_t i = 0; i < EnvironmentPiece::kPoolCapacity + 1 - before; ++i) {
        pieces.push_back(MakeEnvironmentPiece(AllocateSceneNode(0), SceneRef {}));
        ASSERT_TRUE(pieces.back());
    }
    EXPECT_EQ(EnvironmentPiece::kPoolCapacity, 128);
    EXPECT_EQ(EnvironmentPiece::PooledCount(), 128) << "the last one lives on the heap";
    // Clearing comes before the pools are released, since the pieces hold scene nodes taken from
    // them.
    pieces.clear();
    EXPECT_EQ(EnvironmentPiece::PooledCount(), before) << "every slot is given back";
    SceneNodePools::Release();
}

TEST(EnvironmentPiecePulse, ThePhaseRisesAndFallsOverTwoPeriods)
{
    // Period 100 ticks with a texture: ticks 1..4 give 0.5, 1.0, 0.5, 0.
    EnvironmentPiece piece(nullptr, SceneRef {});
    EXPECT_FALSE(piece.IsVisibleOnLevel());
    piece.overlay = MakeHeapShared<EnvironmentOverlay>();
    piece.overlay->period = 100;
    piece.overlay->textured = true;
    // The rise and the fall take two ticks each, so tick 4 is back at 0 and a cycle is complete.
    const std::pair<int32_t, float> ticks[] = {{1, 0.5f}, {2, 1.0f}, {3, 0.5f}, {4, 0.0f}};
    for (const auto& [tick, phase] : ticks) {
        piece.Update(nullptr, tick, Matrix44 {});
        EXPECT_FLOAT_EQ(piece.overlay->phase, phase) << tick;
        EXPECT_EQ(piece.overlay->time, float(tick));
    }
    EXPECT_TRUE(piece.IsVisibleOnLevel());
}

// Answers by definition id: Pending, NotFound, or Ready with that id's model.
class SlotModels final : public RenderModelSlotSource {
public:
    ArchiveStatus RequestModel(int32_t id, AssetHandle& handle) override
    {
        // Logged before the lookup, so calls that fail are listed as well. A model wins over a
        // pending mark, and the handle is touched only on Ready.
        asked.push_back(id);
        auto found = models.find(id);
        if (found == models.end())
            return pending.count(id) != 0 ? ArchiveStatus::Pending : ArchiveStatus::NotFound;
        handle.Assign(found->second);
        return ArchiveStatus::Ready;
    }
    std::map<int32_t, SharedPtr<Model>> models;
    std::set<int32_t> pending;
    std::vector<int32_t> asked;
};

TEST(RenderModelSlotsTest, ASlotTakesItsModelOnceBuiltWithEveryTexture)
{
    PendingTextures textures;
    textures.pending.insert(900);
    // Makes a model with one part whose texture set asks the shared pending list, so that changing
    // that list later changes whether this model counts as loaded.
    auto withTexture = [&](int32_t textureId) {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        auto set = MakeHeapShared<PartTextureSet>();
        set->source = &textures;
        PartTextureEntry entry;
        entry.textureIds[0] = textureId;
        set->materials.PushBack(entry);
        model->partResources.PushBack(set);
        return model;
    };
    SlotModels source;
    source.models[1] = withTexture(100);
    source.models[2] = withTexture(900);
    source.pending.insert(3);

    RenderModelSlots slots;
    slots.source = &source;
    // One slot for each outcome: unused, ready, built with texture 900 loading, pending, and not
    // found.
    slots.slots = {{-1, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
    slots.FinishPending();
    EXPECT_EQ(source.asked, (std::vector<int32_t> {1, 2, 3, 4})) << "an unused slot is never asked";
    EXPECT_EQ(slots.slots[1].model.Get(), source.models[1].Get());
    EXPECT_FALSE(slots.slots[2].model) << "built, textures still loading";
    EXPECT_FALSE(slots.slots[3].model);
    EXPECT_FALSE(slots.slots[4].model);

    // The texture arrives: the next pass fills slot 2 and asks nothing of slot 1 again.
    textures.pending.clear();
    source.asked.clear();
    slots.FinishPending();
    // A slot stays open until it has a model: 3 and also 4, which was not found, are asked again
    // on this pass.
    EXPECT_EQ(source.asked, (std::vector<int32_t> {2, 3, 4}));
    EXPECT_EQ(slots.slots[2].model.Get(), source.models[2].Get());
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST_F(MapSquareContentsTest, TheTickFillsTheRendererModelSlotsAndPassesOnTheLightAnimationSwitch)
{
    Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
    SlotModels source;
    source.models[12] = MakeHeapShared<Model>();
    RenderModelSlots slots;
    slots.source = &source;
    slots.slots = {{12, {}}};
    scene.modelSlots = &slots;
    // The scene's switch is copied to a static shared by the lights, so the second half sets it
    // back to 0 and leaves it off for later tests.
    scene.lightAnimationFrozen = 1;
    scene.Update(1);
    EXPECT_EQ(slots.slots[0].model.Get(), source.models[12].Get()) << "a scene without a focus still fills them";
    EXPECT_TRUE(PointLightEntity::g_waveformsFrozen);
    scene.lightAnimationFrozen = 0;
    scene.Update(2);
    EXPECT_FALSE(PointLightEntity::g_waveformsFrozen);
    // Two updates, one request: the slot was filled by the first.
    EXPECT_EQ(source.asked, (std::vector<int32_t> {12}));
}

} // namespace
} // namespace hvn
