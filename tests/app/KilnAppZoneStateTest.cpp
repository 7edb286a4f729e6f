// The registries bound to the map region as the application makes them: steps 22 and 30 hand
// them to the zone messages and hear of mode changes, a region change culls them, a new scene
// manager takes the stacks of the old one's scenes, and the shutdown lets everything go first.
#include "app/KilnApp.h"

#include "app/AppHintServices.h"
#include "app/AppMarkerServices.h"
#include "app/AppZoneState.h"
#include "app/Subsystems.h"
#include "handlers/HandlerContext.h"
#include "scene/ItemStackEntity.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/SceneManager.h"
#include "scene/SceneNodePools.h"
#include "scene/TileEntityRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;

namespace {

class KilnAppZoneStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        app = std::make_unique<KilnApp>();
        ASSERT_TRUE(app->CreateConnections());
        app->AddModeListener(app->CreatePlacementChangeRegistry());
        app->AddModeListener(app->CreateTileEntityRegistry());
        app->CreateSceneManager();
        scene = app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
        ASSERT_TRUE(scene);
    }
    void TearDown() override
    {
        scene = SceneRef();
        app.reset();
        SceneNodePools::Release();
    }
    [[nodiscard]] HandlerContext& Context() const { return *app->SubsystemObjects().handlerContext; }
    // A remembered placement change at the tile.
    void Remember(int32_t x, int32_t z)
    {
        ObjectPlacement placement;
        placement.shape = 10;
        SharedPtr<PlacementRecord> record = PlacementRecord::CreatePooled(2, 7, -1, {0, x, z}, placement, 0);
        app->GetPlacementChanges()->applied.emplace(PlacementChangeQueue::KeyOf(*record), record);
    }

    std::unique_ptr<KilnApp> app;
    SceneRef scene;
};

TEST_F(KilnAppZoneStateTest, TheZoneMessagesFindTheRegistriesAndTheScenes)
{
    ASSERT_NE(app->GetPlacementChanges(), nullptr);
    ASSERT_NE(app->GetTileEntityRegistry(), nullptr);
    EXPECT_EQ(Context().placements, app->GetPlacementChanges());
    EXPECT_EQ(Context().tileStacks, app->GetTileEntityRegistry());
    EXPECT_EQ(Context().scenes, app->GetSceneManager());
    EXPECT_EQ(app->GetTileEntityRegistry()->Scenes(), app->GetSceneManager());
    EXPECT_EQ(app->GetTileEntityRegistry()->regionKind, TileEntityRegistry::kInitialRegionKind);
    EXPECT_EQ(app->GetPlacementChanges()->areaMode, 3);
    ASSERT_NE(Context().objectDefinitions, nullptr);
    SharedPtr<SceneryDefinition> definition;
    EXPECT_EQ(Context().objectDefinitions->Find(5, definition), ArchiveStatus::NotFound) << "no registry yet";
    ASSERT_TRUE(Context().requestModelGroup);
    Context().requestModelGroup(5); // no archive store: nothing to ask, and no crash
}

// The item stacks, the destination markers and the hints list their models on the application's
// overlay list, as the characters, placed objects and effects do: without it an animator bound
// to one of their models would never run.
TEST_F(KilnAppZoneStateTest, TheStacksMarkersAndHintsFillTheApplicationsOverlayList)
{
    app->CreateDestinationMarkers();
    app->AddModeListener(app->CreateHintManager());
    const Subsystems& s = app->SubsystemObjects();
    ASSERT_NE(s.overlayInstances, nullptr);
    ASSERT_NE(app->GetTileEntityRegistry()->Services(), nullptr);
    EXPECT_EQ(app->GetTileEntityRegistry()->Services()->Overlays(), s.overlayInstances.get());
    ASSERT_NE(s.markerServices, nullptr);
    EXPECT_EQ(s.markerServices->Overlays(), s.overlayInstances.get());
    ASSERT_NE(s.hintServices, nullptr);
    EXPECT_EQ(s.hintServices->Overlays(), s.overlayInstances.get());
}

TEST_F(KilnAppZoneStateTest, AModeChangeEmptiesBothAndTheirRegions)
{
    app->UpdateMapRegion(0, 0, 104, 3);
    ASSERT_NE(ItemStackEntity::Add(*app->GetTileEntityRegistry(), {0, 10, 20}, 1, 1), nullptr);
    Remember(10, 20);
    ASSERT_EQ(app->GetTileEntityRegistry()->Size(), 1u);
    app->SetMode(AppMode::LoginScreen);
    EXPECT_EQ(app->GetTileEntityRegistry()->Size(), 0u);
    EXPECT_TRUE(app->GetPlacementChanges()->applied.empty());
    const TileEntityRegistry& stacks = *app->GetTileEntityRegistry();
    EXPECT_EQ(stacks.minX | stacks.maxX | stacks.minZ | stacks.maxZ, 0);
    const int32_t* area = app->GetPlacementChanges()->area;
    EXPECT_EQ(area[0] | area[1] | area[2] | area[3], 0);
    // After the change a kind-7 update takes the new region as it is.
    app->UpdateMapRegion(40, 48, 104, 7);
    EXPECT_EQ(stacks.minX, 40);
    EXPECT_EQ(stacks.maxX, 144);
    EXPECT_EQ(area[2], 48);
    EXPECT_EQ(area[3], 152);
}

TEST_F(KilnAppZoneStateTest, ARegionChangeCullsBothOrGrowsForKindSeven)
{
    app->UpdateMapRegion(0, 0, 104, 3);
    ASSERT_NE(ItemStackEntity::Add(*app->GetTileEntityRegistry(), {0, 10, 20}, 1, 1), nullptr);
    ASSERT_NE(ItemStackEntity::Add(*app->GetTileEntityRegistry(), {0, 100, 20}, 1, 1), nullptr);
    Remember(10, 20);
    Remember(100, 20);
    // Kind 7 grows the kept region and drops nothing.
    app->UpdateMapRegion(50, 0, 104, 7);
    EXPECT_EQ(app->GetTileEntityRegistry()->Size(), 2u);
    EXPECT_EQ(app->GetPlacementChanges()->applied.size(), 2u);
    EXPECT_EQ(app->GetTileEntityRegistry()->minX, 0);
    EXPECT_EQ(app->GetTileEntityRegistry()->maxX, 154);
    EXPECT_EQ(Context().world.regionKind, 7);
    // Kind 3 replaces it: x = 10 lies outside [50, 154], x = 100 inside.
    app->UpdateMapRegion(50, 0, 104, 3);
    EXPECT_EQ(app->GetTileEntityRegistry()->Size(), 1u);
    EXPECT_NE(app->GetTileEntityRegistry()->Find({0, 100, 20}), nullptr);
    ASSERT_EQ(app->GetPlacementChanges()->applied.size(), 1u);
    EXPECT_EQ(app->GetPlacementChanges()->applied.begin()->second->position.tileX, 100);
}

TEST_F(KilnAppZoneStateTest, ANewSceneManagerTakesTheStacksOfTheOldScenes)
{
    app->UpdateMapRegion(0, 0, 104, 3);
    ASSERT_NE(ItemStackEntity::Add(*app->GetTileEntityRegistry(), {0, 10, 20}, 1, 1), nullptr);
    scene = SceneRef();
    app->CreateSceneManager();
    EXPECT_EQ(app->GetTileEntityRegistry()->Size(), 0u);
    EXPECT_EQ(app->GetTileEntityRegistry()->Scenes(), app->GetSceneManager());
    EXPECT_EQ(Context().scenes, app->GetSceneManager());
}

TEST_F(KilnAppZoneStateTest, ShutdownLetsTheStacksGoBeforeTheScenes)
{
    app->UpdateMapRegion(0, 0, 104, 3);
    ASSERT_NE(ItemStackEntity::Add(*app->GetTileEntityRegistry(), {0, 10, 20}, 1, 1), nullptr);
    Remember(10, 20);
    scene = SceneRef();
    app->Shutdown();
    EXPECT_EQ(app->GetTileEntityRegistry(), nullptr);
    EXPECT_EQ(app->GetPlacementChanges(), nullptr);
    EXPECT_EQ(Context().tileStacks, nullptr);
    EXPECT_EQ(Context().placements, nullptr);
    EXPECT_EQ(Context().scenes, nullptr);
    EXPECT_EQ(app->ModeListenerCount(), 0u);
}

} // namespace
