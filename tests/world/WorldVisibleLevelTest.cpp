// The frame's visible level from the roof setting, the roofs hidden toward the camera and the
// scene's ground options, over a scene of flat squares whose tile flags a test sets.
#include "core/FrameClock.h"
#include "scene/CharacterFixture.h"
#include "scene/MapSquare.h"
#include "world/WorldRenderHost.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

constexpr uint8_t kVisibleLevelCovered = 0x4;
constexpr uint32_t kVisibleLevelFrame = 7;

// The centre of tile (x, z) in world units.
constexpr float TileCentre(int32_t tile)
{
    return float(tile * 512 + 256);
}

class WorldVisibleLevelTest : public CharacterFixture {
protected:
    void SetUp() override
    {
        CharacterFixture::SetUp();
        scene->focusSquareX = 0;
        scene->focusSquareZ = 0;
        clock.TickAt(5000000000ull);
        world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
        // The eye stands above tile (20, 14) and looks at the player on tile (20, 20).
        Aim({ TileCentre(20), 3000.0, TileCentre(14) }, { TileCentre(20), 200.0, TileCentre(20) });
        player.present = true;
        player.level = 0;
        player.position = { TileCentre(20), 105.0f, TileCentre(20) };
    }
    void Aim(const Vector3d& eye, const Vector3d& target)
    {
        ControlledCamera& camera = *world.camera;
        camera.SetEyeController(CameraEyeController::kFixed, true);
        camera.SetTargetController(CameraTargetController::kFixed, true);
        static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted(eye);
        static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted(target);
        camera.Tick(nullptr, 600, 800, 0.02f);
        Vector3d at;
        ASSERT_TRUE(camera.GetEyePosition(at));
        ASSERT_NEAR(at.z, eye.z, 1.0);
    }
    int32_t Level(int32_t removeRoof, Scene* in)
    {
        WorldGroundOptions options;
        options.removeRoof = removeRoof;
        return world.UpdateVisibleLevel(in, *world.camera, player, options, kVisibleLevelFrame);
    }
    bool Hidden(int32_t level, int32_t tileX, int32_t tileZ) const
    {
        return scene->hiddenTiles.IsHidden(*scene, level, tileX, tileZ);
    }

    FrameClock clock;
    WorldState world;
    WorldRenderPlayer player;
};

// Mode 1 cuts at the player's level, mode 3 with the target under a roof too; the dynamic mode
// and every other value draw every level. Without a scene only mode 1 cuts; without a local
// character nothing is cut.
TEST_F(WorldVisibleLevelTest, TheRoofSettingChoosesTheVisibleLevel)
{
    player.level = 1;
    SetTileFlags(1, 20, 20, kVisibleLevelCovered);
    struct Case {
        int32_t removeRoof;
        bool withScene;
        bool withPlayer;
        int32_t visible;
    };
    const Case cases[] = {
        { 0, true, true, 4 }, { 5, true, true, 4 }, { 1, true, true, 1 }, { 2, true, true, 4 },
        { 3, true, true, 1 }, { 1, false, true, 1 }, { 3, false, true, 4 }, { 2, false, true, 4 },
        { 1, true, false, 4 }, { 3, true, false, 4 },
    };
    for (const Case& c : cases) {
        player.present = c.withPlayer;
        scene->playerLevel = 9;
        EXPECT_EQ(Level(c.removeRoof, c.withScene ? scene.Get() : nullptr), c.visible)
            << "mode " << c.removeRoof << " scene " << c.withScene << " player " << c.withPlayer;
        if (c.withScene) {
            EXPECT_EQ(scene->playerLevel, c.withPlayer ? 1 : -1) << c.removeRoof;
            EXPECT_EQ(scene->upperLevelsHidden, c.removeRoof == 2 ? 1 : 0) << c.removeRoof;
        } else {
            EXPECT_EQ(scene->playerLevel, 9) << "no scene field is written without the scene";
        }
    }
}

// The keep-level flag holds the cut of the cover mode even with nothing covered; without it an
// eye over an uncovered tile gives level 3.
TEST_F(WorldVisibleLevelTest, TheKeepLevelFlagHoldsTheCoverModesCut)
{
    EXPECT_EQ(Level(3, scene.Get()), 3);
    world.keepLevel = true;
    EXPECT_EQ(Level(3, scene.Get()), 0);
}

// The dynamic mode takes off the covered roof between the eye and what it looks at and the one
// over the player (who here stands away from the look point), not one beside the way; with the
// override tile set only that tile's roof comes off.
TEST_F(WorldVisibleLevelTest, TheDynamicModeHidesTheRoofsInTheWayOrTheOverrideTile)
{
    SetTileFlags(0, 20, 17, kVisibleLevelCovered);
    SetTileFlags(0, 40, 40, kVisibleLevelCovered);
    SetTileFlags(0, 30, 30, kVisibleLevelCovered);
    player.position = { TileCentre(30), 105.0f, TileCentre(30) };
    EXPECT_EQ(Level(2, scene.Get()), 4);
    EXPECT_TRUE(Hidden(1, 30, 30)) << "the player's roof, outside the close-up states";
    EXPECT_TRUE(Hidden(1, 20, 17));
    EXPECT_TRUE(Hidden(3, 20, 17));
    EXPECT_FALSE(Hidden(0, 20, 17)) << "the player's own level stays";
    EXPECT_FALSE(Hidden(1, 40, 40));

    world.roofOverride = { 0, 40, 40 };
    WorldGroundOptions options;
    options.removeRoof = 2;
    EXPECT_EQ(world.UpdateVisibleLevel(scene.Get(), *world.camera, player, options, kVisibleLevelFrame + 1), 4);
    EXPECT_TRUE(Hidden(1, 40, 40));
    EXPECT_FALSE(Hidden(1, 20, 17)) << "a new frame's mask forgets the walk of the last";

    // Another mode leaves the mask alone: nothing is hidden through it while its flag is clear.
    EXPECT_EQ(Level(0, scene.Get()), 4);
    EXPECT_EQ(scene->upperLevelsHidden, 0);
}

// A close-up camera takes off only the first covered roof on the way to what it looks at, past
// the uncovered tiles before it, and leaves the player's own roof on.
TEST_F(WorldVisibleLevelTest, ACloseUpCameraTakesOffOnlyTheFirstCoveredRoofOnTheWay)
{
    world.camera->SetState(WorldState::kCameraDirected);
    ASSERT_TRUE(world.UsesCloseNearPlane(*world.camera));
    SetTileFlags(0, 20, 17, kVisibleLevelCovered);
    SetTileFlags(0, 30, 30, kVisibleLevelCovered);
    player.position = { TileCentre(30), 105.0f, TileCentre(30) };
    EXPECT_EQ(Level(2, scene.Get()), 4);
    EXPECT_TRUE(Hidden(1, 20, 17)) << "the first covered tile after the uncovered ones";
    EXPECT_FALSE(Hidden(1, 30, 30)) << "close up, the player's roof stays";
}

// The ground options reach the scene; a change of the blending sends every square back to build
// its terrain once, and the same value again touches nothing.
TEST_F(WorldVisibleLevelTest, AChangedGroundBlendingRebuildsEverySquareOnce)
{
    WorldGroundOptions options;
    options.removeRoof = 0;
    options.groundDecor = 0;
    options.groundBlending = 0;
    (void)world.UpdateVisibleLevel(scene.Get(), *world.camera, player, options, kVisibleLevelFrame);
    EXPECT_EQ(scene->groundDecorHidden, 1);
    EXPECT_EQ(scene->groundBlending, 0);
    ASSERT_EQ(squares.size(), 9u);
    for (const SharedPtr<MapSquare>& square : squares) {
        EXPECT_FALSE(square->terrain);
        EXPECT_TRUE(square->previousTerrain);
        EXPECT_EQ(square->groundBlending, 0);
    }

    squares[0]->terrain = terrains[0];
    (void)world.UpdateVisibleLevel(scene.Get(), *world.camera, player, options, kVisibleLevelFrame + 1);
    EXPECT_EQ(squares[0]->terrain.Get(), terrains[0].Get()) << "the same value rebuilds nothing";

    options.groundDecor = 1;
    options.groundBlending = 1;
    (void)world.UpdateVisibleLevel(scene.Get(), *world.camera, player, options, kVisibleLevelFrame + 2);
    EXPECT_EQ(scene->groundDecorHidden, 0);
    EXPECT_EQ(scene->groundBlending, 1);
    EXPECT_FALSE(squares[0]->terrain);
}

} // namespace
} // namespace hvn
