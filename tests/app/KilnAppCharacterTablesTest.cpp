// The character tables as the application makes them: steps 27 and 31 hand both tables to the
// character messages, every mode change lets their characters go, and the shutdown releases
// them before the scenes.
#include "app/KilnApp.h"

#include "core/HeapShared.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "scene/CharacterDefinitionState.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNodePools.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;

namespace {

// Exercises the player and NPC tables inside a real application without running its whole creation
// sequence: the set-up makes the connections, then calls the two table steps by hand. The tests
// compare what the application owns with what the handler context points to after creation, a mode
// change, a rebuild and a shutdown.
class KilnAppCharacterTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pools are acquired before the application exists and released after it is gone, so
        // whatever it still owns is destroyed while they are held. A failed assertion here skips
        // the test body, but TearDown still runs.
        ASSERT_TRUE(SceneNodePools::Acquire());
        app = std::make_unique<KilnApp>();
        ASSERT_TRUE(app->CreateConnections());
        // Each create call returns the table's mode listener. Without adding it, SetMode would not
        // reach the table.
        app->AddModeListener(app->CreatePlayerTable());
        app->AddModeListener(app->CreateNpcTable());
    }
    void TearDown() override
    {
        app.reset();
        SceneNodePools::Release();
    }
    [[nodiscard]] HandlerContext& Context() const { return *app->SubsystemObjects().handlerContext; }

    std::unique_ptr<KilnApp> app;
};

TEST_F(KilnAppCharacterTablesTest, TheCharacterMessagesReachBothTablesAndTheDefinitions)
{
    const Subsystems& s = app->SubsystemObjects();
    ASSERT_NE(s.playerTable, nullptr);
    ASSERT_NE(s.npcTable, nullptr);
    ASSERT_NE(Context().characters, nullptr);
    const CharacterUpdateServices& services = *Context().characters;
    EXPECT_EQ(services.players, s.playerTable.get());
    EXPECT_EQ(services.npcs, s.npcTable.get());
    EXPECT_EQ(s.playerTable->Capacity(), 2048u);
    EXPECT_EQ(s.npcTable->BucketCount(), 1031u);
    EXPECT_NE(services.marks, nullptr);
    ASSERT_NE(services.definitions, nullptr);
    // The definitions service is present even so; only the lookup comes back empty.
    EXPECT_FALSE(services.definitions->FindCharacterDefinition(1)) << "no registry yet";
    ASSERT_TRUE(services.nowMilliseconds);
}

TEST_F(KilnAppCharacterTablesTest, AModeChangeLetsEveryCharacterOfBothTablesGo)
{
    const Subsystems& s = app->SubsystemObjects();
    s.npcTable->Insert(12, MakeHeapShared<NonPlayerCharacter>(12));
    ASSERT_TRUE(s.playerTable->Set(7, MakeHeapShared<NonPlayerCharacter>(7)));
    app->SetMode(AppMode::LoginScreen);
    EXPECT_EQ(s.npcTable->Size(), 0u);
    EXPECT_FALSE(s.playerTable->Slot(7));
    // The entry at position 0 is checked besides the size, so a list of known characters left
    // behind would show.
    EXPECT_EQ(s.npcTable->Known(0), -1);
}

TEST_F(KilnAppCharacterTablesTest, MakingATableAgainKeepsOneListenerAndTheMessagesFollowTheNewTable)
{
    // A reference to the holder, so s.npcTable below reads the new table after the rebuild.
    const Subsystems& s = app->SubsystemObjects();
    // Kept only to compare addresses; it must not be dereferenced after the rebuild.
    const EntityHashTable* before = s.npcTable.get();
    s.npcTable->Insert(12, MakeHeapShared<NonPlayerCharacter>(12));
    app->AddModeListener(app->CreateNpcTable());
    ASSERT_NE(s.npcTable, nullptr);
    EXPECT_NE(s.npcTable.get(), before);
    EXPECT_EQ(Context().characters->npcs, s.npcTable.get());
    EXPECT_EQ(s.npcTable->Size(), 0u);
    app->SetMode(AppMode::LoginScreen); // would reach the released table through a stale link
    EXPECT_EQ(s.npcTable->Size(), 0u);
}

TEST_F(KilnAppCharacterTablesTest, TheShutdownReleasesTheTablesAndTheHandlersForgetThem)
{
    const Subsystems& s = app->SubsystemObjects();
    WeakPtr<NonPlayerCharacter> npc;
    {
        // The block ends this strong reference, leaving the table's own. Otherwise the weak
        // pointer would still lock after the shutdown.
        SharedPtr<NonPlayerCharacter> made = MakeHeapShared<NonPlayerCharacter>(12);
        npc = made;
        s.npcTable->Insert(12, made);
    }
    app->Shutdown();
    EXPECT_FALSE(npc.Lock());
    EXPECT_EQ(s.npcTable, nullptr);
    EXPECT_EQ(s.playerTable, nullptr);
    EXPECT_EQ(s.characterServices, nullptr);
    EXPECT_EQ(Context().characters, nullptr);
    EXPECT_EQ(app->ModeListenerCount(), 0u);
}

} // namespace
