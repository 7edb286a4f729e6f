/*
 * Checks how WorldState empties and rebuilds the world, using a host double that turns each
 * clearing call into a line of text. A test lets ClearWorldEntities or RebuildWorld run against
 * its own host and then compares the recorded list, or its last entry, with what is expected. The
 * double holds a real SceneManager, so a scene made by a rebuild can be read back from it, while a
 * reload in place is only recorded.
 */
#include "core/HeapShared.h"
#include "scene/SceneManager.h"
#include "world/WorldResetHost.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// Scenes() and AppMode() answer without recording anything, so only actions count in the order
// comparisons and the rebuild may query them freely.
class RecordingResetHost final : public WorldResetHost {
public:
    std::vector<std::string> calls;
    int32_t mode = 30;
    SceneManager scenes { SceneManager::Services {} };

    void KeepSpotEffectLog() override { calls.push_back("keep log"); }
    void ClearSpotEffects() override { calls.push_back("spot effects"); }
    void ClearProjectiles() override { calls.push_back("projectiles"); }
    void ReleasePlayers() override { calls.push_back("players"); }
    void ClearItemStacks() override { calls.push_back("item stacks"); }
    void ReleaseNpcs() override { calls.push_back("npcs"); }
    void ClearModelEntities() override { calls.push_back("models"); }
    void ClearHints() override { calls.push_back("hints"); }
    void ClearMarkers() override { calls.push_back("markers"); }
    void ClearDefinitionCaches() override { calls.push_back("definition caches"); }
    SceneManager& Scenes() override { return scenes; }
    void ReloadCurrentScene() override { calls.push_back("reload scene"); }
    int32_t AppMode() override { return mode; }
    void RetireWorldConnection() override { calls.push_back("retire connection"); }
};

// Shared by the direct clear and the rebuild tests, which expect it as one unbroken run between
// "keep log" and "definition caches".
const std::vector<std::string> kClearOrder = {
    "spot effects", "projectiles", "players", "item stacks", "npcs", "models", "hints", "markers",
};

TEST(WorldResetTest, ClearingEmptiesTheCollectionsInOrder)
{
    RecordingResetHost host;
    WorldState::ClearWorldEntities(host);
    EXPECT_EQ(host.calls, kClearOrder);
}

TEST(WorldResetTest, RebuildKeepsTheLogAndMakesTheSceneAgainFromItsSource)
{
    RecordingResetHost host;
    // The map definition inside is null because the test only needs the source's identity,
    // compared by pointer after the rebuild.
    auto source = MakeHeapShared<SceneMapSource>(SharedPtr<CoordMapDefinition>());
    // Four different bounds make a swapped or dropped coordinate show up in the checks below.
    const SceneRef old = host.scenes.CreateScene(source, 10, 20, 12, 25);
    ASSERT_TRUE(old);
    WorldState world;
    world.RebuildWorld(host);

    std::vector<std::string> expected = { "keep log" };
    expected.insert(expected.end(), kClearOrder.begin(), kClearOrder.end());
    expected.push_back("definition caches");
    expected.push_back("retire connection");
    // No "reload scene" appears here: with a source the scene is made anew through the
    // SceneManager.
    EXPECT_EQ(host.calls, expected);

    const SceneRef& made = host.scenes.GetCurrentScene();
    ASSERT_TRUE(made);
    EXPECT_NE(made.Get(), old.Get());
    EXPECT_EQ(made->MapSource().Get(), source.Get());
    EXPECT_EQ(made->MinSquareX(), 10);
    EXPECT_EQ(made->MinSquareZ(), 20);
    EXPECT_EQ(made->MaxSquareX(), 12);
    EXPECT_EQ(made->MaxSquareZ(), 25);
    EXPECT_TRUE(world.loadingHold.on);
}

TEST(WorldResetTest, RebuildWithoutASourceReloadsInPlaceAndOutsideTheGameLeavesTheConnection)
{
    RecordingResetHost host;
    host.mode = 10;
    const SceneRef old = host.scenes.CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(old);
    WorldState world;
    world.RebuildWorld(host);
    // Being the last entry, the reload also shows that no "retire connection" was recorded after
    // it in mode 10.
    EXPECT_EQ(host.calls.back(), "reload scene");
    EXPECT_EQ(host.scenes.GetCurrentScene().Get(), old.Get());
    EXPECT_FALSE(world.loadingHold.on);
    EXPECT_EQ(world.loadingHold.lastValue, 0);
}

TEST(WorldResetTest, RebuildWithoutASceneStillClearsEverything)
{
    RecordingResetHost host;
    WorldState world;
    world.RebuildWorld(host);
    std::vector<std::string> expected = { "keep log" };
    expected.insert(expected.end(), kClearOrder.begin(), kClearOrder.end());
    expected.push_back("definition caches");
    expected.push_back("retire connection");
    // With no scene there is neither a new one to make nor one to reload, so the list ends with
    // the connection and the hold stays off.
    EXPECT_EQ(host.calls, expected);
    EXPECT_FALSE(world.loadingHold.on);
}

} // namespace
} // namespace hvn
