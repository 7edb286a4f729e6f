// The world map in the running client: started against the stand-in archive server serving the
// independent builder's area (archive 23) and tile data (archive 41) beside the definition
// archives, the interfaces make the map components of kinds 1400 and 1401 on the application's
// link, the scripts reach the same link, and the state loads the served area to ready through
// the archive store.

#include "app/AppInterfaces.h"
#include "app/AppMiniMenu.h"
#include "app/AppWorldMap.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "definitions/ConfigDefinitions.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/NonPlayerCharacter.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "settings/GraphicsSettings.h"
#include "settings/SettingsStore.h"
#include "ui/ComponentFactory.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceManager.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "ui/WorldMapOverviewComponent.h"
#include "vars/VarStore.h"
#include "vars/WorldMapAreaList.h"

#include "support/ReferenceImage.h"
#include "support/StandIn.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace hvn;

namespace {

class AppWorldMapTest : public kiln_test::AppServedTreeTest {
protected:
    AppWorldMapTest() : AppServedTreeTest("kiln-appworldmap") {}

    // Ticks until the client shows its login screen (the registry is ready by then), for at
    // most a minute.
    static bool TickUntilLoginScreen(KilnApp& app)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return app.Mode() == AppMode::LoginScreen;
    }

    // The bodies of the client messages of `opcode` the game stand-in recorded, as hex.
    std::vector<std::string> RecordedBodies(int opcode) const
    {
        std::vector<std::string> out;
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            int op = 0;
            std::string body;
            if (fields >> op >> body && op == opcode)
                out.push_back(body);
        }
        return out;
    }

    // Makes the local player (rights 0) stand on a world tile, as player 1.
    static bool PlacePlayer(KilnApp& app, int32_t tileX, int32_t tileZ)
    {
        const Subsystems& s = app.SubsystemObjects();
        if (!s.playerRecords || !s.playerTable)
            return false;
        auto local = std::make_unique<LocalPlayerInfo>();
        local->playerIndex = 1;
        local->rights = 0;
        s.playerRecords->player = std::move(local);
        SharedPtr<NonPlayerCharacter> character = NonPlayerCharacter::Create(1, nullptr, {});
        MovePoint at;
        at.level = 0;
        at.x = float(tileX * 512 + 256);
        at.z = float(tileZ * 512 + 256);
        character->PlaceAt(at, true);
        return s.playerTable->MakeSlot(1) != nullptr && s.playerTable->Set(1, character);
    }

    // Ticks until the served login root's map component exists and its load hook has chosen
    // the area, for at most a minute; the link's state then.
    static WorldMapState* TickUntilServedMap(KilnApp& app, WorldMapLink& link)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((link.State() == nullptr || link.State()->Area() == nullptr)
               && std::chrono::steady_clock::now() < deadline) {
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return link.State();
    }

    std::string record;
};

} // namespace

TEST_F(AppWorldMapTest, TheServedAreaLoadsThroughTheApplicationsLink)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());

    ASSERT_TRUE(TickUntilLoginScreen(app));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ASSERT_NE(app.GetWorldMapAreas(), nullptr);
    ASSERT_EQ(app.GetWorldMapAreas()->SlotCount(), 1u) << "the served area list";
    ASSERT_NE(app.GetInterfaces(), nullptr);
    AppInterfaces& interfaces = *app.GetInterfaces();
    WorldMapLink& link = interfaces.WorldMap().Link();
    EXPECT_EQ(interfaces.Manager().MapLink(), &link);
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_TRUE(s.scripts);
    EXPECT_EQ(s.scripts->Runner().Environment().WorldMap(), &link) << "the scripts see the same map";

    // Kinds 1400 and 1401 are the map classes; each new map component installs a new state
    // (the served root made the first).
    const WorldMapState* served = TickUntilServedMap(app, link);
    ASSERT_NE(served, nullptr);
    ComponentPtr map = ComponentFactory::Create(&interfaces.Store(), 0, ComponentFactory::kWorldMapKind);
    ASSERT_TRUE(map);
    ASSERT_NE(dynamic_cast<WorldMapComponent*>(map.Get()), nullptr);
    ComponentPtr overview = ComponentFactory::Create(&interfaces.Store(), 0, ComponentFactory::kWorldMapOverviewKind);
    ASSERT_NE(dynamic_cast<WorldMapOverviewComponent*>(overview.Get()), nullptr);
    ASSERT_NE(link.State(), nullptr);
    // A fresh state, not the served one with its area chosen (its address may be reused, so the
    // pointers alone cannot tell).
    EXPECT_EQ(link.State()->Area(), nullptr);
    EXPECT_EQ(link.State()->loadStage, 0);
    WorldMapState& state = *link.State();

    // The served area loads one step per call while the client keeps ticking.
    state.SelectArea(0);
    ASSERT_NE(state.Area(), nullptr);
    int32_t lastStage = state.loadStage;
    while (state.loadStage < WorldMapState::kReadyStage && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        state.LoadStep();
        EXPECT_GE(state.loadStage, lastStage) << "stages only move forward";
        lastStage = state.loadStage;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(state.loadStage, WorldMapState::kReadyStage);
    EXPECT_EQ(state.tileGroup, 3) << "archive 41's group found by the area's name";
    EXPECT_EQ(state.originX, 64);
    EXPECT_EQ(state.areaWidth, 192);
    EXPECT_EQ(state.areaHeight, 128);
    // The tile data's whole square (1, 1) becomes area chunks: column 0 full, column 4 its lower
    // four rows; the served detail image is the area's size.
    EXPECT_EQ(state.chunkGrid[size_t(7) * size_t(state.cellsX) + 0], 1);
    EXPECT_EQ(state.chunkGrid[size_t(3) * size_t(state.cellsX) + 4], 1);
    EXPECT_EQ(state.chunkGrid[size_t(4) * size_t(state.cellsX) + 4], 0);
    EXPECT_EQ(state.imageWidth, 192);
    EXPECT_EQ(state.imageHeight, 128);
    EXPECT_EQ(state.squaresAcross, 3);

    // The served definitions: the world map settings record names another area the main one
    // (this one is not masked), its colours come as RGBA and one label font is set.
    AppWorldMap& services = interfaces.WorldMap();
    const WorldMapSettingsInfo settings = services.Settings();
    EXPECT_EQ(settings.mainAreaId, 1);
    EXPECT_FALSE(state.mainArea);
    EXPECT_EQ(settings.maskFillColour, 0x112233FFu);
    EXPECT_EQ(settings.maskBorderColour, 0x44556680u);
    EXPECT_EQ(settings.labelShadowColour, 0x000001FFu);
    EXPECT_EQ(settings.labelFonts[1][2], 11);
    EXPECT_EQ(settings.labelFonts[2][1], 0) << "a font the record does not set";

    // The tile objects through their locations: cell (0, 0) holds location 10's north side in
    // red (a usable object) and location 11's south-east to north-west diagonal in grey.
    const std::vector<WorldMapWallLine>& walls = state.LineCell(0);
    ASSERT_EQ(walls.size(), 2u);
    EXPECT_EQ(walls[0].colour, 0xcc0000ffu);
    EXPECT_FLOAT_EQ(walls[0].y0, 6.0f / 8.0f);
    EXPECT_FLOAT_EQ(walls[0].y1, 6.0f / 8.0f);
    EXPECT_EQ(walls[1].colour, 0xccccccffu);
    EXPECT_FLOAT_EQ(walls[1].x0, 4.0f / 8.0f);
    EXPECT_FLOAT_EQ(walls[1].x1, 3.0f / 8.0f);
    // Location 12 places its map scene at tile (20, 30): turned one quarter by its offset, mirrored.
    const std::vector<WorldMapSceneRecord>& scenes = state.spriteCells[size_t(3) * size_t(state.cellsX) + 2];
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0].mapSceneId, 1);
    EXPECT_EQ(scenes[0].locationId, 12);
    EXPECT_EQ(scenes[0].rotation, 1);
    EXPECT_EQ(scenes[0].flip, 1);
    // The map scene decodes on its first lookups (each draw asks again).
    WorldMapSceneInfo scene;
    ArchiveStatus sceneStatus = services.MapScene(1, scene);
    while (sceneStatus == ArchiveStatus::Pending && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sceneStatus = services.MapScene(1, scene);
    }
    ASSERT_EQ(sceneStatus, ArchiveStatus::Ready);
    EXPECT_EQ(scene.spriteId, 5);
    EXPECT_TRUE(scene.sizeByLocation);
    WorldMapLocationInfo location;
    ASSERT_EQ(services.Location(12, location), ArchiveStatus::Ready);
    EXPECT_EQ(location.sizeX, 2);
    EXPECT_EQ(location.sizeZ, 3);
    EXPECT_EQ(services.Location(40000, location), ArchiveStatus::NotFound);
    // Locations 11 and 13 bring their map elements; the area's own list adds the green square at
    // world tile (3210, 3150), area tile (46, 14), and not its restricted element.
    ASSERT_EQ(state.elements.size(), 3u);
    EXPECT_EQ(state.elements[0].elementId, 2);
    EXPECT_EQ(state.elements[0].tileX, 3);
    EXPECT_EQ(state.elements[0].tileZ, 5);
    EXPECT_EQ(state.elements[1].elementId, 3);
    EXPECT_EQ(state.elements[2].elementId, 4);
    EXPECT_EQ(state.elements[2].level, 0);
    EXPECT_EQ(state.elements[2].tileX, 46);
    EXPECT_EQ(state.elements[2].tileZ, 14);
    WorldMapElementInfo element;
    ASSERT_EQ(services.Element(2, element), ArchiveStatus::Ready);
    EXPECT_EQ(element.category, 7);
    EXPECT_EQ(std::string(element.name.CStr()), "Mine");
    EXPECT_EQ(std::string(element.labelText.CStr()), "Kiln Mine");
    EXPECT_EQ(element.labelSizeClass, 1);
    EXPECT_TRUE(element.hasHoverColour);
    EXPECT_EQ(element.hoverColour, 0x00FF00FFu);
    EXPECT_EQ(element.labelBackground, 0x00001080u);
    EXPECT_EQ(element.labelOutline, 0xFFFF20FFu);
    EXPECT_EQ(element.flashSpriteId, 9);
    EXPECT_EQ(std::string(element.options[1].CStr()), "Visit");
    ASSERT_EQ(services.Element(3, element), ArchiveStatus::Ready);
    EXPECT_EQ(element.category, 8);
    EXPECT_TRUE(element.visible) << "its condition reads client variable 0, which is 0";
    EXPECT_FALSE(element.hasHoverColour) << "no hovered colour of its own";
    EXPECT_EQ(element.flashSpriteId, -1);

    // An element's second option goes to the application's option menu as the map element
    // action that runs trigger 11, carrying the element and its category.
    ASSERT_NE(app.GetMiniMenu(), nullptr);
    const MiniMenu& menu = app.GetMiniMenu()->Menu();
    const size_t before = menu.Entries().Size();
    EXPECT_EQ(interfaces.WorldMap().MenuHasOptions(), before > 0);
    interfaces.WorldMap().OfferOption(String("Visit"), String("Mine"), 2, 22, 4);
    ASSERT_EQ(menu.Entries().Size(), before + 1);
    EXPECT_TRUE(interfaces.WorldMap().MenuHasOptions());
    const MenuEntry* offered = nullptr;
    for (size_t i = 0; i < menu.Entries().Size(); ++i)
        if (std::string(menu.Entries()[i]->opText.CStr()) == "Visit")
            offered = menu.Entries()[i].Get();
    ASSERT_NE(offered, nullptr);
    ASSERT_NE(offered->action, nullptr);
    EXPECT_EQ(offered->action->code, 1009);
    EXPECT_EQ(offered->param1, 22);
    EXPECT_EQ(offered->param2, 4);

    // Destroying a map component ends the state for every map.
    map = ComponentPtr();
    EXPECT_EQ(link.State(), nullptr);
    overview = ComponentPtr();
    app.Shutdown();
}

// A click on the map in the running client: the local player (rights 0, standing in the area)
// presses and releases on the map, and the clicked tile reaches the game stand-in as message 102,
// its packed world position least significant byte first.
TEST_F(AppWorldMapTest, AClickReachesTheGameServerAsItsTile)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs" }));
    const std::filesystem::path script = home / "game-script.json";
    std::ofstream(script) << "{\"seed\": null, \"steps\": [{\"expect\": 1000, \"timeout\": 60000}]}";
    record = (home / "record.txt").string();
    ASSERT_TRUE(game.Start("game_server.py", { "--script", script.string(), "--record", record }));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_TRUE(TickUntilLoginScreen(app));
    ASSERT_TRUE(app.DefinitionsReady());
    ServerConnection& connection = *app.GetConnections()->Game();
    connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
    for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
        connection.PollConnect(0, 10);
    ASSERT_TRUE(connection.IsConnected());

    // The local player (rights 0) stands in the area's world rectangle.
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_TRUE(PlacePlayer(app, 3240, 3166));

    AppInterfaces& interfaces = *app.GetInterfaces();
    ASSERT_NE(TickUntilServedMap(app, interfaces.WorldMap().Link()), nullptr);
    ComponentPtr map = ComponentFactory::Create(&interfaces.Store(), 0, ComponentFactory::kWorldMapKind);
    auto* component = dynamic_cast<WorldMapComponent*>(map.Get());
    ASSERT_NE(component, nullptr);
    component->computedWidth = 200;
    component->computedHeight = 200;
    WorldMapState& state = *interfaces.WorldMap().Link().State();
    state.SelectArea(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state.loadStage < WorldMapState::kReadyStage && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        component->Update(0, 0, false, false, false, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    WorldMapPosition tile;
    EXPECT_EQ(interfaces.WorldMap().RightsLevel(), 0);
    EXPECT_TRUE(interfaces.WorldMap().LocalPlayerTile(tile));
    EXPECT_EQ(tile, (WorldMapPosition { 0, 3240, 3166 }));
    ASSERT_EQ(state.loadStage, WorldMapState::kReadyStage);
    EXPECT_EQ(state.playerX, 3240 - 3200 + 100 - 64) << "the player's tile in the area";

    // Centre (96, 64) at scale 8 (32-pixel cells) in a 200 x 200 map at the origin: the map's
    // left edge is at 100 - 96 * 4 = -284 and its bottom at 64.5 * 4 + 100 = 358, so the pointer
    // at (100, 100) is map tile (64 + 96, 64 + 65) = (160, 129), world (3260, 3201).
    state.scale = state.targetScale = 8.0f;
    state.centreX = state.targetCentreX = 96;
    state.centreZ = state.targetCentreZ = 64;
    VarStore& vars = *app.GetVarStore();
    vars.mouse.scaledX = 100.0f;
    vars.mouse.scaledY = 100.0f;
    component->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(component->clickedPosition, (WorldMapPosition { 0, 3260, 3201 }));
    component->Update(0, 0, false, false, true, 0);
    EXPECT_FALSE(interfaces.WorldMap().Link().clickPending) << "queued on the game connection";

    // The game connection's messages go out while in game. Leaving the login screen unloads its
    // root, whose map component takes the state with it.
    app.SetMode(AppMode::Game);
    ASSERT_TRUE(connection.IsConnected());

    const uint32_t packed = 3260u << 14 | 3201u;
    char expected[9];
    std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x", packed & 0xff, packed >> 8 & 0xff,
                  packed >> 16 & 0xff, packed >> 24);
    std::vector<std::string> bodies;
    const auto sent = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bodies.empty() && std::chrono::steady_clock::now() < sent) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bodies = RecordedBodies(102);
    }
    ASSERT_EQ(bodies.size(), 1u) << std::ifstream(record).rdbuf();
    EXPECT_EQ(bodies[0], expected);

    map = ComponentPtr();
    s.playerTable->Set(1, {});
    app.Shutdown();
}

// In game, a click with the modifier bit by a player whose rights are above 0 teleports through
// the client console, whose line reaches the game stand-in as a forwarded server command (and no
// tile report); the same click by a player of rights 0 reports the tile as message 102 instead.
TEST_F(AppWorldMapTest, AModifiedClickTeleportsThroughTheConsoleOnlyWithRights)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs" }));
    const std::filesystem::path script = home / "game-script.json";
    std::ofstream(script) << "{\"seed\": null, \"steps\": [{\"expect\": 1000, \"timeout\": 60000}]}";
    record = (home / "record.txt").string();
    ASSERT_TRUE(game.Start("game_server.py", { "--script", script.string(), "--record", record }));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_TRUE(TickUntilLoginScreen(app));
    ServerConnection& connection = *app.GetConnections()->Game();
    connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
    for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
        connection.PollConnect(0, 10);
    ASSERT_TRUE(connection.IsConnected());
    // In game the console knows the teleport; leaving the login screen ends its root's map.
    app.SetMode(AppMode::Game);
    ASSERT_TRUE(PlacePlayer(app, 3240, 3166));

    AppInterfaces& interfaces = *app.GetInterfaces();
    ComponentPtr map = ComponentFactory::Create(&interfaces.Store(), 0, ComponentFactory::kWorldMapKind);
    auto* component = dynamic_cast<WorldMapComponent*>(map.Get());
    ASSERT_NE(component, nullptr);
    component->computedWidth = 200;
    component->computedHeight = 200;
    WorldMapState& state = *interfaces.WorldMap().Link().State();
    state.SelectArea(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state.loadStage < WorldMapState::kReadyStage && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        component->Update(0, 0, false, false, false, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(state.loadStage, WorldMapState::kReadyStage);
    ASSERT_TRUE(connection.IsConnected());

    // The view of the tile report test: the pointer at (100, 100) is world tile (3260, 3201),
    // map square (50, 50), tile (60, 1) within it.
    const auto click = [&] {
        state.scale = state.targetScale = 8.0f;
        state.centreX = state.targetCentreX = 96;
        state.centreZ = state.targetCentreZ = 64;
        VarStore& vars = *app.GetVarStore();
        vars.mouse.scaledX = 100.0f;
        vars.mouse.scaledY = 100.0f;
        vars.keyboard.modifiers = 4;
        component->Update(0, 0, true, true, true, 0);
        vars.keyboard.modifiers = 4;
        component->Update(0, 0, false, false, true, 0);
    };
    const auto awaitBodies = [&](int opcode) {
        std::vector<std::string> bodies;
        const auto sent = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (bodies.empty() && std::chrono::steady_clock::now() < sent) {
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            bodies = RecordedBodies(opcode);
        }
        return bodies;
    };

    const Subsystems& s = app.SubsystemObjects();
    s.playerRecords->player->rights = 2;
    click();
    EXPECT_EQ(component->clickedPosition, (WorldMapPosition { 0, 3260, 3201 }));
    EXPECT_FALSE(interfaces.WorldMap().Link().clickPending) << "a teleport reports no tile";
    std::string line;
    for (char c : std::string("tele 0,50,50,60,1")) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(c)));
        line += hex;
    }
    // The forwarded flag, no second flag, the line and its terminator.
    const std::vector<std::string> commands = awaitBodies(86);
    ASSERT_EQ(commands.size(), 1u) << std::ifstream(record).rdbuf();
    EXPECT_EQ(commands[0], "0100" + line + "00");
    EXPECT_TRUE(RecordedBodies(102).empty());

    s.playerRecords->player->rights = 0;
    click();
    const uint32_t packed = 3260u << 14 | 3201u;
    char expected[9];
    std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x", packed & 0xff, packed >> 8 & 0xff,
                  packed >> 16 & 0xff, packed >> 24);
    const std::vector<std::string> reports = awaitBodies(102);
    ASSERT_EQ(reports.size(), 1u) << std::ifstream(record).rdbuf();
    EXPECT_EQ(reports[0], expected);
    EXPECT_EQ(RecordedBodies(86).size(), 1u) << "no second teleport";

    map = ComponentPtr();
    s.playerTable->Set(1, {});
    app.Shutdown();
}

// The served login screen's root is the map: the client loads the interface, the factory makes
// its kind-1400 component on the application's link, and its load hook's script selects the
// area with a pending centre. Once a local player exists the component's updates load the area,
// centred where the script asked, at the area's zoom.
TEST_F(AppWorldMapTest, TheServedInterfaceOpensTheMapAndItsScriptChoosesTheView)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_TRUE(TickUntilLoginScreen(app));
    AppInterfaces& interfaces = *app.GetInterfaces();
    WorldMapLink& link = interfaces.WorldMap().Link();
    ASSERT_NE(TickUntilServedMap(app, link), nullptr) << "the served root made no map component";
    WorldMapState& state = *link.State();
    ASSERT_NE(state.Area(), nullptr) << "the load hook's script selected no area";
    EXPECT_EQ(state.areaId, 0);
    EXPECT_TRUE(state.pendingJump);
    EXPECT_EQ(state.pendingJumpX, 3232);
    EXPECT_EQ(state.pendingJumpZ, 3138);
    EXPECT_EQ(state.loadStage, 0) << "no local player: the map waits";

    // The root's one component is the map, as laid out by its record.
    const SharedPtr<DecodedInterface>& root = interfaces.Manager().RootInterface();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->components.Size(), 1u);
    auto* component = dynamic_cast<WorldMapComponent*>(root->components[0].child.Get());
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->x, 40);
    EXPECT_EQ(component->width, 64);

    // Without a window the client draws no interface frame, which is what updates the
    // components: the test updates the map as the frame would, once per tick.
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_TRUE(PlacePlayer(app, 3210, 3150));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state.loadStage < WorldMapState::kReadyStage && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        component->Update(40, 30, false, false, false, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(state.loadStage, WorldMapState::kReadyStage);
    EXPECT_FALSE(state.pendingJump);
    EXPECT_EQ(state.centreX, 68) << "the script's position, not the player's";
    EXPECT_EQ(state.centreZ, 2);
    EXPECT_FLOAT_EQ(state.scale, 8.0f) << "the area's zoom of 100";

    s.playerTable->Set(1, {});
    app.Shutdown();
}

// Under X the client draws its frames: in game, with the served map interface as the root and
// the local player in the area, the frames' own updates load the map, and a frame captured in
// game shows the map component's 64 x 64 pixels exactly as the builder's picture of that view
// (scale 8 from the area's zoom, centred where the load hook's script asked).
TEST_F(AppWorldMapTest, UnderXTheServedMapIsDrawnAsTheBuildersPicture)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || driver == nullptr || std::string(driver) != "x11")
        GTEST_SKIP() << "needs an X display and the x11 video driver";
    const std::filesystem::path capture = home / "map-frame.png";
    setenv("KILN_TEST_CAPTURE_PATH", capture.c_str(), 1);
    setenv("KILN_TEST_CAPTURE_FRAME", "200", 1);
    setenv("KILN_TEST_CAPTURE_IN_GAME", "1", 1);
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());
    unsetenv("KILN_TEST_CAPTURE_PATH");
    unsetenv("KILN_TEST_CAPTURE_FRAME");
    unsetenv("KILN_TEST_CAPTURE_IN_GAME");
    ASSERT_TRUE(TickUntilLoginScreen(app));
    ASSERT_TRUE(app.SubsystemObjects().renderer) << "no renderer under X";
    const std::filesystem::path script = home / "game-script.json";
    std::ofstream(script) << "{\"seed\": null, \"steps\": [{\"expect\": 100000, \"timeout\": 120000}]}";
    ConnectGameServer(app, script);
    // In game the map interface is the root, as a server's root message would make it; the
    // frames from here on count towards the captured one.
    app.SetMode(AppMode::Game);
    ASSERT_TRUE(PlacePlayer(app, 3210, 3150));
    AppInterfaces& interfaces = *app.GetInterfaces();
    interfaces.Manager().SetRootInterface(5);

    test::RgbaImage frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline
           && !(std::filesystem::exists(capture) && test::ReadPng(capture, frame))) {
        app.Frame(0.02f);
    }
    ASSERT_GT(frame.width, 0) << "no frame was captured in game";
    const WorldMapState* state = interfaces.WorldMap().Link().State();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->loadStage, WorldMapState::kReadyStage) << "the map was still loading at the captured frame";

    std::ifstream picture(std::string(KILN_APP_WORLD_MAP_TREE) + "/frame-64.rgba", std::ios::binary);
    const std::vector<uint8_t> expected { std::istreambuf_iterator<char>(picture), std::istreambuf_iterator<char>() };
    ASSERT_EQ(expected.size(), size_t(64 * 64 * 4));
    constexpr int32_t kLeft = 40, kTop = 30;
    ASSERT_GE(frame.width, kLeft + 64);
    ASSERT_GE(frame.height, kTop + 64);
    int32_t differing = 0;
    std::string first;
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const uint8_t* want = &expected[size_t(y * 64 + x) * 4];
            const uint8_t* got = &frame.pixels[(size_t(kTop + y) * size_t(frame.width) + size_t(kLeft + x)) * 4];
            if (want[0] == got[0] && want[1] == got[1] && want[2] == got[2])
                continue;
            if (differing++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got[0]) + " "
                        + std::to_string(got[1]) + " " + std::to_string(got[2]) + " instead of "
                        + std::to_string(want[0]) + " " + std::to_string(want[1]) + " " + std::to_string(want[2]);
        }
    }
    EXPECT_EQ(differing, 0) << "first at " << first;

    app.SubsystemObjects().playerTable->Set(1, {});
    app.Shutdown();
}
