// A whole client against the archive stand-in serving the 5 x 5-square test world of
// tools/world_content.py: an area request at the world's centre tile makes the tick resolve the
// tile's coordinate map, create the scene and load the squares around the tile, with progress
// that never goes down, until 100; then every window cell is Ready with its square under the
// root, and the redirected square is assembled from the zones of its source square; the scenery
// the builder placed near the centre tile stands in the squares' zones, and the beacon whose form
// follows a client variable changes its variant and model when the server sets the variable.

#include "app/KilnApp.h"
#include "archive/ArchiveStore.h"
#include "definitions/ConfigDefinitions.h"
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
#include "scene/MapSquare.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneObjectState.h"
#include "scene/SceneryZone.h"
#include "scene/zone/SceneryModelSource.h"
#include "scene/square/SceneryPlacement.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include "support/StandIn.h"

#include "AppServedTreeTest.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
    app.Shutdown();
}
