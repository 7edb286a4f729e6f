// The window of map squares follows the local player in a whole client: against the archive
// stand-in serving the test world and tools/game_server.py playing the road's first scene (84
// over the whole world) and player entry (36), the squares around the centre tile load; once the
// client speaks, the stand-in plays the road's walk east across the centre square's edge
// (tools/standins.py road_walk_steps), and the squares of the column the player left go while
// those of the column ahead come, with their scenery zones; then the server's scene-settings
// override (156) reaches the environment the world is drawn with; once the client speaks again
// the player walks back, and the squares released on the way out are built again with their
// lights.

#include "app/AppErrorReportInfo.h"
#include "app/AppFrameSteps.h"
#include "app/KilnApp.h"
#include "audio/AudioManager.h"
#include "camera/CameraControllers.h"
#include "camera/WorldCamera.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/Character.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneryZone.h"
#include "vars/ComponentIndex.h"
#include "world/WorldRenderHost.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace hvn;

namespace {

// The road's first scene and entry, its walk and a settings override with the sun's colour, as
// tools/standins.py and tools/server_messages.py write them.
Json::Value WorldWalkRoad()
{
    return kiln_test::PythonJson(
        "/usr/bin/python3 -c \"import sys, json, struct; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
        "import standins, server_messages; from world import test_world; "
        "steps = standins.road_script()['game']['steps']; "
        "entry = next(i for i, x in enumerate(steps) if x.get('send') == 36); "
        "centre = [c * 64 + 32 for c in test_world.CENTRE]; "
        "op, body = server_messages.scene_settings({0: struct.pack('>I', 0x3366CC)}, 0); "
        "print(json.dumps({'entry': steps[:entry + 1], 'walk': standins.road_walk_steps(centre), "
        "'back': standins.road_walk_steps(centre, back=True), "
        "'settings': {'send': op, 'body': body.hex()}, 'sunColour': 0x3366CCFF, "
        "'local': standins.ROAD_PLAYER_INDEX, 'centre': centre, "
        "'walkEnd': standins.road_walk_tile(centre)}))\"");
}

// The squares of the window and of the scene as the test sees them.
struct WorldWalkWindow {
    int32_t bounds[4] {};
    // Map squares hanging under the root.
    size_t squaresUnderRoot = 0;
    // Window cells that are Ready with a square whose terrain is built at its band.
    size_t readyCells = 0;
    size_t cells = 0;
};

WorldWalkWindow SeeWorldWalkWindow(const Scene& scene)
{
    WorldWalkWindow out;
    for (int i = 0; i < 4; ++i)
        out.bounds[i] = scene.windowBounds[i];
    if (const SceneNode* root = scene.Root()) {
        for (const SceneNode* child : root->Children())
            if (child != nullptr && child->owner != nullptr && child->owner->Kind() == int32_t(EntityKind::MapSquare))
                ++out.squaresUnderRoot;
    }
    for (const Scene::WindowEntry& entry : scene.window) {
        ++out.cells;
        const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        if (square != nullptr && scene.GetMapSquareCell(entry.squareX, entry.squareZ).status == ArchiveStatus::Ready
            && square->terrain && square->terrain->detailBand == square->terrain->targetDetailBand)
            ++out.readyCells;
    }
    return out;
}

// The scenery zones a square made, and how many of them have settled at their band.
void CountWorldWalkZones(const MapSquare& square, size_t& zones, size_t& settled)
{
    zones = 0;
    settled = 0;
    for (const std::vector<SceneEntity*>& row : square.zones) {
        for (const SceneEntity* entity : row) {
            if (entity == nullptr || entity->Kind() != int32_t(EntityKind::SceneryZone))
                continue;
            ++zones;
            const auto& zone = static_cast<const SceneryZone&>(*entity);
            if (zone.detailBand == zone.targetDetailBand)
                ++settled;
        }
    }
}

class KilnAppWorldWalkTest : public kiln_test::AppServedTreeTest {
protected:
    KilnAppWorldWalkTest() : AppServedTreeTest("kiln-worldwalk") {}
};

} // namespace

// Without the world's tick running the window around the local player's position, the squares
// stay where the first scene loaded them; without the focus following the player the window
// never moves; without the release of the squares outside the window the column left behind
// stays; without the environment update taking the pending override the sun keeps the square's
// colour.
TEST_F(KilnAppWorldWalkTest, SquaresComeAndGoAsThePlayerWalksAndTheSettingsOverrideIsApplied)
{
    GiveTreeKey(KILN_APP_WORLD_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    const Json::Value road = WorldWalkRoad();
    ASSERT_TRUE(road["walk"].isArray()) << "the road's walk did not print";

    KilnApp app;
    StartApp(app, server.Port());
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!app.DefinitionsReady() && std::chrono::steady_clock::now() < ready) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(app.DefinitionsReady());

    // The road's entry; the walk and the override once the client speaks; the walk back once it
    // speaks again; then the connection stays open.
    Json::Value steps = road["entry"];
    Json::Value hello;
    hello["expect_bytes"] = ComponentIndex::kAckMessage;
    hello["body"] = "00000000";
    hello["timeout"] = 240000;
    steps.append(hello);
    for (const Json::Value& step : road["walk"])
        steps.append(step);
    steps.append(road["settings"]);
    steps.append(hello);
    for (const Json::Value& step : road["back"])
        steps.append(step);
    Json::Value hold;
    hold["expect"] = 100000;
    hold["timeout"] = 240000;
    steps.append(hold);
    Json::Value body;
    body["seed"] = Json::Value();
    body["steps"] = steps;
    const std::filesystem::path script = home / "walk-script.json";
    std::ofstream(script) << Json::FastWriter().write(body);
    ConnectGameServer(app, script);
    ASSERT_FALSE(HasFatalFailure());
    auto player = std::make_unique<LocalPlayerInfo>();
    player->playerIndex = road["local"].asInt();
    app.SubsystemObjects().playerRecords->player = std::move(player);
    app.SetMode(AppMode::Game);
    const Subsystems& s = app.SubsystemObjects();

    auto scene = [&]() -> const Scene* { return app.GetSceneManager()->GetCurrentScene().Get(); };
    auto local = [&]() -> const Character* {
        return s.playerTable ? s.playerTable->Slot(road["local"].asInt()).Get() : nullptr;
    };
    auto settled = [&] {
        if (scene() == nullptr)
            return false;
        const WorldWalkWindow w = SeeWorldWalkWindow(*scene());
        return w.cells == 9 && w.readyCells == 9;
    };

    // The centre square's window: squares 11..13 both ways.
    const int32_t centreSquare = road["centre"][0].asInt() / 64;
    ASSERT_TRUE(RunFramesUntil(app, settled, std::chrono::seconds(240)))
        << "the window around the centre tile did not load";
    ASSERT_NE(local(), nullptr);
    {
        const WorldWalkWindow w = SeeWorldWalkWindow(*scene());
        EXPECT_EQ(w.bounds[0], centreSquare - 1);
        EXPECT_EQ(w.bounds[1], centreSquare + 1);
        EXPECT_EQ(w.bounds[2], centreSquare - 1);
        EXPECT_EQ(w.bounds[3], centreSquare + 1);
        EXPECT_EQ(w.squaresUnderRoot, 9u);
        for (int32_t z = centreSquare - 1; z <= centreSquare + 1; ++z)
            EXPECT_EQ(MapSquare::FromCell(*scene(), centreSquare + 2, z), nullptr) << "the column ahead waits";
    }
    // The first scene put the origin half the scene's size below its centre zone (the zone of
    // the centre tile), and the camera follows the local player's character.
    ASSERT_NE(s.handlerContext, nullptr);
    const WorldState& world = s.handlerContext->world;
    const int32_t centreZoneX = road["centre"][0].asInt() / 8;
    const int32_t centreZoneZ = road["centre"][1].asInt() / 8;
    EXPECT_EQ(world.originSet, 1);
    EXPECT_EQ(world.sceneBaseX, (centreZoneX - world.regionSize / 16) * 8);
    EXPECT_EQ(world.sceneBaseZ, (centreZoneZ - world.regionSize / 16) * 8);
    ASSERT_TRUE(world.camera);
    EXPECT_EQ(world.CameraMode(), WorldState::kCameraFollowing);
    ASSERT_TRUE(world.camera->targetController);
    EXPECT_EQ(world.camera->targetController->GetEntity().Get(), static_cast<const SceneEntity*>(local()));

    // The lights of the column the walk leaves.
    size_t westLights[3] {};
    for (int32_t z = centreSquare - 1; z <= centreSquare + 1; ++z) {
        const MapSquare* square = MapSquare::FromCell(*scene(), centreSquare - 1, z);
        ASSERT_NE(square, nullptr);
        westLights[z - centreSquare + 1] = square->lightEntities.size();
    }
    EXPECT_GT(westLights[1], 0u) << "the square west of the centre has its lights";

    // The client speaks; the stand-in walks the player east.
    ServerConnection& connection = *app.GetConnections()->Game();
    auto speak = [&] {
        const SharedPtr<ClientMessage> ack = ClientMessage::Begin(connection, ComponentIndex::kAckMessage);
        ASSERT_TRUE(ack);
        ack->Buffer().WriteU32(0);
        ASSERT_TRUE(ClientMessage::Send(connection, ack));
    };
    speak();
    ASSERT_FALSE(HasFatalFailure());

    const int32_t endSquare = road["walkEnd"][0].asInt() / 64;
    ASSERT_EQ(endSquare, centreSquare + 1) << "the walk ends in the square east of the centre";
    auto moved = [&] {
        const Character* c = local();
        return c != nullptr && c->GetTileCoordinates(false).x == road["walkEnd"][0].asInt() && scene() != nullptr
               && scene()->windowBounds[0] == endSquare - 1 && settled();
    };
    ASSERT_TRUE(RunFramesUntil(app, moved, std::chrono::seconds(240)))
        << "the window did not follow the player; the player stands on tile "
        << (local() ? local()->GetTileCoordinates(false).x : -1);
    const WorldWalkWindow w = SeeWorldWalkWindow(*scene());
    EXPECT_EQ(w.bounds[0], endSquare - 1);
    EXPECT_EQ(w.bounds[1], endSquare + 1);
    EXPECT_EQ(w.bounds[2], centreSquare - 1);
    EXPECT_EQ(w.bounds[3], centreSquare + 1);
    EXPECT_EQ(w.squaresUnderRoot, 9u) << "the squares left behind hang under the root no more";
    for (int32_t z = centreSquare - 1; z <= centreSquare + 1; ++z) {
        SCOPED_TRACE(testing::Message() << "row " << z);
        EXPECT_EQ(MapSquare::FromCell(*scene(), centreSquare - 1, z), nullptr) << "the column left behind went";
        EXPECT_EQ(scene()->GetMapSquareCell(centreSquare - 1, z).status, ArchiveStatus::NotFound);
        const MapSquare* ahead = MapSquare::FromCell(*scene(), endSquare + 1, z);
        ASSERT_NE(ahead, nullptr) << "the column ahead came";
        EXPECT_EQ(ahead->Node()->parent, scene()->Root());
        EXPECT_EQ(ahead->noMapData, 0) << "the region names the whole world's zones";
        size_t zones = 0;
        size_t zonesSettled = 0;
        CountWorldWalkZones(*ahead, zones, zonesSettled);
        EXPECT_GT(zones, 0u) << "the square made its scenery zones";
        EXPECT_EQ(zonesSettled, zones);
    }
    EXPECT_EQ(scene()->focusSquareX, endSquare);

    // The frame's sound step hears from where the player now stands: on the ground under its
    // character, on its level.
    AudioManager* audio = app.GetAudio();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(app.FrameStepsOfApp().Audio(0.02f));
    const Vector3f standing = local()->Node()->GetWorldPosition();
    EXPECT_FLOAT_EQ(audio->ListenerPosition()[0], standing.x);
    EXPECT_FLOAT_EQ(audio->ListenerPosition()[1], 0.0f);
    EXPECT_FLOAT_EQ(audio->ListenerPosition()[2], standing.z);
    EXPECT_EQ(audio->ListenerPlane(), local()->GetTileCoordinates(false).level);

    // An error report made now names the scene's square window and the player's place.
    ASSERT_NE(s.errorReportInfo, nullptr);
    std::vector<uint8_t> extra;
    s.errorReportInfo->WriteExtraData(extra);
    ASSERT_GE(extra.size(), 12u);
    EXPECT_EQ(extra[0], 1) << "a scene is current";
    EXPECT_EQ((extra[1] << 8) | extra[2], endSquare - 1);
    EXPECT_EQ((extra[3] << 8) | extra[4], centreSquare - 1);
    EXPECT_EQ(extra[5], 3) << "three squares across";
    EXPECT_EQ(extra[6], 3) << "three squares down";
    EXPECT_EQ(extra[7], 1) << "the local player has a character";
    const uint32_t packed = (uint32_t(extra[8]) << 24) | (uint32_t(extra[9]) << 16) | (uint32_t(extra[10]) << 8) | extra[11];
    EXPECT_EQ(packed >> 28, uint32_t(local()->GetTileCoordinates(false).level));
    EXPECT_EQ((packed >> 14) & 0x3FFF, uint32_t(standing.x / 512.0f));
    EXPECT_EQ(packed & 0x3FFF, uint32_t(standing.z / 512.0f));

    // The override the stand-in sent after the walk: the sun takes its colour, whatever the
    // square under the player gives.
    const uint32_t sun = road["sunColour"].asUInt();
    auto overridden = [&] {
        return scene() != nullptr && scene()->currentEnvironment && scene()->currentEnvironment->sunColour == sun;
    };
    ASSERT_TRUE(RunFramesUntil(app, overridden, std::chrono::seconds(60)))
        << "the sun keeps colour " << (scene()->currentEnvironment ? scene()->currentEnvironment->sunColour : 0);
    EXPECT_EQ(app.GetSceneManager()->overridePending, 0);
    ASSERT_NE(app.GetSceneManager()->ActiveOverride(), nullptr);

    // The walk back: the column ahead goes again, and the one left behind is built anew with the
    // lights it had.
    speak();
    ASSERT_FALSE(HasFatalFailure());
    auto back = [&] {
        const Character* c = local();
        return c != nullptr && c->GetTileCoordinates(false).x == road["centre"][0].asInt() && scene() != nullptr
               && scene()->windowBounds[0] == centreSquare - 1 && settled();
    };
    ASSERT_TRUE(RunFramesUntil(app, back, std::chrono::seconds(240))) << "the window did not follow the player back";
    EXPECT_EQ(SeeWorldWalkWindow(*scene()).squaresUnderRoot, 9u);
    for (int32_t z = centreSquare - 1; z <= centreSquare + 1; ++z) {
        SCOPED_TRACE(testing::Message() << "row " << z);
        EXPECT_EQ(MapSquare::FromCell(*scene(), endSquare + 1, z), nullptr) << "the column ahead went again";
        const MapSquare* again = MapSquare::FromCell(*scene(), centreSquare - 1, z);
        ASSERT_NE(again, nullptr) << "the column left behind came back";
        EXPECT_EQ(again->lightEntities.size(), westLights[z - centreSquare + 1]);
    }
    EXPECT_EQ(scene()->currentEnvironment ? scene()->currentEnvironment->sunColour : 0u, sun)
        << "the override stays until the server sends another";
    EXPECT_EQ(app.Mode(), AppMode::Game);
    app.Shutdown();
}
