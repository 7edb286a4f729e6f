// The server's printing diagnostics in a whole client: against the archive stand-in serving the
// 5 x 5-square test world and tools/game_server.py playing the road's first scene and player
// entry, once the ground under the local player has loaded and the client speaks, the stand-in
// sends debug command 1 (the local player's tile) and debug command 9 (the ground height there).
// Both lines reach the application's console at level 2: the tile the road put the player on,
// and the height of that tile's corner that the terrain reference fills from the builder's own
// tiles.

#include "app/KilnApp.h"
#include "console/ClientConsole.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/Character.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "vars/ComponentIndex.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace hvn;

namespace {

// The road's entry, the local player's index and tile, and the height the terrain reference
// gives the corner of that tile on level 0, as tools/standins.py and the builder's tile function
// give them.
Json::Value DebugCommandsRoad()
{
    return kiln_test::PythonJson(
        "/usr/bin/python3 -c \"import sys, json; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
        "import standins, terrain_reference as ref, world_reference; from world import test_world; "
        "steps = standins.road_script()['game']['steps']; "
        "entry = next(i for i, x in enumerate(steps) if x.get('send') == 36); "
        "centre = [c * 64 + 32 for c in test_world.CENTRE]; "
        "sx, sz = centre[0] // 64, centre[1] // 64; "
        "bases, layers = world_reference.builder_tile_definitions(); "
        "data = ref.write_file([(0, lambda x, z: test_world.world_tile(sx, sz, x, z))]); "
        "fill = ref.TerrainFill([data], {k: d['material'] for k, d in layers.items()}, "
        "{k: d['material'] for k, d in bases.items()}); fill.fill(); "
        "height = fill.levels[0]['surface'][centre[0] % 64 + 1][centre[1] % 64 + 1]; "
        "print(json.dumps({'entry': steps[:entry + 1], 'local': standins.ROAD_PLAYER_INDEX, "
        "'centre': centre, 'height': height}))\"");
}

class KilnAppDebugCommandsTest : public kiln_test::AppServedTreeTest {
protected:
    KilnAppDebugCommandsTest() : AppServedTreeTest("kiln-debugcommands") {}
};

// Whether the console holds a line with this text at this level.
bool DebugCommandsConsoleHas(const ClientConsole& console, const std::string& text, int32_t level)
{
    for (const auto& line : console.Lines())
        if (line.text.CStr() == text && line.level == level)
            return true;
    return false;
}

} // namespace

// Without the local player's position reaching the handler, or without the current scene's
// ground answering for the player's level and tile, a line is missing or wrong.
TEST_F(KilnAppDebugCommandsTest, TheTileAndTheGroundHeightUnderTheLocalPlayerArePrintedToTheConsole)
{
    GiveTreeKey(KILN_APP_WORLD_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    const Json::Value road = DebugCommandsRoad();
    ASSERT_TRUE(road["entry"].isArray()) << "the road's entry did not print";
    const int32_t tileX = road["centre"][0].asInt();
    const int32_t tileZ = road["centre"][1].asInt();

    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_FALSE(HasFatalFailure());
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!app.DefinitionsReady() && std::chrono::steady_clock::now() < ready) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(app.DefinitionsReady());
    ClientConsole* console = app.GetConsole();
    ASSERT_NE(console, nullptr);

    // The entry; the two commands once the client speaks; then the connection stays open.
    Json::Value steps = road["entry"];
    Json::Value hello;
    hello["expect_bytes"] = ComponentIndex::kAckMessage;
    hello["body"] = "00000000";
    hello["timeout"] = 240000;
    steps.append(hello);
    for (int command : {1, 9}) {
        Json::Value step;
        step["message"] = "debug_command";
        step["args"].append(command);
        steps.append(step);
    }
    Json::Value hold;
    hold["expect"] = 100000;
    hold["timeout"] = 240000;
    steps.append(hold);
    Json::Value body;
    body["seed"] = Json::Value();
    body["steps"] = steps;
    const std::filesystem::path script = home / "debug-script.json";
    std::ofstream(script) << Json::FastWriter().write(body);
    ConnectGameServer(app, script);
    ASSERT_FALSE(HasFatalFailure());
    auto player = std::make_unique<LocalPlayerInfo>();
    player->playerIndex = road["local"].asInt();
    app.SubsystemObjects().playerRecords->player = std::move(player);
    app.SetMode(AppMode::Game);
    const Subsystems& s = app.SubsystemObjects();

    // The player stands in the scene and the ground under its tile has loaded.
    auto inWorld = [&] {
        const SceneRef scene = app.GetSceneManager()->GetCurrentScene();
        const CharacterRef local = s.playerTable ? s.playerTable->Slot(road["local"].asInt()) : CharacterRef();
        if (!scene || !local || local->Node() == nullptr || local->Node()->parent == nullptr)
            return false;
        int32_t height = 0;
        return scene->GetGroundHeight(height, local->Level(), tileX * 512, tileZ * 512, 1, 0) == ArchiveStatus::Ready;
    };
    ASSERT_TRUE(RunFramesUntil(app, inWorld, std::chrono::seconds(240)))
        << "the local player's ground did not load";
    EXPECT_FALSE(DebugCommandsConsoleHas(*console, std::to_string(tileX) + " " + std::to_string(tileZ), 2));

    // The client speaks; the stand-in sends the two commands.
    ServerConnection& connection = *app.GetConnections()->Game();
    const SharedPtr<ClientMessage> ack = ClientMessage::Begin(connection, ComponentIndex::kAckMessage);
    ASSERT_TRUE(ack);
    ack->Buffer().WriteU32(0);
    ASSERT_TRUE(ClientMessage::Send(connection, ack));

    const std::string tileLine = std::to_string(tileX) + " " + std::to_string(tileZ);
    const std::string heightLine = std::to_string(road["height"].asInt());
    auto printed = [&] {
        return DebugCommandsConsoleHas(*console, tileLine, 2) && DebugCommandsConsoleHas(*console, heightLine, 2);
    };
    EXPECT_TRUE(RunFramesUntil(app, printed, std::chrono::seconds(60)))
        << "tile line " << DebugCommandsConsoleHas(*console, tileLine, 2) << ", height line "
        << DebugCommandsConsoleHas(*console, heightLine, 2) << "; newest line \""
        << (console->Lines().empty() ? "" : console->Lines().front().text.CStr()) << "\"";
    // The tile line comes first: the height line is the newer of the two (lines are kept newest
    // first).
    auto newestIndex = [&](const std::string& text) {
        for (size_t i = 0; i < console->Lines().size(); ++i)
            if (console->Lines()[i].text.CStr() == text)
                return i;
        return console->Lines().size();
    };
    EXPECT_LT(newestIndex(heightLine), newestIndex(tileLine));
    app.Shutdown();
}
