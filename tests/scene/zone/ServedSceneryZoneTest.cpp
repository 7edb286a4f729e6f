// Placements served by tools/archive_server.py from the tree tools/world/square_contents.py
// writes, decoded by the square's scenery build, sorted into the square's 4 x 4 scenery zones and
// streamed in: every placement becomes one object that settles on the ground of its footprint.
#include "SceneryZoneFixture.h"

#include "scene/square/SquareContentsHarness.h"
#include "scene/zone/PlacementOrientation.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace hvn {
namespace {

// Four zones of 16 tiles span the 64 tiles of a square side, the same 64 the tile check in the
// first test multiplies by. Changing one means changing the other and the 4 x 4 loops.
constexpr int32_t kZoneTiles = 16;
// One height for the whole square, so the expected height of an object doesn't depend on where its
// footprint lies.
constexpr int32_t kGroundHeight = 40;

// Keeps what both tests build beyond the base fixture's scene manager, so it can be taken down in
// a fixed order after the test body has ended, including when an ASSERT ends it early.
class ServedSceneryZoneTest : public GroundSceneFixture {
protected:
    // Goes from users to owners: the square's grid of raw zone pointers is emptied first, then the
    // zones go, then the queue and the scene reference, and the base fixture comes last.
    void TearDown() override
    {
        // Null when the test stopped before building its square, and throughout the second test,
        // which keeps its squares in a local list.
        if (square != nullptr)
            square->zones.clear();
        // Disposing is a separate pass before the vector is cleared, so every zone still exists
        // while any one of them is being disposed.
        for (auto& zone : zones)
            zone->Dispose();
        zones.clear();
        queue.reset();
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }

    SceneRef scene;
    // Not owned; points at the square FlatGroundSquare returned.
    MapSquare* square { nullptr };
    std::unique_ptr<AssetRequestQueue> queue;
    // Owns the zones. The square grids and the scene nodes hold raw pointers to them, which stay
    // valid as the vector grows because only the unique_ptrs move.
    std::vector<std::unique_ptr<SceneryZone>> zones;
};

TEST_F(ServedSceneryZoneTest, ServedPlacementsSettleOnTheGroundOfTheirFootprint)
{
    const std::string dir = KILN_SQUARE_CONTENTS;
    Json::Value doc;
    ASSERT_TRUE(kiln_test::LoadJson(dir + "/square-contents.json", doc));
    kiln_test::MemoryDefinitions definitions;
    FakeSceneryModels models;
    // JSON object keys are strings, hence the stoi. The decoder's definitions and the fake models
    // are filled from the same entries, so the footprint used for decoding and the one used for
    // placing agree.
    for (const std::string& id : doc["definitions"].getMemberNames()) {
        const Json::Value& d = doc["definitions"][id];
        definitions.Add(std::stoi(id), d["sx"].asInt(), d["sz"].asInt(), int16_t(d["decoration"].asInt()));
        models.definitions[std::stoi(id)] = definitions.definitions[std::stoi(id)];
    }
    kiln_test::MemoryTileFlags tiles;

    // The process id keeps test processes running at the same time out of each other's cache
    // directory.
    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-served-zones-" + std::to_string(getpid());
    // The error_code overload keeps a failed removal from throwing. The create_directories call
    // below does throw, so a cache directory that can't be made stops the test there.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    // Declared outside the block so the decoded placements outlive the server and the archive
    // store.
    SceneryList scenery;
    {
        // The harness needs the server's port, so the server comes first. Leaving the block
        // destroys them in reverse, and both are gone before the home directory is removed.
        kiln_test::StandIn server;
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", dir + "/squares", "--lifetime", "120"}));
        test::ArchiveTreeHarness h(home, server.Port(), dir + "/key.txt", "squares", {SquareFileSource::kMapArchive});
        ASSERT_TRUE(h.store);
        ArchiveSquareFiles files(*h.store, *h.handles.Find(SquareFileSource::kMapArchive));
        // Build's result is the condition being waited on. The context is made afresh at each
        // evaluation, so only the list, the files and the definitions carry over between attempts.
        ASSERT_TRUE(h.TickUntil([&] {
            SceneryBuildContext context;
            // Must match the square 3, 4 given to FlatGroundSquare, to the zones and to the tile
            // check at the end.
            context.squareX = 3;
            context.squareZ = 4;
            return SceneryPlacement::Build(context, scenery, files, definitions, tiles);
        }));
    }
    std::filesystem::remove_all(home, ignored);
    ASSERT_EQ(scenery.size(), doc["plain"]["records"].size());

    manager.ResetScenes();
    scene = manager.CreateScene({}, 2, 3, 4, 5);
    ASSERT_TRUE(scene);
    scene->nearZonesSettled = 1;
    square = &FlatGroundSquare(scene, 3, 4, kGroundHeight);
    scene->Root()->AddChild(*square->Node());
    queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
    ASSERT_TRUE(queue);

    // The square's zone grid: rows by tile x, columns by tile z.
    square->zones.assign(4, std::vector<SceneEntity*>(4, nullptr));
    // Counts placements over all zones. One claimed by two zones pushes the sum above the list
    // size, and one claimed by none leaves it short.
    size_t sorted = 0;
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            SceneNode* node = Node();
            const int32_t x0 = row * kZoneTiles;
            const int32_t z0 = column * kZoneTiles;
            // Each zone is handed the square's whole list and picks out its own part by tile
            // bounds, which are inclusive. Row 1, column 2 gives x0 = 16 and z0 = 32, so the zone
            // covers tiles 16 to 31 by 32 to 47.
            zones.push_back(std::make_unique<SceneryZone>(nullptr, nullptr, node, scene, 3, 4, x0, z0,
                                                          x0 + kZoneTiles - 1, z0 + kZoneTiles - 1, scenery));
            SceneryZone& zone = *zones.back();
            node->owner = &zone;
            // A tile is 512 units, so a zone starting at tile 16 sits at 8192. Objects are
            // children of this node, which is why their positions are checked below against
            // zone-local tiles.
            node->SetLocalPosition(Vector3f {float(x0 * 512), 0.0f, float(z0 * 512)});
            square->Node()->AddChild(*node);
            zone.targetDetailBand = 0;
            square->zones[size_t(row)][size_t(column)] = &zone;
            // A zone keeps its placements in two places, the individual ones and those grouped by
            // band, and the sum needs both.
            sorted += zone.individualPlacements.size();
            for (const ZoneBand& band : zone.bands)
                sorted += band.placements.size();
        }
    }
    EXPECT_EQ(sorted, scenery.size()) << "every placement belongs to exactly one zone";
    square->zoneWindow = {0, 0, 4, 4};
    // The second flag starts at 0 and is expected to be 1 after streaming, so the check below
    // can't pass on the initial value.
    square->nearZoneFlags = {1, 0};

    bool settledPass = false;
    // Streaming takes several passes: requests made while placing are served by the queue update
    // at the end of the pass and seen by the next one. The limit of 20 turns a square that never
    // settles into a failure instead of a hang.
    for (int32_t pass = 1; pass <= 20 && !settledPass; ++pass) {
        // Starts at 1 and is cleared by placing that is not finished, so it has to be reset for
        // each pass.
        uint8_t settled = 1;
        scene->changedAreas.Clear();
        square->PlaceScenery(settled, models, queue.get(), pass, false, false);
        settledPass = settled != 0;
        queue->Update();
    }
    ASSERT_TRUE(settledPass);
    EXPECT_EQ(square->nearZoneFlags[1], 1);

    size_t objects = 0;
    for (const auto& zone : zones) {
        EXPECT_EQ(zone->detailBand, 0);
        for (const SharedPtr<PlacedObject>& object : zone->bandObjects) {
            ++objects;
            ASSERT_TRUE(object->IsSettled());
            EXPECT_EQ(object->groundHeight, kGroundHeight);
            const PlacedObject::Values& values = object->PlacementValues();
            const SceneryDefinition& definition = *object->BaseDefinition();
            int32_t width = definition.sizeX * 512;
            int32_t depth = definition.sizeY * 512;
            // An odd rotation is a quarter turn, which exchanges the sides: a 2 x 1 footprint of
            // 1024 by 512 units becomes 512 by 1024.
            if ((values.placement.rotation & 1) != 0)
                std::swap(width, depth);
            const SceneNode& node = *object->Node();
            ASSERT_EQ(node.parent, zone->Node());
            const PlacementOrientation turn =
                ComputePlacementOrientation(values.placement.shape, values.placement.rotation, -1, false,
                                            values.placement.scale);
            // Only untransformed placements: their offset is the orientation's alone.
            if (values.placement.orientation == Quaternion {} && values.placement.translation == Vector3f {}) {
                const std::string where = std::to_string(values.tileX) + "," + std::to_string(values.tileZ);
                // The object sits at the centre of its turned footprint plus the orientation's
                // offset. With local tile 5, a width of 1024 and no offset, x is 2560 + 512 =
                // 3072.
                EXPECT_FLOAT_EQ(node.localPosition.x, float(values.localTileX * 512 + width / 2 + turn.offsetX))
                    << where;
                EXPECT_FLOAT_EQ(node.localPosition.y, float(kGroundHeight)) << where;
                EXPECT_FLOAT_EQ(node.localPosition.z, float(values.localTileZ * 512 + depth / 2 + turn.offsetZ))
                    << where;
                // Ties local tiles to scene tiles. Square 3 starts at tile 192, so local tile 5 in
                // the zone starting at 16 is scene tile 213, and both sides give 21.
                EXPECT_EQ(zone->tileX0 + values.localTileX, values.tileX - 3 * 64) << where;
            }
        }
    }
    EXPECT_EQ(objects, scenery.size());
}

// The test world's map tree (tools/world_content.py map) serves placement files beside the
// environments: each square's placements decode to the builder's records, the zones give them
// the builder's bands, and streaming the bands settles every object on the ground.
TEST_F(ServedSceneryZoneTest, MapPlacementsTakeTheirBandsAndSettle)
{
    const std::string root = KILN_SQUARE_MAP;
    Json::Value doc;
    ASSERT_TRUE(kiln_test::LoadJson(root + "/square-map.json", doc));
    // A fixed count, so an empty document can't let the loops below pass without checking
    // anything.
    ASSERT_EQ(doc["placements"].size(), 3u);
    kiln_test::MemoryDefinitions definitions;
    FakeSceneryModels models;
    for (const std::string& id : doc["placement_sizes"].getMemberNames()) {
        const Json::Value& size = doc["placement_sizes"][id];
        definitions.Add(std::stoi(id), size[0].asInt(), size[1].asInt(), 0);
        models.definitions[std::stoi(id)] = definitions.definitions[std::stoi(id)];
    }
    kiln_test::MemoryTileFlags tiles;

    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-map-zones-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    // Sized up front, one list per square, in the order of the document's placements; the later
    // loops pair the two by index.
    std::vector<SceneryList> decoded(doc["placements"].size());
    {
        kiln_test::StandIn server;
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", root + "/world", "--lifetime", "120"}));
        test::ArchiveTreeHarness h(home, server.Port(), root + "/key.txt", "square map",
                                   {SquareFileSource::kMapArchive});
        ASSERT_TRUE(h.store);
        ArchiveSquareFiles files(*h.store, *h.handles.Find(SquareFileSource::kMapArchive));
        for (Json::ArrayIndex i = 0; i < doc["placements"].size(); ++i) {
            ASSERT_TRUE(h.TickUntil([&] {
                SceneryBuildContext context;
                context.squareX = doc["placements"][i]["x"].asInt();
                context.squareZ = doc["placements"][i]["z"].asInt();
                return SceneryPlacement::Build(context, decoded[i], files, definitions, tiles);
            }));
        }
    }
    std::filesystem::remove_all(home, ignored);

    manager.ResetScenes();
    scene = manager.CreateScene({}, 0, 0, 4, 2);
    ASSERT_TRUE(scene);
    scene->nearZonesSettled = 1;
    queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
    ASSERT_TRUE(queue);
    std::vector<MapSquare*> built;
    for (Json::ArrayIndex i = 0; i < doc["placements"].size(); ++i) {
        const Json::Value& want = doc["placements"][i]["records"];
        const SceneryList& list = decoded[i];
        ASSERT_EQ(list.size(), want.size()) << i;
        const int32_t x = doc["placements"][i]["x"].asInt();
        const int32_t z = doc["placements"][i]["z"].asInt();
        MapSquare& mapSquare = FlatGroundSquare(scene, x, z, kGroundHeight);
        scene->Root()->AddChild(*mapSquare.Node());
        built.push_back(&mapSquare);
        mapSquare.zones.assign(4, std::vector<SceneEntity*>(4, nullptr));
        for (int32_t row = 0; row < 4; ++row) {
            for (int32_t column = 0; column < 4; ++column) {
                SceneNode* node = Node();
                const int32_t x0 = row * kZoneTiles;
                const int32_t z0 = column * kZoneTiles;
                // Zones of all the squares go into the one fixture vector, 16 per square, so the
                // final count and TearDown cover them together.
                zones.push_back(std::make_unique<SceneryZone>(nullptr, nullptr, node, scene, x, z, x0, z0,
                                                              x0 + kZoneTiles - 1, z0 + kZoneTiles - 1, list));
                node->owner = zones.back().get();
                mapSquare.Node()->AddChild(*node);
                zones.back()->targetDetailBand = 0;
                mapSquare.zones[size_t(row)][size_t(column)] = zones.back().get();
            }
        }
        mapSquare.zoneWindow = {0, 0, 4, 4};
        mapSquare.nearZoneFlags = {1, 0};
        // Records are compared by index, so the decoded order has to match the builder's as well
        // as the values. This runs after the zones were constructed from the list, because the
        // band is theirs to give.
        for (Json::ArrayIndex r = 0; r < want.size(); ++r) {
            EXPECT_EQ(list[r]->definitionId, want[r]["id"].asInt()) << i << " " << r;
            EXPECT_EQ(list[r]->tileX, want[r]["x"].asInt()) << i << " " << r;
            EXPECT_EQ(list[r]->shape, want[r]["shape"].asInt()) << i << " " << r;
            EXPECT_EQ(list[r]->state, want[r]["band"].asInt()) << i << " " << r << ": the zone's band";
        }
    }

    bool settledPass = false;
    for (int32_t pass = 1; pass <= 20 && !settledPass; ++pass) {
        // One flag is shared by all squares in a pass, so a single unfinished square is enough to
        // require another pass.
        uint8_t settled = 1;
        scene->changedAreas.Clear();
        for (MapSquare* mapSquare : built)
            mapSquare->PlaceScenery(settled, models, queue.get(), pass, false, false);
        settledPass = settled != 0;
        queue->Update();
    }
    ASSERT_TRUE(settledPass);
    size_t objects = 0;
    for (const auto& zone : zones) {
        for (const SharedPtr<PlacedObject>& object : zone->bandObjects) {
            ++objects;
            EXPECT_TRUE(object->IsSettled());
            EXPECT_EQ(object->groundHeight, kGroundHeight);
        }
    }
    size_t placements = 0;
    for (const SceneryList& list : decoded)
        placements += list.size();
    EXPECT_EQ(objects, placements);
    // TearDown only knows the fixture's own square, so these grids drop their raw zone pointers
    // here, while the zones are still alive.
    for (MapSquare* mapSquare : built)
        mapSquare->zones.clear();
}

} // namespace
} // namespace hvn
