// The destination marker in the whole client under a private X server: the client runs against
// the archive stand-in serving the test world and tools/game_server.py playing the road's scene
// and Guard (tools/standins.py), recording every client message. A location option on the
// crate's tile and an NPC option on the Guard are offered in code, and real clicks made by
// xdotool pick them through SDL, the event pump and the option menu. Each click's message reaches
// the stand-in; the location's marker stands at the tile centre with its copy fitted to the
// served ground exactly as tools/world_reference.py fits the builder's heights, and the Guard's
// marker then follows the Guard while the first fades and leaves.

#include "app/AppMiniMenu.h"
#include "app/EventPump.h"
#include "app/KilnApp.h"
#include "app/NativeWindow.h"
#include "core/BoundingBox.h"
#include "handlers/DestinationMarkers.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "models/Model.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/Character.h"
#include "scene/MarkerEntity.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "ui/MiniMenu.h"
#include "ui/WorldOptionSources.h"
#include "vars/VarStore.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// The road's scene and character messages with their waits, the local player's and the Guard's
// indices, and the crate's tile (the location picked), from the builders themselves.
Json::Value DestinationServedRoad()
{
    return kiln_test::PythonJson(
        "/usr/bin/python3 -c \"import sys, json; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
        "import standins; from world import test_world; steps = standins.road_script()['game']['steps']; "
        "crate = [p for p in test_world.SCENERY_PLACEMENTS if p[0] == 'crate'][0]; "
        "print(json.dumps({'steps': [x for x in steps if 'wait' in x "
        "or x.get('send') in (84, 36, 31, 80, 98)], "
        "'local': standins.ROAD_PLAYER_INDEX, 'guard': standins.ROAD_GUARD_INDEX, "
        "'crateTile': [test_world.CENTRE[0] * 64 + crate[2], test_world.CENTRE[1] * 64 + crate[3]]}))\"");
}

// tools/world_reference.py's fit of a box stood at (x, z) of the served world: 16 values.
Json::Value DestinationServedFit(int32_t x, int32_t z, const BoundingBox& box)
{
    char command[1024];
    std::snprintf(command, sizeof command,
                  "/usr/bin/python3 -c \"import sys, json; sys.path.insert(0, '%s/tools'); "
                  "import world_reference as w; "
                  "print(json.dumps(w.box_ground_fit(%d, %d, (%.9g, %.9g, %.9g), (%.9g, %.9g, %.9g))))\"",
                  hvn::test::SourceDir().c_str(), x, z, double(box.min.x), double(box.min.y), double(box.min.z), double(box.max.x),
                  double(box.max.y), double(box.max.z));
    return kiln_test::PythonJson(command);
}

bool DestinationServedHaveXdotool()
{
    return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

class DestinationMarkerServedUnderX : public kiln_test::AppServedTreeTest {
protected:
    DestinationMarkerServedUnderX() : AppServedTreeTest("kiln-destination-x") {}

    // The client messages of one opcode the game stand-in recorded.
    [[nodiscard]] size_t Recorded(int opcode) const
    {
        std::ifstream in(record);
        std::string line;
        size_t count = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            int op = 0;
            if (fields >> op && op == opcode)
                ++count;
        }
        return count;
    }

    // The scene entities of kind 13 hung under the root.
    static std::vector<const SceneEntity*> MarkersUnderRoot(const SceneNode& root)
    {
        std::vector<const SceneEntity*> out;
        for (const SceneNode* child : root.Children())
            if (child->owner != nullptr && child->owner->Kind() == int32_t(EntityKind::Marker))
                out.push_back(child->owner);
        return out;
    }

    std::string record;
};

} // namespace

TEST_F(DestinationMarkerServedUnderX, ALocationAndAnNpcPickedWithClicksAreMarkedOnTheServedGround)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || driver == nullptr || std::strcmp(driver, "x11") != 0)
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    if (!DestinationServedHaveXdotool())
        GTEST_SKIP() << "needs xdotool";
    const Json::Value world = ServedWorld(KILN_APP_WORLD_TREE);
    const Json::Value road = DestinationServedRoad();
    ASSERT_TRUE(road["steps"].isArray()) << "the road's script did not print";
    const int32_t modelId = world["scenery"]["objects"]["crate"]["model"].asInt();
    const int32_t crateX = road["crateTile"][0].asInt();
    const int32_t crateZ = road["crateTile"][1].asInt();

    // The client, its definitions, and the game stand-in recording what the client sends.
    GiveTreeKey(KILN_APP_WORLD_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    if (HasFatalFailure())
        return;
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!app.DefinitionsReady() && std::chrono::steady_clock::now() < ready) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(app.DefinitionsReady());
    const std::filesystem::path script = home / "road-script.json";
    Json::Value body;
    body["seed"] = Json::Value();
    body["steps"] = road["steps"];
    std::ofstream(script) << Json::FastWriter().write(body);
    record = (home / "record.txt").string();
    ASSERT_TRUE(game.Start("game_server.py", {"--script", script.string(), "--record", record}));
    ServerConnection& connection = *app.GetConnections()->Game();
    connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
    for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
        connection.PollConnect(0, 10);
    ASSERT_TRUE(connection.IsConnected());
    auto player = std::make_unique<LocalPlayerInfo>();
    player->playerIndex = road["local"].asInt();
    app.SubsystemObjects().playerRecords->player = std::move(player);
    app.SetMode(AppMode::Game);

    // The marker model a script would choose (op 399): the crate's cube, built from its served file.
    DestinationMarkers* markers = app.GetDestinationMarkers();
    ASSERT_NE(markers, nullptr);
    markers->SetSpriteAndModel(-1, modelId);
    ASSERT_NE(markers->OwnedModel(), nullptr);

    // The road's scene, the local player and the Guard in it, and the ground under the crate's
    // tile answering its heights.
    const Subsystems& s = app.SubsystemObjects();
    auto scene = [&]() -> SceneRef { return app.GetSceneManager() ? app.GetSceneManager()->GetCurrentScene() : SceneRef(); };
    auto guard = [&]() -> CharacterRef {
        return s.npcTable ? s.npcTable->Find(road["guard"].asInt()) : CharacterRef();
    };
    const int32_t tileCentreX = crateX * 512 + 256;
    const int32_t tileCentreZ = crateZ * 512 + 256;
    auto groundReady = [&] {
        const SceneRef current = scene();
        if (!current)
            return false;
        for (int32_t dx : {-256, 0, 255})
            for (int32_t dz : {-256, 0, 255}) {
                int32_t height = 0;
                if (current->GetGroundHeight(height, 0, tileCentreX + dx, tileCentreZ + dz, 0, 0) != ArchiveStatus::Ready)
                    return false;
            }
        return true;
    };
    int32_t level = 0;
    const bool inWorld = RunFramesUntil(
        app,
        [&] {
            const CharacterRef npc = guard();
            return groundReady() && npc && npc->Node() != nullptr && npc->Node()->parent == scene()->Root() &&
                   app.GetMiniMenu() != nullptr && app.GetMiniMenu()->LocalEntityLevel(level) &&
                   markers->OwnedModel()->state == ModelState::Finalised;
        },
        std::chrono::seconds(240));
    ASSERT_TRUE(inWorld) << "scene " << bool(scene()) << ", ground " << groundReady() << ", Guard " << bool(guard())
                         << ", marker model state " << int(markers->OwnedModel()->state);
    const SceneRef current = scene();
    const CharacterRef npc = guard();
    ASSERT_EQ(markers->Count(), 0u);

    // From here the test runs the client's steps that carry a click to the option menu: the
    // events, a fresh list holding the option offered in code, the menu's update, the markers.
    AppMiniMenu& host = *app.GetMiniMenu();
    MiniMenu& menu = host.Menu();
    VarStore& vars = *app.GetVarStore();
    NpcOptionDefinition talk;
    talk.ops[0] = "Talk-to";
    bool onNpc = false;
    auto tick = [&] {
        PumpEvents(app);
        app.ResetMiniMenu(true);
        if (onNpc) {
            NpcOptionSource source;
            source.target = WeakPtr<MenuTargetEntity>(static_cast<NonPlayerCharacter*>(npc.Get())->SharedFromThis());
            source.name = "Guard";
            source.entityIndex = road["guard"].asInt();
            source.definition = &talk;
            menu.AddNpcOptions(source, {}, false, 1);
        } else {
            LocationOptionSource source;
            source.definitionId = 2 << 8 | 1;
            source.tileX = crateX;
            source.tileY = crateZ;
            source.name = "Crate";
            source.ops = {"Search"};
            menu.AddLocationOptions(source, {});
        }
        app.UpdateMiniMenu();
        vars.mouse.buttonRing.Skip();
        app.UpdateDestinationMarkers();
        (void)connection.Flush();
    };
    const uintptr_t window = app.GetNativeWindow() ? app.GetNativeWindow()->NativeId() : 0;
    ASSERT_NE(window, 0u) << "the client opened no window";
    app.ShowAndRaiseWindow(true);
    auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
    auto clickUntilRecorded = [&](int opcode) {
        tick();
        const std::string id = std::to_string(window);
        if (!run("xdotool windowfocus --sync " + id + " && xdotool mousemove --sync --window " + id + " 200 150") ||
            !run("xdotool click 1"))
            return false;
        for (int turn = 0; turn < 500 && Recorded(opcode) == 0; ++turn) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Recorded(opcode) == 1;
    };

    // The location ("Search" on the crate: message 52) marks the tile's centre.
    ASSERT_TRUE(clickUntilRecorded(52)) << "the location's message did not reach the server";
    const MinimapState& minimap = s.handlerContext->minimap;
    EXPECT_EQ(minimap.destinationX, tileCentreX);
    EXPECT_EQ(minimap.destinationZ, tileCentreZ);
    ASSERT_EQ(markers->Count(), 1u);
    const std::vector<const SceneEntity*> atTile = MarkersUnderRoot(*current->Root());
    ASSERT_EQ(atTile.size(), 1u);
    const MarkerEntity& tileMarker = markers->At(0);
    EXPECT_EQ(atTile[0], &tileMarker);
    EXPECT_EQ(tileMarker.Node()->localPosition.x, float(tileCentreX));
    EXPECT_EQ(tileMarker.Node()->localPosition.z, float(tileCentreZ));
    ASSERT_NE(tileMarker.GetModel().Get(), nullptr) << "the built model gave the marker no copy";
    const Json::Value fit = DestinationServedFit(tileCentreX, tileCentreZ, tileMarker.GetModel()->bounds);
    ASSERT_TRUE(fit.isArray() && fit.size() == 16u) << "the reference printed no matrix";
    const float* m = tileMarker.GetModel()->worldMatrix.m;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], fit[i].asDouble(), 1e-4) << "element " << i;

    // The Guard ("Talk-to": message 112) is marked where it stands, and its marker follows it.
    onNpc = true;
    ASSERT_TRUE(clickUntilRecorded(112)) << "the NPC's message did not reach the server";
    const Vector3f at = npc->GetWorldPosition();
    EXPECT_EQ(minimap.destinationX, int32_t(at.x));
    EXPECT_EQ(minimap.destinationZ, int32_t(at.z));
    // The tile's marker fades out over 200 ms and leaves.
    const auto faded = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (markers->Count() > 1 && std::chrono::steady_clock::now() < faded) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(markers->Count(), 1u);
    const std::vector<const SceneEntity*> atNpc = MarkersUnderRoot(*current->Root());
    ASSERT_EQ(atNpc.size(), 1u);
    const MarkerEntity& npcMarker = markers->At(0);
    EXPECT_EQ(atNpc[0], &npcMarker);
    EXPECT_EQ(npcMarker.Target().Get(), static_cast<const SceneEntity*>(npc.Get()));
    EXPECT_EQ(npcMarker.Node()->localPosition.x, at.x);
    EXPECT_EQ(npcMarker.Node()->localPosition.z, at.z);
    EXPECT_EQ(Recorded(52), 1u);
    EXPECT_EQ(Recorded(112), 1u);

    connection.Close();
    app.Shutdown();
}

} // namespace hvn
