// The local player's character as the scripts' player operations read it through the
// application: found through the player record's slot, shown orientation and appearance body.
#include "app/AppScriptLobby.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "script/ScriptOpsLobby.h"

#include "handlers/PlayerTableFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace hvn;

namespace {

Quaternion LobbyPlayerAboutUp(double angle)
{
    return Quaternion { 0.0f, float(std::sin(angle / 2)), 0.0f, float(std::cos(angle / 2)) };
}

class AppScriptLobbyPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        if (subsystems.playerTable)
            subsystems.playerTable->Clear();
        subsystems.playerTable.reset();
        SceneNodePools::Release();
    }

    std::unique_ptr<KilnApp> app = std::make_unique<KilnApp>();
    Subsystems subsystems { *app };
    AppScriptLobby lobby { subsystems };
    kiln_test::NoHighlightContext highlight;
};

TEST_F(AppScriptLobbyPlayerTest, TheEntityIsTheCharacterInThePlayerRecordsSlot)
{
    EXPECT_EQ(lobby.PlayerEntity(), nullptr);
    subsystems.playerRecords = std::make_unique<PlayerRecords>();
    subsystems.playerTable = std::make_unique<EntityTable>(8);
    EXPECT_EQ(lobby.PlayerEntity(), nullptr);
    subsystems.playerRecords->player = std::make_unique<LocalPlayerInfo>();
    subsystems.playerRecords->player->playerIndex = 3;
    // The record comes before its character.
    EXPECT_EQ(lobby.PlayerEntity(), nullptr);

    SharedPtr<PlayerCharacter> other = MakeHeapShared<PlayerCharacter>(2, highlight);
    SharedPtr<PlayerCharacter> own = MakeHeapShared<PlayerCharacter>(3, highlight);
    other->Node()->SetRotation(LobbyPlayerAboutUp(3.0));
    own->Node()->SetRotation(LobbyPlayerAboutUp(1.0));
    ASSERT_NE(subsystems.playerTable->MakeSlot(2), nullptr);
    ASSERT_NE(subsystems.playerTable->MakeSlot(3), nullptr);
    ASSERT_TRUE(subsystems.playerTable->Set(2, other));
    ASSERT_TRUE(subsystems.playerTable->Set(3, own));

    const ScriptPlayerEntity* entity = lobby.PlayerEntity();
    ASSERT_NE(entity, nullptr);
    // 1 radian: 2607 of 16384 units (the other player would read 7822).
    EXPECT_EQ(ScriptOp::EntityYawFine(*entity), 2607);
    // No appearance applied yet: body type 0, whatever the login reply said.
    EXPECT_FALSE(entity->hasAppearance);
    EXPECT_EQ(entity->bodyType, 0);
    EXPECT_FALSE(entity->hasDescription);
    EXPECT_EQ(entity->counter, 0);

    // The entity is read afresh: a turn and an appearance show on the next read.
    own->Node()->SetRotation(LobbyPlayerAboutUp(3.0));
    auto body = std::make_shared<AppearanceBody>();
    body->bodyByte = 1;
    own->server.appearance = body;
    entity = lobby.PlayerEntity();
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(ScriptOp::EntityYawFine(*entity), 7822);
    EXPECT_TRUE(entity->hasAppearance);
    EXPECT_EQ(entity->bodyType, 1);

    // A character of another kind in the slot carries no appearance.
    SharedPtr<NonPlayerCharacter> stranger = NonPlayerCharacter::Create(3, nullptr, {});
    ASSERT_TRUE(subsystems.playerTable->Set(3, stranger));
    entity = lobby.PlayerEntity();
    ASSERT_NE(entity, nullptr);
    EXPECT_FALSE(entity->hasAppearance);
    EXPECT_EQ(entity->bodyType, 0);

    // The scripts' lobby state reads the same entity.
    ScriptLobbyState state;
    lobby.Connect(state, *app);
    EXPECT_EQ(state.PlayerEntity(), entity);
}

} // namespace
