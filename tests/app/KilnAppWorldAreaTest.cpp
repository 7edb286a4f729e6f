// A whole client against the archive stand-in serving the 5 x 5-square test world of
// tools/world_content.py: an area request at the world's centre tile makes the tick resolve the
// tile's coordinate map, create the scene and load the squares around the tile, with progress
// that never goes down, until 100; then every window cell is Ready with its square under the
// root, and the redirected square is assembled from the zones of its source square; the scenery
// the builder placed near the centre tile stands in the squares' zones, and the beacon whose form
// follows a client variable changes its variant and model when the server sets the variable;
// a focus walking toward the scenery and back streams its zones' bands in and out.

#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "core/HeapShared.h"
#include "core/WorldCoord.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "archive/ArchiveStore.h"
#include "definitions/ConfigDefinitions.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/TargetedInterfaceLinks.h"
#include "vars/ComponentIndex.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/VariableReader.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "scene/ItemStackEntity.h"
#include "scene/MapSquare.h"
#include "scene/PlacedObject.h"
#include "scene/TileEntityRegistry.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/SceneManager.h"
#include "scene/SceneMapSource.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneObjectState.h"
#include "scene/SceneryZone.h"
#include "scene/zone/FootprintGround.h"
#include "scene/zone/SceneryModelSource.h"
#include "scene/square/SceneryPlacement.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "world/WorldRenderHost.h"

#include "support/StandIn.h"

#include "AnimatedPartsSight.h"
#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

Json::Value ReadWorld()
{
    std::ifstream in(std::string(KILN_APP_WORLD_TREE) + "/world.json");
    Json::Value value;
    in >> value;
    return value;
}

// What one pass of the walk saw.
struct ZoneWalkPass {
    bool nearFlagAtStart { false };
    std::vector<Scene::ChangedArea> dirty;
};

// Whether every square of the window and every zone in it has reached its band.
bool WindowSettled(const Scene& scene)
{
    if (scene.window.empty())
        return false;
    for (const Scene::WindowEntry& entry : scene.window) {
        const MapSquareCell& cell = scene.GetMapSquareCell(entry.squareX, entry.squareZ);
        const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        if (cell.status != ArchiveStatus::Ready || square == nullptr || square->detailBand != square->targetDetailBand)
            return false;
        for (const std::vector<SceneEntity*>& row : square->zones)
            for (const SceneEntity* zone : row)
                if (zone != nullptr && zone->detailBand != zone->targetDetailBand)
                    return false;
    }
    return true;
}

class KilnAppWorldAreaTest : public kiln_test::AppServedTreeTest {
protected:
    KilnAppWorldAreaTest() : AppServedTreeTest("kiln-appworld") {}

    void GiveTreeKey() { AppServedTreeTest::GiveTreeKey(KILN_APP_WORLD_TREE); }

    // Ticks until the request is done or the time is up; the progress of every tick it was
    // active in.
    std::vector<int32_t> LoadArea(KilnApp& app, WorldAreaRequest& request, int seconds)
    {
        std::vector<int32_t> progress;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (request.IsActive() && std::chrono::steady_clock::now() < deadline) {
            // The tick that reaches 100 also lets go of the area.
            const bool resolved = bool(request.reference);
            app.Tick();
            if (resolved || request.reference)
                progress.push_back(request.progress);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return progress;
    }

    // The client started against the archive stand-in serving the world.
    void StartServedWorld(KilnApp& app)
    {
        GiveTreeKey();
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
        StartApp(app, server.Port());
        ASSERT_NE(app.SubsystemObjects().handlerContext, nullptr);
    }
    // The area request loads the squares around the world's centre tile: the scene it made, or
    // an empty reference (and a failure) when it did not finish.
    SceneRef LoadCentreArea(KilnApp& app, const Json::Value& world)
    {
        WorldAreaRequest& request = app.SubsystemObjects().handlerContext->world.areaRequest;
        request.level = 0;
        request.x = world["centreTile"][0].asInt();
        request.y = world["centreTile"][1].asInt();
        request.enable = true;
        (void)LoadArea(app, request, 120);
        EXPECT_FALSE(request.IsActive()) << "the area did not load";
        return request.IsActive() ? SceneRef() : app.GetSceneManager()->GetCurrentScene();
    }
    // The walk's distance bands: 4,000 units each, the draw distance the last of them.
    static void UseWalkDistances(Scene& scene)
    {
        scene.drawDistances = {4000, 8000, 12000, 16000, 20000};
        scene.drawDistanceIndex = Scene::kDrawDistanceCount - 1;
        scene.detailMode = Scene::kDetailByDistance;
    }

    // One step of a focus walk: map-square updates at `focus` until the window and its zones
    // have settled, the application ticking between them (its queue runs the band and ground-fit
    // jobs). The dirty regions are taken after each update, as the world's tick does.
    std::vector<ZoneWalkPass> WalkTo(KilnApp& app, Scene& scene, const Vector3f& focus, int32_t& tick,
                                     const std::function<void(size_t)>& afterPass = {})
    {
        std::vector<ZoneWalkPass> passes;
        // Bounded for a sanitizer build on two busy cores, where a walk takes more than a minute.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        bool settled = false;
        while (!settled && std::chrono::steady_clock::now() < deadline) {
            ZoneWalkPass pass;
            pass.nearFlagAtStart = scene.nearZonesSettled != 0;
            (void)scene.UpdateMapSquares(++tick, focus, Scene::kLoadSceneryZones, 0);
            pass.dirty.assign(scene.changedAreas.begin(), scene.changedAreas.end());
            scene.changedAreas.Clear();
            passes.push_back(std::move(pass));
            if (afterPass)
                afterPass(passes.size() - 1);
            settled = WindowSettled(scene) && passes.back().dirty.empty();
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!settled) {
            std::string left;
            for (const Scene::WindowEntry& entry : scene.window) {
                const MapSquareCell& cell = scene.GetMapSquareCell(entry.squareX, entry.squareZ);
                const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
                left += " square " + std::to_string(entry.squareX) + "," + std::to_string(entry.squareZ) + " status "
                    + std::to_string(int(cell.status));
                if (square == nullptr)
                    continue;
                left += " band " + std::to_string(square->detailBand) + "/" + std::to_string(square->targetDetailBand);
                for (size_t row = 0; row < square->zones.size(); ++row)
                    for (size_t column = 0; column < square->zones[row].size(); ++column)
                        if (const SceneEntity* zone = square->zones[row][column];
                            zone != nullptr && zone->detailBand != zone->targetDetailBand)
                            left += " zone " + std::to_string(row) + "," + std::to_string(column) + " "
                                + std::to_string(zone->detailBand) + "/" + std::to_string(zone->targetDetailBand);
            }
            ADD_FAILURE() << "the window did not settle after " << passes.size() << " passes (window of "
                          << scene.window.size() << ", current scene "
                          << (app.GetSceneManager()->GetCurrentScene().Get() == &scene ? "this" : "another")
                          << "):" << left;
        }
        return passes;
    }

    // Walks a focus toward the scenery of the centre square and out again (see the tests).
    void WalkTowardTheScenery(KilnApp& app, Scene& scene, const Json::Value& world, bool keep);

    // Puts the client in game over a game connection to tools/game_server.py playing `steps`
    // (JSON): in game the world's tick updates the scene's entities, and the server's messages
    // reach the handlers through the connection.
    void EnterGame(KilnApp& app, const std::string& steps)
    {
        const std::filesystem::path script = home / "game-script.json";
        std::ofstream(script) << "{\"seed\": null, \"steps\": " << steps << "}";
        ConnectGameServer(app, script);
        if (HasFatalFailure())
            return;
        app.SubsystemObjects().playerRecords->player = std::make_unique<LocalPlayerInfo>();
        app.SetMode(AppMode::Game);
    }
};

void ExpectLoadedWindow(const Scene& scene, const Json::Value& world)
{
    ASSERT_FALSE(scene.window.empty());
    for (const Scene::WindowEntry& entry : scene.window) {
        SCOPED_TRACE(testing::Message() << "square " << entry.squareX << "," << entry.squareZ);
        const MapSquareCell& cell = scene.GetMapSquareCell(entry.squareX, entry.squareZ);
        EXPECT_EQ(cell.status, ArchiveStatus::Ready);
        const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(square->Node()->parent, scene.Root());
        EXPECT_EQ(square->detailBand, square->targetDetailBand);
        EXPECT_EQ(square->noMapData, 0) << "every square of the world has usable data";
        ASSERT_TRUE(square->terrain);
        EXPECT_EQ(square->terrain->detailBand, square->terrain->targetDetailBand);
        // The world's scenery raises no tile: every object height offset stays 0.
        for (int32_t level = 0; level < 4; ++level)
            for (int32_t tile = 0; tile < 64 * 64; tile += 97)
                EXPECT_EQ(square->terrain->GetTileOffset(level, tile / 64, tile % 64, 2), 0);
    }
    const int32_t rx = world["redirected"][0].asInt();
    const int32_t rz = world["redirected"][1].asInt();
    const MapSquare* redirected = MapSquare::FromCell(scene, rx, rz);
    ASSERT_NE(redirected, nullptr);
    ASSERT_TRUE(redirected->zoneMap) << "the redirected square is assembled zone by zone";
    const Json::Value& sources = world["redirectedSourceMap"]["sources"];
    ASSERT_EQ(redirected->zoneMap->sourceSquares.size(), sources.size());
    for (Json::ArrayIndex i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(redirected->zoneMap->sourceSquares[i].x, sources[i][0].asInt());
        EXPECT_EQ(redirected->zoneMap->sourceSquares[i].z, sources[i][1].asInt());
    }
    for (const Json::Value& cell : world["redirectedSourceMap"]["cells"]) {
        const ZoneSourceMap::ZoneSource& got = redirected->zoneMap->At(cell[0].asInt(), cell[1].asInt(), cell[2].asInt());
        EXPECT_EQ(got.level, cell[3].asInt());
        EXPECT_EQ(got.zoneX, cell[4].asInt());
        EXPECT_EQ(got.zoneZ, cell[5].asInt());
    }
    // The plain squares take their own files.
    const MapSquare* centre = MapSquare::FromCell(scene, world["centreTile"][0].asInt() / 64,
                                                  world["centreTile"][1].asInt() / 64);
    ASSERT_NE(centre, nullptr);
    EXPECT_FALSE(centre->zoneMap);
}

// A placed object as the scene holds it: object id, level, absolute tile x and z, shape, rotation.
using WorldAreaPlacement = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;

// What the builder placed, from world.json, in absolute tiles.
std::vector<WorldAreaPlacement> BuilderPlacements(const Json::Value& world)
{
    const int32_t squareX = world["scenery"]["square"][0].asInt();
    const int32_t squareZ = world["scenery"]["square"][1].asInt();
    std::vector<WorldAreaPlacement> out;
    for (const Json::Value& r : world["scenery"]["placements"])
        out.emplace_back(r["id"].asInt(), r["level"].asInt(), squareX * 64 + r["x"].asInt(),
                         squareZ * 64 + r["z"].asInt(), r["shape"].asInt(), r["rotation"].asInt());
    std::sort(out.begin(), out.end());
    return out;
}

struct WorldAreaScenery {
    std::vector<WorldAreaPlacement> placed;
    size_t zones { 0 };
    size_t unsettledZones { 0 };
    size_t groups { 0 };
    size_t groupsWithoutModel { 0 };
    size_t objectsWithoutModel { 0 };
    // The band each placement was sorted into, by (object id, square-local tile x, tile z).
    std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> bands;
};

// Every placed object in the zones of the window's squares: band group items (what the band
// jobs built) and stand-alone objects.
WorldAreaScenery CollectScenery(const Scene& scene)
{
    WorldAreaScenery out;
    for (const Scene::WindowEntry& entry : scene.window) {
        const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        if (square == nullptr)
            continue;
        for (const std::vector<SceneEntity*>& row : square->zones) {
            for (SceneEntity* entity : row) {
                if (entity == nullptr || entity->Kind() != int32_t(EntityKind::SceneryZone))
                    continue;
                const auto& zone = static_cast<const SceneryZone&>(*entity);
                ++out.zones;
                if (zone.detailBand != zone.targetDetailBand)
                    ++out.unsettledZones;
                for (size_t bandIndex = 0; bandIndex < zone.bands.size(); ++bandIndex) {
                    const ZoneBand& band = zone.bands[bandIndex];
                    for (const SceneryPlacementEntry& listed : band.placements) {
                        if (listed.placement)
                            out.bands[{listed.placement->definitionId, listed.placement->tileX,
                                       listed.placement->tileZ}] = int32_t(bandIndex);
                    }
                    for (const SharedPtr<ObjectGroupEntity>& group : band.groups) {
                        if (!group)
                            continue;
                        ++out.groups;
                        if (!group->GetModel() || group->GetModel()->meshParts.Size() == 0)
                            ++out.groupsWithoutModel;
                        for (const GroupItem& item : group->items)
                            out.placed.emplace_back(item.definition ? item.definition->Id() : -1, item.level,
                                                    item.tileX, item.tileZ, item.shape, item.rotation);
                    }
                }
                for (const SceneryZone::ObjectList* list :
                     {&zone.bandObjects, &zone.individualObjects, &zone.changedObjects}) {
                    for (const SharedPtr<PlacedObject>& object : *list) {
                        if (!object)
                            continue;
                        if (!object->mainModel.GetModel())
                            ++out.objectsWithoutModel;
                        const PlacedObject::Values& values = object->PlacementValues();
                        out.placed.emplace_back(object->GetDefinitionId(), object->Level(), values.tileX, values.tileZ,
                                                object->GetShape(), object->GetRotation());
                    }
                }
            }
        }
    }
    std::sort(out.placed.begin(), out.placed.end());
    return out;
}

// The placed object of a definition id in the zones of the window's squares (stand-alone, built
// alone by a band job, or changed); null for none.
PlacedObject* FindWorldAreaObject(const Scene& scene, int32_t objectId)
{
    for (const Scene::WindowEntry& entry : scene.window) {
        const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        if (square == nullptr)
            continue;
        for (const std::vector<SceneEntity*>& row : square->zones) {
            for (SceneEntity* entity : row) {
                if (entity == nullptr || entity->Kind() != int32_t(EntityKind::SceneryZone))
                    continue;
                const auto& zone = static_cast<const SceneryZone&>(*entity);
                for (const SceneryZone::ObjectList* list :
                     {&zone.bandObjects, &zone.individualObjects, &zone.changedObjects})
                    for (const SharedPtr<PlacedObject>& object : *list)
                        if (object && object->GetDefinitionId() == objectId)
                            return object.Get();
            }
        }
    }
    return nullptr;
}

// One scenery pass of every square of the window, as the squares' build step runs it. Once the
// area is loaded nothing in the client runs the squares' steps again until the window follows a
// camera, so a test that changes what is shown drives the passes itself.
void RunWorldAreaSceneryPass(Scene& scene, int32_t tick)
{
    SceneryModelSource* models = scene.squareServices.sceneryModels;
    if (models == nullptr)
        return;
    for (const Scene::WindowEntry& entry : scene.window) {
        MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        if (square == nullptr || square->zones.empty())
            continue;
        uint8_t placed = 1;
        square->PlaceScenery(placed, *models, scene.AssetRequests(), tick, false, true);
    }
}


// A zone of the test world's centre square, by its 16-tile row (tile x) and column (tile z).
const SceneryZone* CentreSquareZone(const Scene& scene, const Json::Value& world, int32_t row, int32_t column)
{
    const MapSquare* square =
        MapSquare::FromCell(scene, world["scenery"]["square"][0].asInt(), world["scenery"]["square"][1].asInt());
    if (square == nullptr || size_t(row) >= square->zones.size() || size_t(column) >= square->zones[size_t(row)].size())
        return nullptr;
    const SceneEntity* entity = square->zones[size_t(row)][size_t(column)];
    if (entity == nullptr || entity->Kind() != int32_t(EntityKind::SceneryZone))
        return nullptr;
    return static_cast<const SceneryZone*>(entity);
}

// The object ids a zone shows, sorted: its band groups' items and its objects (with or without
// the ones standing alone).
std::vector<int32_t> ZoneObjectIds(const SceneryZone& zone, bool alone = true)
{
    std::vector<int32_t> ids;
    for (const ZoneBand& band : zone.bands)
        for (const SharedPtr<ObjectGroupEntity>& group : band.groups)
            if (group)
                for (const GroupItem& item : group->items)
                    ids.push_back(item.definition ? item.definition->Id() : -1);
    for (const SceneryZone::ObjectList* list : {&zone.bandObjects, &zone.individualObjects, &zone.changedObjects})
        if (alone || list == &zone.bandObjects)
            for (const SharedPtr<PlacedObject>& object : *list)
                if (object)
                    ids.push_back(object->GetDefinitionId());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST_F(KilnAppWorldAreaTest, AnAreaRequestAtTheCentreTileLoadsTheWindowTo100)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.SubsystemObjects().handlerContext, nullptr);
    const Json::Value world = ReadWorld();

    WorldAreaRequest& request = app.SubsystemObjects().handlerContext->world.areaRequest;
    request.level = 0;
    request.x = world["centreTile"][0].asInt();
    request.y = world["centreTile"][1].asInt();
    request.enable = true;
    const std::vector<int32_t> progress = LoadArea(app, request, 120);
    ASSERT_FALSE(request.IsActive()) << "the load did not finish; last progress "
                                     << (progress.empty() ? -1 : progress.back());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]) << "tick " << i;
    EXPECT_EQ(request.level, -1);
    EXPECT_FALSE(request.reference);

    const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
    ASSERT_TRUE(scene);
    ExpectLoadedWindow(*scene, world);
    app.Shutdown();
}

TEST_F(KilnAppWorldAreaTest, AThrottledServerGivesIntermediateProgressThatNeverFalls)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py",
                             {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs", "--rate", "200000"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.SubsystemObjects().handlerContext, nullptr);
    const Json::Value world = ReadWorld();
    WorldAreaRequest& request = app.SubsystemObjects().handlerContext->world.areaRequest;
    request.level = 0;
    request.x = world["centreTile"][0].asInt();
    request.y = world["centreTile"][1].asInt();
    request.enable = true;
    const std::vector<int32_t> progress = LoadArea(app, request, 240);
    ASSERT_FALSE(request.IsActive());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    bool intermediate = false;
    for (size_t i = 0; i < progress.size(); ++i) {
        intermediate = intermediate || (progress[i] > 0 && progress[i] < 100);
        if (i > 0) {
            EXPECT_LE(progress[i - 1], progress[i]) << "tick " << i;
        }
    }
    EXPECT_TRUE(intermediate) << "a throttled load passes through values between 0 and 100";
    app.Shutdown();
}

TEST_F(KilnAppWorldAreaTest, ATileOutsideTheWorldClearsTheRequest)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.SubsystemObjects().handlerContext, nullptr);
    WorldAreaRequest& request = app.SubsystemObjects().handlerContext->world.areaRequest;
    // Square (2, 2) has an empty zone table: its zones name no coordinate map.
    request.level = 0;
    request.x = 2 * 64 + 5;
    request.y = 2 * 64 + 5;
    request.enable = true;
    (void)LoadArea(app, request, 60);
    EXPECT_FALSE(request.IsActive());
    EXPECT_EQ(request.level, -1);
    EXPECT_EQ(request.x, 0);
    EXPECT_FALSE(app.GetSceneManager()->GetCurrentScene()) << "no scene for an unknown area";
    app.Shutdown();
}

// The running client makes the scenery services: once the area around the centre tile has
// loaded, the zones of the served squares hold every object the builder placed, at its tile with
// its shape and rotation, built by the band jobs into groups that show the served models.
TEST_F(KilnAppWorldAreaTest, TheServedSquaresPlacedSceneryStandsInTheirZonesOnceTheAreaIsLoaded)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.SubsystemObjects().handlerContext, nullptr);
    const Json::Value world = ReadWorld();
    const std::vector<WorldAreaPlacement> expected = BuilderPlacements(world);
    ASSERT_FALSE(expected.empty()) << "the test world places scenery near the centre tile";

    WorldAreaRequest& request = app.SubsystemObjects().handlerContext->world.areaRequest;
    request.level = 0;
    request.x = world["centreTile"][0].asInt();
    request.y = world["centreTile"][1].asInt();
    request.enable = true;
    const std::vector<int32_t> progress = LoadArea(app, request, 120);
    ASSERT_FALSE(request.IsActive()) << "the load did not finish; last progress "
                                     << (progress.empty() ? -1 : progress.back());
    const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
    ASSERT_TRUE(scene);

    const WorldAreaScenery scenery = CollectScenery(*scene);
    EXPECT_GT(scenery.zones, 0u) << "the squares made their scenery zones";
    EXPECT_EQ(scenery.unsettledZones, 0u);
    EXPECT_EQ(scenery.placed, expected);
    EXPECT_GT(scenery.groups, 0u) << "band placements are built by band jobs into groups";
    EXPECT_EQ(scenery.groupsWithoutModel, 0u);
    EXPECT_EQ(scenery.objectsWithoutModel, 0u);
    // Near scenery (one-tile free-standing objects) in band 0, walls and larger objects in band 2;
    // an object with a transform table (band -1) stands on its own.
    for (const Json::Value& r : world["scenery"]["placements"]) {
        const std::tuple<int32_t, int32_t, int32_t> key {r["id"].asInt(), r["x"].asInt(), r["z"].asInt()};
        const auto found = scenery.bands.find(key);
        if (r["band"].asInt() == -1) {
            EXPECT_EQ(found, scenery.bands.end()) << "object " << r["id"] << " is in no band";
            continue;
        }
        ASSERT_NE(found, scenery.bands.end()) << "object " << r["id"] << " is in a band";
        EXPECT_EQ(found->second, r["band"].asInt()) << "object " << r["id"] << " at " << r["x"] << "," << r["z"];
    }

    // An interface the server attaches to a placed object finds it in its tile slot (whatever id
    // the link names), with the object's id as its trigger's argument; another level, or a tile
    // outside the scene, holds none. The test world's free-standing objects (shape 10) have an
    // entity of their own, alone or in their band's group; its wall (shape 0) is only a part of
    // its group's model, with nothing of its own to attach to.
    WorldTargetLookup* targets = app.SubsystemObjects().handlerContext->worldTargets;
    ASSERT_NE(targets, nullptr);
    size_t freeStanding = 0;
    for (const WorldAreaPlacement& placement : expected) {
        const auto [id, level, x, z, shape, rotation] = placement;
        ASSERT_TRUE(shape == 10 || shape == 0) << "object " << id;
        WorldTargetQuery query;
        query.kind = WorldTargetQuery::Kind::PlacedObject;
        query.id = -1;
        query.level = level;
        query.tileX = x;
        query.tileZ = z;
        query.shape = uint8_t(shape);
        query.rotation = uint8_t(rotation);
        int32_t argument = -99;
        if (shape == 0) {
            EXPECT_FALSE(targets->FindTarget(query, argument)) << "wall " << id << " at " << x << "," << z;
            continue;
        }
        ++freeStanding;
        EXPECT_TRUE(targets->FindTarget(query, argument)) << "object " << id << " at " << x << "," << z;
        EXPECT_EQ(argument, id) << "object " << id << " at " << x << "," << z;
        query.level = level + 1;
        EXPECT_FALSE(targets->FindTarget(query, argument)) << "object " << id << " on the level above";
    }
    EXPECT_GT(freeStanding, 0u);
    WorldTargetQuery empty;
    empty.kind = WorldTargetQuery::Kind::PlacedObject;
    empty.level = 0;
    empty.tileX = world["centreTile"][0].asInt() + 200;
    empty.tileZ = world["centreTile"][1].asInt();
    int32_t argument = 0;
    EXPECT_FALSE(targets->FindTarget(empty, argument)) << "a tile outside the scene";
    app.Shutdown();
}

// Scenery streams as the focus moves. Zones of 16 tiles, the scene's distance bands 4,000,
// 8,000, 12,000, 16,000 and 20,000 units, the draw distance the last of them. The focus walks
// along the row of tiles between zone columns 1 and 2 of the centre square (z tile 32), from the
// west toward zone rows 1 and 2 (tiles 16-31 and 32-47 along x) and back; d is its distance from
// row 1, row 2 being 8,192 units farther. In the centre square row 1 holds a crate and a wall
// (band 2) and a rock (band 0) with the beacon standing alone; row 2 a rock and the windmill
// (band 0) and a crate (band 2).
void KilnAppWorldAreaTest::WalkTowardTheScenery(KilnApp& app, Scene& scene, const Json::Value& world, bool keep)
{
    constexpr int32_t kZoneTiles = 16;
    constexpr float kTileUnits = 512.0f;
    const int32_t squareX = world["scenery"]["square"][0].asInt();
    const int32_t squareZ = world["scenery"]["square"][1].asInt();
    const float rowOneX = float(squareX * 64 + kZoneTiles) * kTileUnits;
    const float walkZ = float(squareZ * 64 + 2 * kZoneTiles) * kTileUnits;
    const uint8_t none = SceneEntity::kNoBand;

    struct Step {
        float d;
        // Bands of rows 1 and 2, dropping and keeping.
        std::array<uint8_t, 2> dropped;
        std::array<uint8_t, 2> kept;
        // Whether the centre square then has zones of band 0 (its row 0 is 8,192 units nearer
        // than row 1).
        bool near;
    };
    const std::vector<Step> walk = {
        {26000.0f, {none, none}, {0, 0}, false},
        {18000.0f, {4, none}, {4, 0}, false},
        {10000.0f, {2, 4}, {2, 4}, true},
        {2000.0f, {0, 2}, {0, 2}, true},
        {-6192.0f, {0, 0}, {0, 0}, true},
        {10000.0f, {2, 4}, {2, 4}, true},
    };

    // What a zone shows at a band: every placement of its tiles whose band is that band or a
    // coarser one, and the ones standing alone whenever it is in range; with the keep flag
    // nothing loaded at the start (band 0) goes.
    auto expectedIds = [&](int32_t row, int32_t column, uint8_t band) {
        std::vector<int32_t> ids;
        for (const Json::Value& r : world["scenery"]["placements"]) {
            if (r["x"].asInt() / kZoneTiles != row || r["z"].asInt() / kZoneTiles != column)
                continue;
            const int32_t placed = r["band"].asInt();
            if (keep || (band != none && (placed == -1 || placed >= band)))
                ids.push_back(r["id"].asInt());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    int32_t tick = 1000;
    for (size_t s = 0; s < walk.size(); ++s) {
        const Step& step = walk[s];
        SCOPED_TRACE(testing::Message() << "d " << step.d << (keep ? ", kept" : ", dropped"));
        const Vector3f focus {rowOneX - step.d, 0.0f, walkZ};
        std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> before;
        for (int32_t row : {1, 2}) {
            for (int32_t column : {1, 2}) {
                if (const SceneryZone* zone = CentreSquareZone(scene, world, row, column))
                    before[{row, column}] = ZoneObjectIds(*zone, false);
            }
        }

        // Far bands wait for the near zones: after a pass that left a zone of band 0 of the
        // window unsettled, no zone of the centre square with another target changes its band.
        std::map<std::pair<int32_t, int32_t>, uint8_t> bands;
        size_t heldBack = 0;
        bool nearPending = false;
        auto afterPass = [&](size_t pass) {
            for (int32_t row = 0; row < 4; ++row) {
                for (int32_t column = 0; column < 4; ++column) {
                    const SceneryZone* zone = CentreSquareZone(scene, world, row, column);
                    if (zone == nullptr)
                        continue;
                    const auto key = std::make_pair(row, column);
                    const auto last = bands.find(key);
                    if (pass > 0 && nearPending && zone->targetDetailBand != 0 && last != bands.end()) {
                        EXPECT_EQ(zone->detailBand, last->second)
                            << "zone " << row << "," << column << " changed band in pass " << pass
                            << " while a near zone was still streaming";
                        if (zone->detailBand != zone->targetDetailBand)
                            ++heldBack;
                    }
                    bands[key] = zone->detailBand;
                }
            }
            nearPending = false;
            for (const Scene::WindowEntry& entry : scene.window) {
                const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
                if (square == nullptr)
                    continue;
                for (const std::vector<SceneEntity*>& cells : square->zones)
                    for (const SceneEntity* zone : cells)
                        if (zone != nullptr && zone->targetDetailBand == 0 && zone->detailBand != 0)
                            nearPending = true;
            }
        };
        const std::vector<ZoneWalkPass> passes = WalkTo(app, scene, focus, tick, afterPass);
        if (HasFailure())
            return;
        if (s == 3 && !keep) {
            EXPECT_GT(heldBack, 0u) << "walking in, the band-2 crate of row 2 waits for the near zones";
        }

        const MapSquare* square = MapSquare::FromCell(scene, squareX, squareZ);
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(square->nearZoneFlags[0], step.near ? 1 : 0);
        EXPECT_EQ(square->nearZoneFlags[1], step.near ? 1 : 0) << "the square's near zones have settled";

        for (int32_t row : {1, 2}) {
            for (int32_t column : {1, 2}) {
                SCOPED_TRACE(testing::Message() << "zone " << row << "," << column);
                const SceneryZone* zone = CentreSquareZone(scene, world, row, column);
                ASSERT_NE(zone, nullptr);
                const uint8_t band = (keep ? step.kept : step.dropped)[size_t(row - 1)];
                EXPECT_EQ(zone->detailBand, band);
                const std::vector<int32_t> ids = ZoneObjectIds(*zone);
                EXPECT_EQ(ids, expectedIds(row, column, band));

                // A zone that gained band content has reported its tiles as changed (the objects
                // standing alone come without a report).
                const std::vector<int32_t>& had = before[{row, column}];
                const std::vector<int32_t> banded = ZoneObjectIds(*zone, false);
                const bool gained = std::any_of(banded.begin(), banded.end(), [&](int32_t id) {
                    return std::count(banded.begin(), banded.end(), id) > std::count(had.begin(), had.end(), id);
                });
                bool reported = false;
                for (const ZoneWalkPass& pass : passes)
                    for (const Scene::ChangedArea& area : pass.dirty)
                        reported = reported || (area.tileX == squareX * 64 + row * kZoneTiles &&
                                                area.tileZ == squareZ * 64 + column * kZoneTiles);
                if (gained) {
                    EXPECT_TRUE(reported) << "the zone's new objects changed no region";
                }

                // Objects of their own stand settled on the mean ground of the four tile corners
                // around their footprint's centre (extents swapped for odd turns), at their tiles;
                // the band jobs build theirs under the square, the zone its own under itself.
                for (const SceneryZone::ObjectList* list : {&zone->bandObjects, &zone->individualObjects}) {
                    for (const SharedPtr<PlacedObject>& object : *list) {
                        ASSERT_TRUE(object);
                        const int32_t id = object->GetDefinitionId();
                        EXPECT_TRUE(object->IsSettled()) << "object " << id;
                        const PlacedObject::Values& values = object->PlacementValues();
                        int32_t width = 1;
                        int32_t depth = 1;
                        for (const std::string& name : world["scenery"]["objects"].getMemberNames()) {
                            const Json::Value& o = world["scenery"]["objects"][name];
                            if (o["id"].asInt() == id) {
                                width = o["size"][0].asInt();
                                depth = o["size"][1].asInt();
                            }
                        }
                        if ((object->GetRotation() & 1) != 0)
                            std::swap(width, depth);
                        const double cx = values.tileX + width / 2.0;
                        const double cz = values.tileZ + depth / 2.0;
                        const SceneGroundSampler ground(scene);
                        int32_t sum = 0;
                        for (const auto& [x, z] : {std::pair {std::floor(cx), std::floor(cz)}, {std::ceil(cx), std::floor(cz)},
                                                   {std::ceil(cx), std::ceil(cz)}, {std::floor(cx), std::ceil(cz)}}) {
                            int32_t height = 0;
                            ASSERT_EQ(ground.Sample(height, 0, int32_t(x) * 512, int32_t(z) * 512, 0), ArchiveStatus::Ready);
                            sum += height;
                        }
                        EXPECT_EQ(object->groundHeight, sum / 4) << "object " << id;
                        const SceneNode* node = object->Node();
                        ASSERT_NE(node, nullptr);
                        ASSERT_TRUE(node->parent == zone->Node() || node->parent == square->Node()) << "object " << id;
                        const bool inZone = node->parent == zone->Node();
                        const int32_t x0 = inZone ? values.localTileX : values.tileX - squareX * 64;
                        const int32_t z0 = inZone ? values.localTileZ : values.tileZ - squareZ * 64;
                        EXPECT_FLOAT_EQ(node->localPosition.x, float(x0 * 512 + width * 256)) << "object " << id;
                        EXPECT_FLOAT_EQ(node->localPosition.z, float(z0 * 512 + depth * 256)) << "object " << id;
                    }
                }
            }
        }
        // Changed regions are whole zones.
        for (const ZoneWalkPass& pass : passes) {
            for (const Scene::ChangedArea& area : pass.dirty) {
                EXPECT_EQ(area.kind, 0);
                EXPECT_EQ(area.width, kZoneTiles - 1);
                EXPECT_EQ(area.depth, kZoneTiles - 1);
                EXPECT_EQ(area.tileX % kZoneTiles, 0);
                EXPECT_EQ(area.tileZ % kZoneTiles, 0);
            }
        }
    }
}

// The map-square update over the served squares with the real asset queue: walking in, the
// scenery zones of the centre square go through bands 6, 4, 2 and 0, each band's served objects
// coming in through band jobs once their band is reached, near zones before far ones; walking out
// to band 2 drops bands 1 and 0 again.
TEST_F(KilnAppWorldAreaTest, AFocusWalkingTowardTheServedSceneryStreamsItsBandsAndWalkingOutDropsTheNearOnes)
{
    KilnApp app;
    StartServedWorld(app);
    ASSERT_FALSE(HasFatalFailure());
    const Json::Value world = ReadWorld();
    const SceneRef scene = LoadCentreArea(app, world);
    ASSERT_TRUE(scene);
    ASSERT_NE(scene->Kind(), 6);
    ASSERT_NE(scene->Kind(), 7);
    UseWalkDistances(*scene);
    scene->forceUpdate = 1;
    WalkTowardTheScenery(app, *scene, world, false);
    app.Shutdown();
}

// A scene of kind 7 over the same map keeps what its zones loaded: walking out drops nothing,
// and zones out of range keep their band.
TEST_F(KilnAppWorldAreaTest, AKeepingSceneWalkedOutOfTheServedSceneryDropsNothing)
{
    KilnApp app;
    StartServedWorld(app);
    ASSERT_FALSE(HasFatalFailure());
    const Json::Value world = ReadWorld();
    const SceneRef loaded = LoadCentreArea(app, world);
    ASSERT_TRUE(loaded);
    const SharedPtr<SceneMapSource> source = loaded->MapSource();
    ASSERT_TRUE(source);
    const SceneRef scene = app.GetSceneManager()->AddScene(7, source, 0, 0, SceneManager::kDefaultMaxSquareX,
                                                           SceneManager::kDefaultMaxSquareZ, {});
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->Kind(), 7);
    UseWalkDistances(*scene);
    // Loaded at the centre tile first: every zone of the scenery at band 0.
    int32_t tick = 1;
    const Vector3f centre {float(world["centreTile"][0].asInt()) * 512.0f, 0.0f,
                           float(world["centreTile"][1].asInt()) * 512.0f};
    (void)WalkTo(app, *scene, centre, tick);
    for (int32_t row : {1, 2}) {
        for (int32_t column : {1, 2}) {
            const SceneryZone* zone = CentreSquareZone(*scene, world, row, column);
            ASSERT_NE(zone, nullptr);
            ASSERT_EQ(zone->detailBand, 0);
        }
    }
    WalkTowardTheScenery(app, *scene, world, true);
    app.Shutdown();
}

// Zone messages change the served scenery once the world's tick has run: message 8 adds a crate
// on an empty tile of the centre square and message 45 removes the crate the square's map placed
// at (28, 29); after the world update the new crate stands settled on the ground of its
// footprint in its zone, and the old one is gone from its zone.
TEST_F(KilnAppWorldAreaTest, ZoneMessagesAddAndRemoveServedSceneryAtTheWorldUpdate)
{
    KilnApp app;
    StartServedWorld(app);
    ASSERT_FALSE(HasFatalFailure());
    const Json::Value world = ReadWorld();
    const int32_t crate = world["scenery"]["objects"]["crate"]["id"].asInt();
    const int32_t squareX = world["scenery"]["square"][0].asInt();
    const int32_t squareZ = world["scenery"]["square"][1].asInt();
    // The scene's base stays at 0 without a new-scene message: zone (x / 8, z / 8) of the world.
    const int32_t addX = squareX * 64 + 40;
    const int32_t addZ = squareZ * 64 + 40;
    const int32_t goneX = squareX * 64 + 28;
    const int32_t goneZ = squareZ * 64 + 29;
    char steps[1024];
    std::snprintf(steps, sizeof(steps),
                  "[{\"expect_bytes\": 82, \"body\": \"00000000\", \"timeout\": 120000}, "
                  "{\"message\": \"set_zone_base\", \"args\": [%d, %d, 0]}, "
                  "{\"message\": \"add_placed_object\", \"args\": [%d, %d, 10, 0, %d]}, "
                  "{\"message\": \"set_zone_base\", \"args\": [%d, %d, 0]}, "
                  "{\"message\": \"remove_placed_object\", \"args\": [%d, %d, 10, 2]}, "
                  "{\"expect\": 1000, \"timeout\": 120000}]",
                  addX / 8, addZ / 8, addX % 8, addZ % 8, crate, goneX / 8, goneZ / 8, goneX % 8, goneZ % 8);
    EnterGame(app, steps);
    ASSERT_EQ(app.Mode(), AppMode::Game);
    const SceneRef scene = LoadCentreArea(app, world);
    ASSERT_TRUE(scene);
    const SceneryZone* added = CentreSquareZone(*scene, world, 2, 2);
    const SceneryZone* emptied = CentreSquareZone(*scene, world, 1, 1);
    ASSERT_NE(added, nullptr);
    ASSERT_NE(emptied, nullptr);
    auto standing = [](const SceneryZone& zone, int32_t id, int32_t x, int32_t z) -> PlacedObject* {
        for (const SceneryZone::ObjectList* list : {&zone.bandObjects, &zone.individualObjects, &zone.changedObjects})
            for (const SharedPtr<PlacedObject>& object : *list)
                if (object && object->GetDefinitionId() == id && object->PlacementValues().tileX == x &&
                    object->PlacementValues().tileZ == z && object->removed == 0)
                    return object.Get();
        return nullptr;
    };
    ASSERT_NE(standing(*emptied, crate, goneX, goneZ), nullptr) << "the map's crate stands before the messages";
    ASSERT_EQ(standing(*added, crate, addX, addZ), nullptr);

    ServerConnection& connection = *app.GetConnections()->Game();
    const SharedPtr<ClientMessage> hello = ClientMessage::Begin(connection, ComponentIndex::kAckMessage);
    ASSERT_TRUE(hello);
    hello->Buffer().WriteU32(0);
    ASSERT_TRUE(ClientMessage::Send(connection, hello));
    PlacementChangeQueue* changes = app.GetPlacementChanges();
    ASSERT_NE(changes, nullptr);
    auto done = [&] {
        const PlacedObject* made = standing(*added, crate, addX, addZ);
        return made != nullptr && made->IsSettled() && standing(*emptied, crate, goneX, goneZ) == nullptr &&
               changes->pending.empty();
    };
    // The world's tick takes the records; without a local player's character it runs no
    // map-square update, so the squares' scenery passes are run here as that update would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int32_t tick = 1; !done() && std::chrono::steady_clock::now() < deadline; ++tick) {
        app.Frame(0.02f);
        RunWorldAreaSceneryPass(*scene, tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(changes->pending.empty()) << "the world update takes the queued records";
    EXPECT_EQ(standing(*emptied, crate, goneX, goneZ), nullptr) << "the removed crate still stands";
    const PlacedObject* made = standing(*added, crate, addX, addZ);
    ASSERT_NE(made, nullptr) << "the added crate is not in its zone";
    EXPECT_TRUE(made->IsSettled());
    EXPECT_EQ(made->GetShape(), 10);
    EXPECT_EQ(made->GetRotation(), 0);
    // Two tiles along x, one along z: the corners around (x + 1, z + 0.5).
    const SceneGroundSampler ground(*scene);
    int32_t sum = 0;
    for (const auto& [x, z] : {std::pair {addX + 1, addZ}, {addX + 1, addZ}, {addX + 1, addZ + 1}, {addX + 1, addZ + 1}}) {
        int32_t height = 0;
        ASSERT_EQ(ground.Sample(height, 0, x * 512, z * 512, 0), ArchiveStatus::Ready);
        sum += height;
    }
    EXPECT_EQ(made->groundHeight, sum / 4);
    ASSERT_NE(made->Node(), nullptr);
    EXPECT_EQ(made->Node()->parent, added->Node());
    EXPECT_FLOAT_EQ(made->Node()->localPosition.x, float((40 - 32) * 512 + 512));
    EXPECT_FLOAT_EQ(made->Node()->localPosition.z, float((40 - 32) * 512 + 256));
    ASSERT_TRUE(made->mainModel.GetModel()) << "the crate shows its served model";
    app.Shutdown();
}

// A client variable picks the beacon's variant: unset it shows the dark variant's model; once the
// game server's set-variable message (26: the id little-endian, the value in the mixed byte
// order), sent when the client speaks first, has been applied by the tick, the lit variant's
// definition and a new model replace it, and the beacon's zone settles again.
TEST_F(KilnAppWorldAreaTest, TheBeaconTakesTheVariantOfTheClientVariableTheServerSets)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    HandlerContext* context = app.SubsystemObjects().handlerContext.get();
    ASSERT_NE(context, nullptr);
    const Json::Value world = ReadWorld();
    const Json::Value& beacon = world["scenery"]["beacon"];
    const int32_t dark = beacon["variants"]["beacon-dark"]["id"].asInt();
    const int32_t lit = beacon["variants"]["beacon-lit"]["id"].asInt();
    const int32_t variable = beacon["variable"].asInt();
    char setVariable[13];
    std::snprintf(setVariable, sizeof(setVariable), "%02x%02x00010000", variable & 0xFF, (variable >> 8) & 0xFF);
    EnterGame(app, std::string("[{\"expect_bytes\": 82, \"body\": \"00000000\", \"timeout\": 120000}, "
                               "{\"send\": 26, \"body\": \"") + setVariable +
                       "\"}, {\"expect\": 1000, \"timeout\": 120000}]");
    ASSERT_EQ(app.Mode(), AppMode::Game);

    WorldAreaRequest& request = context->world.areaRequest;
    request.level = 0;
    request.x = world["centreTile"][0].asInt();
    request.y = world["centreTile"][1].asInt();
    request.enable = true;
    (void)LoadArea(app, request, 120);
    ASSERT_FALSE(request.IsActive());
    const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
    ASSERT_TRUE(scene);
    PlacedObject* object = FindWorldAreaObject(*scene, beacon["id"].asInt());
    ASSERT_NE(object, nullptr) << "the beacon stands on its own in its zone";
    ASSERT_TRUE(object->IsSettled());
    ASSERT_TRUE(object->CurrentDefinition());
    EXPECT_EQ(object->CurrentDefinition()->Id(), dark) << "an unset variable reads 0";
    ASSERT_TRUE(object->mainModel.GetModel()) << "the variant's model is shown";
    const Model* darkModel = object->mainModel.GetModel().Get();

    EXPECT_EQ(app.Mode(), AppMode::Game);
    // The client speaks first (a message the server waits for); the server answers with the
    // variable's new value.
    ServerConnection& connection = *app.GetConnections()->Game();
    const SharedPtr<ClientMessage> hello = ClientMessage::Begin(connection, ComponentIndex::kAckMessage);
    ASSERT_TRUE(hello);
    hello->Buffer().WriteU32(0);
    ASSERT_TRUE(ClientMessage::Send(connection, hello));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto shown = [&] {
        return object->CurrentDefinition() && object->CurrentDefinition()->Id() == lit && object->IsSettled() &&
               object->mainModel.GetModel() && object->mainModel.GetModel().Get() != darkModel;
    };
    for (int32_t tick = 1; !shown() && std::chrono::steady_clock::now() < deadline; ++tick) {
        app.Tick();
        RunWorldAreaSceneryPass(*scene, tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(object->CurrentDefinition());
    EXPECT_EQ(object->CurrentDefinition()->Id(), lit);
    EXPECT_TRUE(object->IsSettled());
    ASSERT_TRUE(object->mainModel.GetModel());
    EXPECT_NE(object->mainModel.GetModel().Get(), darkModel);
    EXPECT_EQ(object->modelChanged, 0);
    app.Shutdown();
}

// Animated scenery in the running client: the windmill, built alone by its band job, gets an
// animation state once its model is in, and the state's base layer asks for the served sequence,
// whose definition the scenery's animation source loads from the registry.
// The windmill plays its served sequence: the definition, the frames over the served transform
// base and frame set, and a cursor that moves from frame to frame as whole frames tick.
TEST_F(KilnAppWorldAreaTest, TheWindmillPlaysItsServedSequence)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    HandlerContext* context = app.SubsystemObjects().handlerContext.get();
    ASSERT_NE(context, nullptr);
    const Json::Value world = ReadWorld();
    const Json::Value& windmill = world["scenery"]["windmill"];
    const int32_t sequence = windmill["animation"].asInt();
    EnterGame(app, "[{\"expect\": 1000, \"timeout\": 120000}]");

    WorldAreaRequest& request = context->world.areaRequest;
    request.level = 0;
    request.x = world["centreTile"][0].asInt();
    request.y = world["centreTile"][1].asInt();
    request.enable = true;
    (void)LoadArea(app, request, 120);
    ASSERT_FALSE(request.IsActive());
    const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
    ASSERT_TRUE(scene);
    PlacedObject* object = FindWorldAreaObject(*scene, windmill["id"].asInt());
    ASSERT_NE(object, nullptr) << "the windmill is an object of its own";
    ASSERT_NE(scene->squareServices.sceneryModels, nullptr);
    AnimationSource* animations = scene->squareServices.sceneryModels->Animations();
    ASSERT_NE(animations, nullptr) << "the client hands the scenery an animation source";

    auto playing = [&]() -> const AnimatedModel* {
        const SceneObjectState* state = object->AnimationState();
        if (state == nullptr || state->base.current.id != sequence || !state->base.current.player)
            return nullptr;
        const AnimatedModel* player = state->base.current.player.Get();
        return player->definition && player->cursor && player->cursor->FrameCount() > 1 ? player : nullptr;
    };
    // Whole frames: their ticks run the world's scene update in game.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (playing() == nullptr && std::chrono::steady_clock::now() < deadline) {
        app.Frame(0.02f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(app.Mode(), AppMode::Game);
    ArchiveStore* store = app.SubsystemObjects().archiveStore.get();
    ASSERT_NE(store, nullptr);
    for (uint32_t archive : {1u, 7u, 48u})
        EXPECT_EQ(store->GetIndexState(archive), IndexState::Installed) << "the index of archive " << archive;
    ASSERT_NE(object->AnimationState(), nullptr) << "no animation state: the animation source was not reached";
    const SceneObjectState& state = *object->AnimationState();
    ASSERT_EQ(state.base.current.id, sequence) << "next " << state.base.next.id;
    const SharedPtr<SequenceDefinition> definition = animations->Definition(sequence);
    ASSERT_TRUE(definition) << "the served sequence's definition";
    EXPECT_EQ(definition->Id(), sequence);
    const AnimatedModel* player = playing();
    ASSERT_NE(player, nullptr) << "the sequence's frames never arrived";

    // The cursor moves on as the game ticks.
    const uint32_t first = player->cursor->frame;
    bool moved = false;
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!moved && std::chrono::steady_clock::now() < later) {
        app.Frame(0.02f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const AnimatedModel* now = playing();
        ASSERT_NE(now, nullptr) << "the windmill stopped playing";
        moved = now->cursor->frame != first;
    }
    EXPECT_TRUE(moved) << "the windmill's frame stayed at " << first;

    // Drawn frames animate the windmill's model: the object lists it for the world render, which
    // brings it up to each frame, where its animator evaluates the sequence for the parts' poses.
    // Without the list the parts stay bound to an animator that never runs. (The served frames
    // move none of the character model's bones, so the poses themselves stay at identity.)
    RenderContext* main = RenderDevice::Get() != nullptr ? RenderDevice::Get()->MainContext() : nullptr;
    ASSERT_NE(main, nullptr);
    const WorldRenderRect output {0, 0, main->Width(), main->Height()};
    // Frames a tick apart, so that every one runs the world's update.
    for (int32_t k = 0; k < 5; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        app.Frame(0.02f);
        app.RenderWorldInto(output);
    }
    const SceneObjectState* shownState = object->AnimationState();
    ASSERT_NE(shownState, nullptr);
    ASSERT_TRUE(shownState->shownModel) << "the windmill shows no model";
    const kiln_test::AnimatedPartsSight parts = kiln_test::SeeAnimatedParts(*shownState->shownModel, app.LoopFrames());
    ASSERT_GT(parts.animated, 0u) << "no part of the windmill is bound to an animator";
    EXPECT_EQ(parts.atFrame, parts.animated) << "not brought up to the drawn frame";
    EXPECT_EQ(parts.evaluated, parts.animated) << "the animator never evaluated";
    app.Shutdown();
}

// Scenery that a band group draws has no object of its own: 334 still selects it by its id on
// its tile, through the group's record of it, and the record answers 686 with its definition's
// name, keeps the flag 525 sets (824 reads it back) and stands on its tile. A subject held past
// the shutdown lets go of the group, the windmill and a character without harm: their nodes go
// back into pools that wait for them.
TEST_F(KilnAppWorldAreaTest, ScriptsSelectSceneryABandGroupDrawsByItsRecord)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    HandlerContext* context = app.SubsystemObjects().handlerContext.get();
    ASSERT_NE(context, nullptr);
    const Json::Value world = ReadWorld();
    EnterGame(app, "[{\"expect\": 1000, \"timeout\": 120000}]");
    WorldAreaRequest& request = context->world.areaRequest;
    request.level = 0;
    request.x = world["centreTile"][0].asInt();
    request.y = world["centreTile"][1].asInt();
    request.enable = true;
    (void)LoadArea(app, request, 120);
    ASSERT_FALSE(request.IsActive());
    const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
    ASSERT_TRUE(scene);

    // A group item without an item object, its id standing as no object on its tile.
    const GroupItem* drawn = nullptr;
    for (const Scene::WindowEntry& entry : scene->window) {
        const MapSquare* square = MapSquare::FromCell(*scene, entry.squareX, entry.squareZ);
        if (square == nullptr)
            continue;
        for (const std::vector<SceneEntity*>& row : square->zones) {
            for (SceneEntity* entity : row) {
                if (drawn != nullptr || entity == nullptr || entity->Kind() != int32_t(EntityKind::SceneryZone))
                    continue;
                const auto& zone = static_cast<const SceneryZone&>(*entity);
                for (int32_t band = 0; band < SceneryZone::kSearchedBands && drawn == nullptr; ++band) {
                    for (const SharedPtr<ObjectGroupEntity>& group : zone.bands[size_t(band)].groups) {
                        if (!group)
                            continue;
                        for (const GroupItem& item : group->items) {
                            if (drawn != nullptr || item.itemObject || !item.definition || item.level != 0)
                                continue;
                            bool alone = false;
                            for (const SceneryZone::ObjectList* list :
                                 {&zone.individualObjects, &zone.changedObjects, &zone.bandObjects})
                                for (const SharedPtr<PlacedObject>& object : *list)
                                    alone = alone || (object && object->GetDefinitionId() == item.definition->Id()
                                                      && object->PlacementValues().tileX == item.tileX
                                                      && object->PlacementValues().tileZ == item.tileZ);
                            if (!alone)
                                drawn = &item;
                        }
                    }
                }
            }
        }
    }
    ASSERT_NE(drawn, nullptr) << "the served squares' band groups draw scenery of their own";
    const int32_t id = drawn->definition->Id();
    const int32_t x = drawn->tileX;
    const int32_t z = drawn->tileZ;

    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    kiln_test::ScriptHarness harness;
    harness.runner.SetEnvironment(&environment);
    auto push = [](int32_t v) { return "PushInt " + std::to_string(v) + "\n"; };
    const int32_t here = WorldCoord::Pack(0, x, z);
    ASSERT_TRUE(harness.Add(1, push(here) + push(id + 100000) + "334\n" + push(WorldCoord::Pack(1, x, z)) + push(id)
                                   + "334\n" + push(here) + push(id) + "334\n686\n824\n" + push(1) + "525\n824\n"
                                   + push(0) + "140\nReturn\n"));
    ASSERT_TRUE(harness.Finished(harness.Run(1)));
    ASSERT_EQ(harness.state->intCount, 8u);
    EXPECT_EQ(harness.state->intStack[0], 0) << "another id on the tile";
    EXPECT_EQ(harness.state->intStack[1], 0) << "another level";
    EXPECT_EQ(harness.state->intStack[2], 1) << "the group's record of the scenery";
    EXPECT_EQ(harness.state->intStack[3], 0) << "no flag yet";
    EXPECT_EQ(harness.state->intStack[4], 1) << "the flag 525 set";
    ASSERT_EQ(harness.state->objectCount, 1u);
    EXPECT_EQ(harness.state->objectStack[0].value.AsString(), drawn->definition->name);
    EXPECT_EQ(drawn->scriptFlag, 1) << "the group's record keeps the flag";
    harness.runner.SetEnvironment(nullptr);

    SharedPtr<ScriptSubject> batched = environment.ScenerySubject(-1, x, z, id);
    ASSERT_TRUE(batched);
    EXPECT_TRUE(batched->IsScenery());
    float px = 0.0f, py = 0.0f, pz = 0.0f;
    ASSERT_TRUE(batched->WorldPosition(px, py, pz));
    EXPECT_GE(px, float(x * 512));
    EXPECT_LE(px, float((x + drawn->sizeX) * 512));
    EXPECT_GE(pz, float(z * 512));
    EXPECT_LE(pz, float((z + drawn->sizeZ) * 512));
    std::array<float, 6> box {};
    ASSERT_TRUE(batched->WorldBox(box));
    EXPECT_LE(box[0], box[3]);
    EXPECT_LE(box[2], box[5]);
    EXPECT_LT(box[0], float((x + drawn->sizeX) * 512)) << "the box reaches the item's tiles";
    EXPECT_GT(box[3], float(x * 512));

    // Held past the shutdown: the windmill, the group's record and a character.
    const int32_t windmillId = world["scenery"]["windmill"]["id"].asInt();
    PlacedObject* windmill = FindWorldAreaObject(*scene, windmillId);
    ASSERT_NE(windmill, nullptr);
    SharedPtr<ScriptSubject> object =
        environment.ScenerySubject(0, windmill->PlacementValues().tileX, windmill->PlacementValues().tileZ, windmillId);
    ASSERT_TRUE(object);
    ASSERT_NE(app.SubsystemObjects().npcTable, nullptr);
    app.SubsystemObjects().npcTable->Insert(12, MakeHeapShared<NonPlayerCharacter>(12));
    SharedPtr<ScriptSubject> character = environment.CharacterSubject(12);
    ASSERT_TRUE(character);
    app.Shutdown();
    const int64_t out = SceneNodePools::NodesOut();
    EXPECT_GT(out, 0) << "the held entities' nodes are still out";
    EXPECT_NE(SceneNodePools::NodePool(), nullptr) << "the pools wait for them";
    batched.Reset();
    object.Reset();
    character.Reset();
    EXPECT_LT(SceneNodePools::NodesOut(), out) << "their nodes came back";
}

// Scripts take the served scenery and a pile of the world as subjects: 334 finds the windmill by
// its id on its own tile (and nothing under another id or on another tile), 686 reads its
// definition's name, 525 sets its script flag and 140 takes its position; a tile's pile
// answers as a scene entity that is not scenery, standing where its node stands.
TEST_F(KilnAppWorldAreaTest, ScriptsSelectTheServedSceneryAndAPileAsSubjects)
{
    GiveTreeKey();
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    HandlerContext* context = app.SubsystemObjects().handlerContext.get();
    ASSERT_NE(context, nullptr);
    const Json::Value world = ReadWorld();
    const int32_t windmillId = world["scenery"]["windmill"]["id"].asInt();
    EnterGame(app, "[{\"expect\": 1000, \"timeout\": 120000}]");
    WorldAreaRequest& request = context->world.areaRequest;
    request.level = 0;
    request.x = world["centreTile"][0].asInt();
    request.y = world["centreTile"][1].asInt();
    request.enable = true;
    (void)LoadArea(app, request, 120);
    ASSERT_FALSE(request.IsActive());
    const SceneRef& scene = app.GetSceneManager()->GetCurrentScene();
    ASSERT_TRUE(scene);
    PlacedObject* windmill = FindWorldAreaObject(*scene, windmillId);
    ASSERT_NE(windmill, nullptr);
    ASSERT_TRUE(windmill->CurrentDefinition());
    const int32_t x = windmill->PlacementValues().tileX;
    const int32_t z = windmill->PlacementValues().tileZ;
    ASSERT_NE(app.GetScripts(), nullptr);
    ScriptEnvironment& environment = app.GetScripts()->Environment();
    kiln_test::ScriptHarness harness;
    harness.runner.SetEnvironment(&environment);
    auto push = [](int32_t v) { return "PushInt " + std::to_string(v) + "\n"; };
    const int32_t here = WorldCoord::Pack(0, x, z);
    ASSERT_TRUE(harness.Add(1, push(here) + push(windmillId + 1) + "334\n" + push(WorldCoord::Pack(0, x + 1, z))
                                   + push(windmillId) + "334\n" + push(here) + push(windmillId) + "334\n686\n"
                                   + push(1) + "525\n" + push(0) + "140\nReturn\n"));
    ASSERT_TRUE(harness.Finished(harness.Run(1)));
    ASSERT_EQ(harness.state->intCount, 6u);
    EXPECT_EQ(harness.state->intStack[0], 0) << "another id on the windmill's tile";
    EXPECT_EQ(harness.state->intStack[1], 0) << "the windmill's id on the next tile";
    EXPECT_EQ(harness.state->intStack[2], 1);
    ASSERT_EQ(harness.state->objectCount, 1u);
    EXPECT_EQ(harness.state->objectStack[0].value.AsString(), windmill->CurrentDefinition()->name);
    EXPECT_EQ(windmill->scriptFlag, 1);
    harness.runner.SetEnvironment(nullptr);

    {
        // Let go before the shutdown (holding a subject past it is the band group test's
        // case).
        const SharedPtr<ScriptSubject> scenery = environment.ScenerySubject(-1, x, z, windmillId);
        ASSERT_TRUE(scenery);
        EXPECT_TRUE(scenery->IsScenery());
        EXPECT_TRUE(scenery->ScriptFlag());
    }
    EXPECT_FALSE(environment.ScenerySubject(1, x, z, windmillId)) << "another level";
    EXPECT_FALSE(environment.ScenerySubject(0, 64 * 200, z, windmillId)) << "no square there";

    TileEntityRegistry* piles = app.SubsystemObjects().tileEntityRegistry.get();
    ASSERT_NE(piles, nullptr);
    EXPECT_FALSE(environment.PileSubject(0, x, z));
    SceneNode* node = AllocateSceneNode();
    ASSERT_NE(node, nullptr);
    piles->Insert({ 0, x, z }, ItemStackEntity::Make(node, SceneRef(), nullptr, 0, { float(x * 512), 0.0f, float(z * 512) }));
    {
        const SharedPtr<ScriptSubject> pile = environment.PileSubject(0, x, z);
        ASSERT_TRUE(pile);
        EXPECT_TRUE(pile->IsSceneEntity());
        EXPECT_FALSE(pile->IsScenery());
        float px = 0.0f, py = 0.0f, pz = 0.0f;
        ASSERT_TRUE(pile->WorldPosition(px, py, pz));
        EXPECT_FLOAT_EQ(px, float(x * 512));
        EXPECT_FLOAT_EQ(pz, float(z * 512));
        EXPECT_FALSE(environment.PileSubject(1, x, z));
        EXPECT_FALSE(environment.PileSubject(0, x, z + 1));
    }
    piles->Clear();
    app.Shutdown();
}
