// The world state's tick, reset and load acknowledgement over the application's own tables, and
// the tables letting their characters go before a scene that outlives them.
#include "app/AppWorldHost.h"

#include "app/AppConsoleHost.h"
#include "app/KilnApp.h"
#include "camera/WorldCamera.h"
#include "core/AnyValue.h"
#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/PlayerRecords.h"
#include "scene/HintManager.h"
#include "login/LocalPlayerInfo.h"
#include "scene/CharacterList.h"
#include "scene/ListedCharacter.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TilePathSlots.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;

namespace {

// Tiles are 512 units a side, and the extra 256 stands the character in the middle of its tile:
// tile (10, 20) gives x 5376 and z 10496. Tests that expect a tile corner rely on this offset,
// since it makes the corner and the position differ. Without a scene argument the character
// belongs to no scene.
SharedPtr<NonPlayerCharacter> CharacterOnTile(int32_t index, int32_t tileX, int32_t tileZ, SceneRef scene = {})
{
    SharedPtr<NonPlayerCharacter> character = NonPlayerCharacter::Create(index, nullptr, std::move(scene));
    MovePoint at;
    at.level = 0;
    at.x = float(tileX * 512 + 256);
    at.z = float(tileZ * 512 + 256);
    character->PlaceAt(at, true);
    return character;
}

// Runs the host over real tables and a real scene manager, without the application around them.
// The host gets raw pointers to objects the fixture owns, so those objects have to stay alive as
// long as the host does.
class AppWorldHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pools come first, because the characters and scenes made later take their nodes from
        // them.
        ASSERT_TRUE(SceneNodePools::Acquire());
        scenes = std::make_unique<SceneManager>(SceneManager::Services {});
        players = std::make_unique<EntityTable>(64);
        npcs = std::make_unique<EntityHashTable>(31);
        AppWorldHost::Hooks hooks;
        // The hooks capture the fixture and read its fields at each call, so a test can change
        // hasLocal or mode after the host is built. A null result is how the host learns that
        // there is no local player.
        hooks.localPlayer = [this]() -> const LocalPlayerInfo* { return hasLocal ? &local : nullptr; };
        hooks.appMode = [this] { return mode; };
        // A fixed frame time keeps whatever grows per frame, such as the reveal radius, the same
        // on every run.
        hooks.frameDeltaSeconds = [] { return 0.02; };
        AppWorldHost::Objects objects;
        objects.players = players.get();
        objects.npcs = npcs.get();
        objects.scenes = scenes.get();
        objects.picking = &picking;
        host = std::make_unique<AppWorldHost>(objects, std::move(hooks));
    }
    void TearDown() override
    {
        // The host goes first because it was given pointers to everything below it. The local
        // player's entity reference and both tables are then emptied, so no character is held from
        // here when the scenes and finally the node pools go.
        host.reset();
        local.entity = {};
        players.reset();
        npcs.reset();
        scenes.reset();
        SceneNodePools::Release();
    }

    // Puts a character in the table and rebuilds the lists, so that the tick's pass over listed
    // players meets it. The checks are EXPECT and not ASSERT because a fatal assertion can't be
    // used in a function that returns a value. The returned reference is good only while the table
    // keeps the character.
    NonPlayerCharacter& AddPlayer(int32_t index, int32_t tileX = 0, int32_t tileZ = 0, SceneRef scene = {})
    {
        SharedPtr<NonPlayerCharacter> character = CharacterOnTile(index, tileX, tileZ, std::move(scene));
        EXPECT_NE(players->MakeSlot(index), nullptr);
        EXPECT_TRUE(players->Set(index, character));
        players->RebuildLists();
        return *character;
    }

    std::unique_ptr<SceneManager> scenes;
    std::unique_ptr<EntityTable> players;
    std::unique_ptr<EntityHashTable> npcs;
    PickingRecord picking;
    LocalPlayerInfo local;
    bool hasLocal = true;
    // The in-game value as the host sees it: the scene ticks at 30 and stays still at 10.
    int32_t mode = 30;
    std::unique_ptr<AppWorldHost> host;
};

TEST_F(AppWorldHostTest, ThePlayerPassStepsEveryListedPlayerWithItsTargetAndLocalFlags)
{
    struct Case {
        int32_t index;
        uint8_t interactionTarget;
        uint8_t localPlayer;
    };
    // One player is the target, one is the local player and one is neither, so a flag set on the
    // wrong character or on all of them fails a row.
    const Case cases[] = {
        { 3, 1, 0 },
        { 5, 0, 1 },
        { 9, 0, 0 },
    };
    for (const Case& c : cases)
        AddPlayer(c.index);
    // The two flags come from different fields: playerIndex says who is local, while packedId
    // carries the kind and index of the interaction target. Here they name players 5 and 3.
    local.playerIndex = 5;
    local.packedId = EntityRef::Make(EntityRef::kPlayer, 3);
    WorldState world;
    // This value is handed to every stepped character and turns up below as codeInfo.mode.
    world.worldUpdateValue = 7;
    world.Tick(40, 2, *host);
    for (const Case& c : cases) {
        const auto& character = static_cast<const NonPlayerCharacter&>(*players->Slot(c.index));
        EXPECT_EQ(character.currentTick, 40) << "player " << c.index;
        EXPECT_EQ(character.codeInfo.mode, 7) << "player " << c.index;
        EXPECT_EQ(character.codeInfo.interactionTarget, c.interactionTarget) << "player " << c.index;
        EXPECT_EQ(character.codeInfo.localPlayer, c.localPlayer) << "player " << c.index;
    }
}

TEST_F(AppWorldHostTest, WithoutALocalPlayerNoCharacterIsTargetedOrLocal)
{
    NonPlayerCharacter& player = AddPlayer(3);
    // The hook now returns null. The player must still be stepped, which the tick number shows,
    // but nobody can be compared with it for the flags or the focus.
    hasLocal = false;
    WorldState world;
    world.Tick(1, 0, *host);
    EXPECT_EQ(player.currentTick, 1);
    EXPECT_EQ(player.codeInfo.interactionTarget, 0);
    EXPECT_EQ(player.codeInfo.localPlayer, 0);
    EXPECT_FALSE(world.focus.IsSet()) << "no local character to focus on";
}

TEST_F(AppWorldHostTest, TheFocusFollowsTheLocalCharacterOnlyBeyondTheDrawDistance)
{
    // The index has to match the character added next, since that is how the local character is
    // found in the table.
    local.playerIndex = 4;
    NonPlayerCharacter& me = AddPlayer(4, 10, 20);
    WorldState world;
    // No scene yet: an unset focus is still set from the character's tile corner.
    world.Tick(1, 0, *host);
    // The character stands at x 5376, in the middle of tile 10, and the focus lands on that tile's
    // corner, 5120.
    EXPECT_EQ(world.focus.level, 0);
    EXPECT_FLOAT_EQ(world.focus.x, 10 * 512.0f);
    EXPECT_FLOAT_EQ(world.focus.z, 20 * 512.0f);

    // The render places the node where the character stands; here the test does.
    auto standAt = [&me](const MovePoint& at) {
        me.PlaceAt(at, true);
        me.Node()->SetLocalPosition({ at.x, 0.0f, at.z });
        me.Node()->MarkSubtreeDirty();
    };
    ASSERT_TRUE(scenes->CreateScene({}, 0, 0, 1, 1));
    // Read from the scene so that the test holds for any draw distance. With 2560, for example,
    // the division gives 5 tiles: the near step is 4 tiles, 2048 units from the focus, and the far
    // step is 6 tiles, which is past the threshold.
    const int32_t threshold = scenes->GetCurrentScene()->drawDistances[scenes->GetCurrentScene()->drawDistanceIndex];
    // Within the threshold (in whole tiles) the focus stays; one tile past it, it moves.
    const int32_t nearTiles = threshold / 512 - 1;
    MovePoint at;
    at.level = 0;
    at.x = float((10 + nearTiles) * 512);
    at.z = float(20 * 512);
    standAt(at);
    world.Tick(2, 0, *host);
    EXPECT_FLOAT_EQ(world.focus.x, 10 * 512.0f);

    // The extra 256 puts the character off the corner, so the last check also proves the rounding.
    // With a threshold of 2560 it stands at tile 16, x 8448, and the focus becomes 8192.
    at.x = float((10 + threshold / 512 + 1) * 512 + 256);
    standAt(at);
    world.Tick(3, 0, *host);
    EXPECT_FLOAT_EQ(world.focus.x, float((10 + threshold / 512 + 1) * 512));
}

TEST_F(AppWorldHostTest, TheSceneTicksAndTheRadiusGrowsOnlyInGame)
{
    ASSERT_TRUE(scenes->CreateScene({}, 0, 0, 1, 1));
    scenes->revealMode = 1;
    // Starts 10 short of the 5000 expected after a single in-game tick. The first tick, in mode
    // 10, must leave both this radius and the scene's tick number alone.
    scenes->revealRadius = 4990.0f;
    mode = 10;
    WorldState world;
    world.Tick(77, 0, *host);
    EXPECT_EQ(scenes->lastUpdateTick, 0u);
    EXPECT_FLOAT_EQ(scenes->revealRadius, 4990.0f);
    mode = 30;
    world.Tick(78, 0, *host);
    EXPECT_EQ(scenes->lastUpdateTick, 78u);
    EXPECT_FLOAT_EQ(scenes->revealRadius, 5000.0f);
    EXPECT_FLOAT_EQ(scenes->innerRadius, 4000.0f);
}

TEST_F(AppWorldHostTest, TargetsResolveThroughTheTableOfTheirKind)
{
    // The two tables hold different indices, 3 for the player and 12 for the NPC, so a lookup in
    // the wrong table finds nothing and can't pass by chance.
    AddPlayer(3);
    SharedPtr<Character> npc = NonPlayerCharacter::Create(12);
    npcs->Insert(12, npc);
    struct Case {
        int32_t reference;
        const Character* expected;
    };
    // After the two hits come the misses: each index under the other kind, a kind that has no
    // table, and the empty reference. All of them resolve to null.
    const Case cases[] = {
        { EntityRef::Make(EntityRef::kNpc, 12), npc.Get() },
        { EntityRef::Make(EntityRef::kPlayer, 3), players->Slot(3).Get() },
        { EntityRef::Make(EntityRef::kNpc, 3), nullptr },
        { EntityRef::Make(EntityRef::kPlayer, 12), nullptr },
        { EntityRef::Make(3, 3), nullptr },
        { EntityRef::kNone, nullptr },
    };
    for (const Case& c : cases)
        EXPECT_EQ(host->ResolveCharacter(c.reference).Get(), c.expected) << std::hex << c.reference;
}

TEST_F(AppWorldHostTest, TheWorldResetLetsTheScenesGoButKeepsTheCharactersInTheirTables)
{
    const SceneRef scene = scenes->CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(scene);
    AddPlayer(3, 0, 0, scene);
    SharedPtr<Character> npc = NonPlayerCharacter::Create(12, nullptr, scene);
    npcs->Insert(12, npc);
    // The reset works on the characters through the host: their scene references become empty,
    // while the table entries stay. The NPC is compared by pointer to show that it is the same
    // object and not a new one.
    WorldState::ClearWorldEntities(*host);
    ASSERT_TRUE(players->Slot(3));
    EXPECT_FALSE(players->Slot(3)->GetScene());
    EXPECT_EQ(npcs->Find(12).Get(), npc.Get());
    EXPECT_FALSE(npc->GetScene());
}

TEST_F(AppWorldHostTest, AnAcknowledgementWithoutAConnectionResetsThePickingAndIsDropped)
{
    // Values unlike the cleared ones, so that the reset shows. The distance goes back to the
    // largest int32, not to zero, so that no hit can be farther than the cleared record.
    picking.entity = 9;
    picking.distance = 12;
    picking.stamp = 5;
    WorldState world;
    world.ackPending = 1;
    world.ackStartMs = 100;
    // The fixture gives the host no connection, so the call returns false. The pending mark is
    // cleared all the same, so a later call does not find this load still waiting.
    EXPECT_FALSE(world.AcknowledgeLoad(250, *host));
    EXPECT_EQ(world.ackPending, 0);
    EXPECT_EQ(picking.entity, 0);
    EXPECT_EQ(picking.distance, 0x7FFFFFFF);
    EXPECT_EQ(picking.stamp, 0);
}

// A scene that outlives the tables: each table lets its characters leave the scene before they
// go, so no node of a destroyed character stays hung in it.
TEST(AppCharacterTablesTest, TablesDestroyedBeforeTheirSceneTakeTheirNodesOutOfIt)
{
    // The inner block ends before the pools are released, so that every node and every holder of
    // one declared in it is gone by then. The tests below keep the same shape.
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        SceneNode* root = AllocateSceneNode(4);
        SceneNode* playerNode = AllocateSceneNode(Character::kNodeChildSlots);
        SceneNode* npcNode = AllocateSceneNode(Character::kNodeChildSlots);
        {
            auto players = std::make_unique<EntityTable>(8);
            auto npcs = std::make_unique<EntityHashTable>(7);
            ASSERT_TRUE(players->Set(2, NonPlayerCharacter::Create(2, playerNode)));
            npcs->Insert(5, NonPlayerCharacter::Create(5, npcNode));
            root->AddChild(*playerNode);
            root->AddChild(*npcNode);
            // Both nodes must hang under the root first, or the empty list after the tables go
            // would prove nothing.
            ASSERT_EQ(root->Children().size(), 2u);
            players.reset();
            npcs.reset();
        }
        EXPECT_EQ(root->Children().size(), 0u);
        // The characters are gone here, yet their nodes can still be read because the test keeps
        // its own hold on them until the releases below.
        EXPECT_EQ(playerNode->parent, nullptr);
        EXPECT_EQ(npcNode->parent, nullptr);
        SceneNode::Release(playerNode);
        SceneNode::Release(npcNode);
        SceneNode::Release(root);
    }
    SceneNodePools::Release();
}

TEST(AppCharacterTablesTest, AListedPlayerLetGoLeavesTheListCompletely)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        // Declared before the characters and the table, so it is destroyed after them and is still
        // there when they leave it.
        CharacterList list;
        auto listed = MakeHeapShared<ListedCharacter>(6, list);
        auto other = MakeHeapShared<ListedCharacter>(7, list);
        list.Add(listed.Get());
        list.Add(other.Get());
        // Added a second time on purpose: the list holds 6, 7, 6, and letting player 6 go has to
        // remove both of its entries and leave 7.
        list.Add(listed.Get());
        EntityTable players(16);
        ASSERT_TRUE(players.Set(6, listed));
        // The local pointer still holds the character, so it is the table letting go, and not the
        // character's destruction, that takes it off the list.
        players.Clear();
        EXPECT_FALSE(list.Contains(listed.Get()));
        ASSERT_EQ(list.Entries().size(), 1u);
        EXPECT_EQ(list.Entries()[0], other.Get());
    }
    SceneNodePools::Release();
}

// Makes a path whose node already hangs under the given parent, so the parent's child count tells
// whether the path is still in the scene.
std::unique_ptr<ModelEntity> PathUnder(SceneNode& parent)
{
    SceneNode* node = AllocateSceneNode(2);
    parent.AddChild(*node);
    return std::make_unique<ModelEntity>(node, SceneRef(), 0, nullptr);
}

TEST(TilePathSlotsTest, PathsLeaveTheirSceneOnEveryClearAndWhenTheSlotsGoFirst)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        SceneNode* root = AllocateSceneNode(8);
        {
            TilePathSlots paths;
            // The valid slots run from 0 to 7. Both neighbours of that range are refused, and the
            // path passed in is destroyed with the call.
            EXPECT_FALSE(paths.Set(8, PathUnder(*root)));
            EXPECT_FALSE(paths.Set(-1, PathUnder(*root)));
            EXPECT_EQ(root->Children().size(), 0u) << "a refused path is let go at once";
            ASSERT_TRUE(paths.Set(0, PathUnder(*root)));
            ASSERT_TRUE(paths.Set(7, PathUnder(*root)));
            // Filling slot 7 again destroys the path it held, so the root has 2 children and not
            // 3.
            ASSERT_TRUE(paths.Set(7, PathUnder(*root)));
            EXPECT_EQ(root->Children().size(), 2u) << "a replaced path leaves its scene";
            paths.Clear();
            EXPECT_EQ(root->Children().size(), 0u);
            EXPECT_EQ(paths.Slot(0), nullptr);
            EXPECT_EQ(paths.Slot(7), nullptr);
            // Filled again after the clear, so that the destructor at the end of this block has a
            // path to take out.
            ASSERT_TRUE(paths.Set(3, PathUnder(*root)));
            ASSERT_NE(paths.Slot(3), nullptr);
        }
        // The slots went before the scene: nothing of theirs is left under its root.
        EXPECT_EQ(root->Children().size(), 0u);
        SceneNode::Release(root);
    }
    SceneNodePools::Release();
}

TEST(KilnAppWorldTickTest, TilePathsGoOnEveryModeChangeAndWithTheWorldReset)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        SceneNode* root = AllocateSceneNode(8);
        auto app = std::make_unique<KilnApp>();
        // The slots are registered as a mode listener, which is how SetMode reaches them and
        // empties them.
        app->AddModeListener(app->CreateTilePathSlots());
        TilePathSlots* paths = app->SubsystemObjects().tilePaths.get();
        ASSERT_NE(paths, nullptr);
        ASSERT_TRUE(paths->Set(1, PathUnder(*root)));
        app->SetMode(AppMode::LoginScreen);
        EXPECT_EQ(paths->Slot(1), nullptr);
        ASSERT_TRUE(paths->Set(2, PathUnder(*root)));
        WorldState::ClearWorldEntities(app->WorldHost());
        EXPECT_EQ(paths->Slot(2), nullptr);
        EXPECT_EQ(root->Children().size(), 0u);
        // The application owns the slots, so it goes before the root that their paths were hung
        // under.
        app.reset();
        SceneNode::Release(root);
    }
    SceneNodePools::Release();
}

// A hint on an NPC marks that NPC as a hint target in the world tick; the world reset takes the
// icon away and keeps the table's characters.
TEST(KilnAppWorldTickTest, AHintedNpcIsAHintTargetUntilTheWorldReset)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        auto app = std::make_unique<KilnApp>();
        ASSERT_TRUE(app->CreateConnections());
        app->AddModeListener(app->CreatePlayerTable());
        app->AddModeListener(app->CreateNpcTable());
        app->AddModeListener(app->CreateHintManager());
        const Subsystems& s = app->SubsystemObjects();
        ASSERT_NE(s.hints, nullptr);
        // The local player's record is filled in by hand, as no login runs here. Its index matches
        // the character put in the player table next.
        s.playerRecords->player = std::make_unique<LocalPlayerInfo>();
        s.playerRecords->player->playerIndex = 1;
        ASSERT_TRUE(s.playerTable->Set(1, CharacterOnTile(1, 10, 10)));
        s.playerTable->RebuildLists();
        SharedPtr<NonPlayerCharacter> npc = CharacterOnTile(12, 11, 10);
        s.npcTable->Insert(12, npc);

        HintRequest request;
        request.slot = 2;
        request.targetType = int32_t(HintTargetType::Npc);
        request.targetIndex = 12;
        ASSERT_TRUE(s.hints->Request(request));
        AppWorldHost& host = app->WorldHost();
        host.UpdateHints();
        ASSERT_NE(s.hints->Icon(2), nullptr);
        int32_t targets[8] {};
        // The call fills the array from the front and returns how many entries it wrote. An entry
        // is the plain NPC index, 12, and not a packed reference.
        ASSERT_EQ(host.HintIconTargets(targets), 1u);
        EXPECT_EQ(targets[0], 12);

        WorldState::ClearWorldEntities(host);
        EXPECT_EQ(s.hints->Icon(2), nullptr);
        // The array still holds the 12 from the earlier call, so only the returned count says that
        // no target is left.
        EXPECT_EQ(host.HintIconTargets(targets), 0u);
        EXPECT_EQ(s.npcTable->Find(12).Get(), npc.Get());
    }
    SceneNodePools::Release();
}

// The application's tick runs the world over its own tables once the handlers' context and the
// scene manager exist.
TEST(KilnAppWorldTickTest, TheTickRunsTheWorldOverTheApplicationsScenes)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        auto app = std::make_unique<KilnApp>();
        app->TickWorld(); // nothing made yet: nothing to run
        ASSERT_TRUE(app->CreateConnections());
        app->AddModeListener(app->CreatePlayerTable());
        app->AddModeListener(app->CreateNpcTable());
        app->CreateSceneManager();
        SceneManager* scenes = app->GetSceneManager();
        ASSERT_NE(scenes, nullptr);
        ASSERT_TRUE(scenes->CreateScene({}, 0, 0, 1, 1));
        app->SetMode(AppMode::Game);
        ASSERT_TRUE(scenes->GetCurrentScene()) << "entering the game keeps the scene";
        app->TickWorld();
        // Compared with the application's own counter, since TickWorld takes no tick number from
        // the caller.
        EXPECT_EQ(scenes->lastUpdateTick, uint32_t(app->TotalTicks()));
    }
    SceneNodePools::Release();
}

// The world state hears every mode change through the application's link: entering the game
// puts the region base back and keeps its cameras where they are held, leaving it empties the
// scenes; the cameras find the characters they follow through the application's two tables.
TEST(KilnAppWorldTickTest, TheWorldStateHearsModeChangesAndItsCamerasFindTheTablesCharacters)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        auto app = std::make_unique<KilnApp>();
        // Linked before the connections exist, so the first mode change arrives with no world
        // state and must pass without effect.
        app->AddModeListener(app->CreateWorldStateModeLink());
        app->SetMode(AppMode::LoginScreen); // no world state yet: nothing to tell
        ASSERT_TRUE(app->CreateConnections());
        app->AddModeListener(app->CreatePlayerTable());
        app->AddModeListener(app->CreateNpcTable());
        app->CreateSceneManager();
        const Subsystems& s = app->SubsystemObjects();
        WorldState& world = s.handlerContext->world;
        ASSERT_NE(world.camera, nullptr);
        // Kept only to compare addresses later: the mode change must leave the camera object where
        // it is, so that pointers to it stay good.
        const void* camera = world.camera.get();
        SharedPtr<NonPlayerCharacter> npc = CharacterOnTile(12, 11, 10);
        s.npcTable->Insert(12, npc);
        ASSERT_TRUE(s.playerTable->Set(3, CharacterOnTile(3, 10, 10)));
        ASSERT_TRUE(world.cameraResolver);
        // Kind 1 looks in the NPC table and kind 2 in the player table. An index that is not in
        // the table, or an unknown kind such as 5, gives an empty result.
        EXPECT_EQ(world.cameraResolver(1, 12).Get(), static_cast<SceneEntity*>(npc.Get()));
        EXPECT_EQ(world.cameraResolver(2, 3).Get(), static_cast<SceneEntity*>(s.playerTable->Slot(3).Get()));
        EXPECT_FALSE(world.cameraResolver(1, 13));
        EXPECT_FALSE(world.cameraResolver(5, 12));

        SceneManager* scenes = app->GetSceneManager();
        ASSERT_TRUE(scenes->CreateScene({}, 0, 0, 1, 1));
        // Set to values other than zero so that the return to zero on entering the game can be
        // seen.
        world.sceneBaseX = 7;
        world.sceneBaseZ = 9;
        app->SetMode(AppMode::Game);
        EXPECT_EQ(world.sceneBaseX, 0);
        EXPECT_EQ(world.sceneBaseZ, 0);
        EXPECT_EQ(world.camera.get(), camera) << "the cameras are made again in place";
        EXPECT_TRUE(scenes->GetCurrentScene()) << "entering the game keeps the scene";
        app->SetMode(AppMode::LoginScreen);
        EXPECT_FALSE(scenes->GetCurrentScene()) << "leaving the game empties the scenes";
    }
    SceneNodePools::Release();
}

// The console's camera coordinates come from the world state's active camera: each point stays
// as given while its controller cannot answer, and follows a fixed eye and look point after.
TEST(KilnAppWorldTickTest, TheConsoleReadsTheCameraPointsOfTheWorldState)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        auto app = std::make_unique<KilnApp>();
        AppConsoleHost host(*app);
        // The level of -1 and the zeros are the caller's starting values; they show which fields
        // the host writes and which it leaves alone.
        AnyCoord position { -1, 0.0f, 0.0f, 0.0f };
        AnyCoord lookAt { -1, 0.0f, 0.0f, 0.0f };
        host.CameraCoordinates(position, lookAt); // no world state yet
        EXPECT_EQ(position.x, 0.0f);
        ASSERT_TRUE(app->CreateConnections());
        WorldState& world = app->SubsystemObjects().handlerContext->world;
        ASSERT_NE(world.camera, nullptr);
        host.CameraCoordinates(position, lookAt); // a camera without controllers
        EXPECT_EQ(position.level, -1);
        EXPECT_EQ(position.x, 0.0f);
        EXPECT_EQ(lookAt.z, 0.0f);

        SharedPtr<NonPlayerCharacter> followed = CharacterOnTile(4, 6, 6);
        world.camera->FollowEntity(followed, false);
        const Vector3d current { 1, 2, 3 };
        // The height comes last here: 700, 900, 800 means x 700, z 900 and y 800, as the checks
        // below show. LookAtPoint takes its point in plain x, y, z order, so the two calls can't
        // share an argument order.
        world.camera->MoveEyeTo(700, 900, 800, 10, 100, true, current);
        world.camera->LookAtPoint(100, 200, 300, 10, 100, true, current);
        host.CameraCoordinates(position, lookAt);
        // Only x, y and z are filled in; the level keeps the value the caller gave, even when the
        // camera can answer.
        EXPECT_EQ(position.level, -1);
        EXPECT_EQ(position.x, 700.0f);
        EXPECT_EQ(position.y, 800.0f);
        EXPECT_EQ(position.z, 900.0f);
        EXPECT_EQ(lookAt.x, 100.0f);
        EXPECT_EQ(lookAt.y, 200.0f);
        EXPECT_EQ(lookAt.z, 300.0f);
    }
    SceneNodePools::Release();
}

} // namespace
