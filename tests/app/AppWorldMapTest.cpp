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
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "settings/GraphicsSettings.h"
#include "settings/SettingsStore.h"
#include "ui/ComponentFactory.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "ui/WorldMapOverviewComponent.h"
#include "vars/WorldMapAreaList.h"

#include "support/StandIn.h"

#include "AppServedTreeTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace hvn;

namespace {

class AppWorldMapTest : public kiln_test::AppServedTreeTest {
protected:
    AppWorldMapTest() : AppServedTreeTest("kiln-appworldmap") {}
};

} // namespace

TEST_F(AppWorldMapTest, TheServedAreaLoadsThroughTheApplicationsLink)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs" }));
    KilnApp app;
    StartApp(app, server.Port());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.Mode() != AppMode::LoginScreen && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app.Mode(), AppMode::LoginScreen);
    ASSERT_NE(app.GetWorldMapAreas(), nullptr);
    ASSERT_EQ(app.GetWorldMapAreas()->SlotCount(), 1u) << "the served area list";
    ASSERT_NE(app.GetInterfaces(), nullptr);
    AppInterfaces& interfaces = *app.GetInterfaces();
    WorldMapLink& link = interfaces.WorldMap().Link();
    EXPECT_EQ(interfaces.Manager().MapLink(), &link);
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_TRUE(s.scripts);
    EXPECT_EQ(s.scripts->Runner().Environment().WorldMap(), &link) << "the scripts see the same map";

    // Kinds 1400 and 1401 are the map classes; a map component installs the state.
    EXPECT_EQ(link.State(), nullptr);
    ComponentPtr map = ComponentFactory::Create(&interfaces.Store(), 0, ComponentFactory::kWorldMapKind);
    ASSERT_TRUE(map);
    ASSERT_NE(dynamic_cast<WorldMapComponent*>(map.Get()), nullptr);
    ComponentPtr overview = ComponentFactory::Create(&interfaces.Store(), 0, ComponentFactory::kWorldMapOverviewKind);
    ASSERT_NE(dynamic_cast<WorldMapOverviewComponent*>(overview.Get()), nullptr);
    ASSERT_NE(link.State(), nullptr);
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
