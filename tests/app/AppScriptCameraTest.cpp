// The scripts' camera host over the application's objects: what it answers before the session's
// objects exist, and the local player's entity found through the player table.
#include "app/AppScriptCamera.h"
#include "app/AppScriptEnvironment.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneManager.h"
#include "scene/SceneNodePools.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;

namespace {

// Sets the camera host over a bare set of subsystems that each test fills itself. The host is
// built once, before those objects exist, and must see them when they appear later, so it has to
// look them up at each call.
class AppScriptCameraTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    // Fixture members outlive TearDown, so the table and the scene manager are dropped by hand
    // before the pools are released.
    void TearDown() override
    {
        subsystems.playerTable.reset();
        subsystems.sceneManager.reset();
        SceneNodePools::Release();
    }

    // The order matters: the subsystems are built from the application and the camera from the
    // subsystems.
    std::unique_ptr<KilnApp> app = std::make_unique<KilnApp>();
    Subsystems subsystems { *app };
    AppScriptCamera camera { subsystems, nullptr };
};

TEST_F(AppScriptCameraTest, BeforeTheSessionNothingIsReachable)
{
    EXPECT_EQ(camera.World(), nullptr);
    EXPECT_FALSE(camera.HasLocalPlayer());
    EXPECT_FALSE(camera.LocalPlayerEntity());
    EXPECT_EQ(camera.CurrentScene(), nullptr);
    // With no handler context there is no hook to ask, and the answer falls back to false.
    EXPECT_FALSE(camera.DefaultAlternateCamera());
    EXPECT_EQ(camera.LocalPlayerAppearance(), nullptr);
    int32_t width = -1;
    int32_t height = -1;
    EXPECT_FALSE(camera.WindowSize(width, height));
}

TEST_F(AppScriptCameraTest, TheWorldAndTheLocalPlayersEntityAreTheSessionsOwn)
{
    subsystems.handlerContext = std::make_unique<HandlerContext>();
    subsystems.playerRecords = std::make_unique<PlayerRecords>();
    subsystems.playerTable = std::make_unique<EntityTable>(8);
    subsystems.sceneManager = std::make_unique<SceneManager>(SceneManager::Services {});
    // Comparing addresses shows that the host hands out the context's own world and not a copy.
    EXPECT_EQ(camera.World(), &subsystems.handlerContext->world);
    EXPECT_FALSE(camera.HasLocalPlayer());

    subsystems.playerRecords->player = std::make_unique<LocalPlayerInfo>();
    subsystems.playerRecords->player->playerIndex = 5;
    EXPECT_TRUE(camera.HasLocalPlayer());
    // The record exists before its character does.
    EXPECT_FALSE(camera.LocalPlayerEntity());

    // Non-player characters serve here because the lookup goes by table index, not by kind: 5
    // matches the record, and 4 is there to be passed over.
    SharedPtr<NonPlayerCharacter> other = NonPlayerCharacter::Create(4, nullptr, {});
    SharedPtr<NonPlayerCharacter> own = NonPlayerCharacter::Create(5, nullptr, {});
    ASSERT_NE(subsystems.playerTable->MakeSlot(4), nullptr);
    ASSERT_NE(subsystems.playerTable->MakeSlot(5), nullptr);
    ASSERT_TRUE(subsystems.playerTable->Set(4, other));
    ASSERT_TRUE(subsystems.playerTable->Set(5, own));
    EXPECT_EQ(camera.LocalPlayerEntity().Get(), static_cast<SceneEntity*>(own.Get()));
    // A character that is not a dressed player has no appearance to change.
    EXPECT_EQ(camera.LocalPlayerAppearance(), nullptr);

    // The hook is installed long after the camera was built, and its answer still comes through.
    subsystems.handlerContext->sceneHooks.defaultAlternateCamera = [] { return true; };
    EXPECT_TRUE(camera.DefaultAlternateCamera());
    subsystems.playerTable->Clear();
}

} // namespace
