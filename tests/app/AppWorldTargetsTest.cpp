// The world targets of the targeted sub-interfaces as the application finds them: characters and
// players in the tables the start-up steps make (and make again), item stacks by tile and item.
#include "app/KilnApp.h"

#include "app/AppTargetTriggers.h"
#include "app/AppWorldTargets.h"
#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "scene/ItemStackEntity.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneManager.h"
#include "scene/SceneNodePools.h"
#include "scene/TileEntityRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;

namespace {

// Sets up the parts of an application that hold world targets and asks about them in two ways: the
// lookup in the handler context says whether a target exists and fills in its trigger argument,
// and the world targets object hands out a character as a script subject. SetUp makes the
// connections first, then the player table, the character table and the tile registry, each added
// as a mode listener as it is made, and last the scene manager, a scene and the map region. The
// tests put entries straight into those tables and then query them.
class AppWorldTargetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        app = std::make_unique<KilnApp>();
        ASSERT_TRUE(app->CreateConnections());
        app->AddModeListener(app->CreatePlayerTable());
        app->AddModeListener(app->CreateNpcTable());
        app->AddModeListener(app->CreateTileEntityRegistry());
        app->CreateSceneManager();
        scene = app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
        ASSERT_TRUE(scene);
        app->UpdateMapRegion(0, 0, 104, 3);
    }
    void TearDown() override
    {
        // The fixture's hold on the scene goes first, while the application whose manager made it
        // still exists; the node pools go last, after everything that may use nodes.
        scene = SceneRef();
        app.reset();
        SceneNodePools::Release();
    }
    // Reads the pointer from the handler context on each call, so a test asks whatever lookup the
    // application holds at that moment.
    [[nodiscard]] WorldTargetLookup* Lookup() const { return app->SubsystemObjects().handlerContext->worldTargets; }

    std::unique_ptr<KilnApp> app;
    SceneRef scene;
};

TEST_F(AppWorldTargetsTest, TargetsAreFoundInTheWorldsTablesWithTheirTriggerArgument)
{
    const Subsystems& s = app->SubsystemObjects();
    ASSERT_NE(Lookup(), nullptr);
    EXPECT_NE(s.handlerContext->targetTriggers, nullptr) << "the links' trigger scripts have a runner";
    s.npcTable->Insert(12, MakeHeapShared<NonPlayerCharacter>(12));
    // The player table accepts a NonPlayerCharacter too, so what makes a target a player here is
    // the table and the query's kind, not the class of the entity.
    ASSERT_TRUE(s.playerTable->Set(7, MakeHeapShared<NonPlayerCharacter>(7)));
    ASSERT_NE(s.playerTable->MakeSlot(8), nullptr) << "a known player without a character";
    ASSERT_NE(ItemStackEntity::Add(*app->GetTileEntityRegistry(), {0, 10, 20}, 995, 1), nullptr);
    // The second item lands on the same tile as the first, so one stack holds both 995 and 4, and
    // a query can name an item that need not be the first entry.
    ASSERT_NE(ItemStackEntity::Add(*app->GetTileEntityRegistry(), {0, 10, 20}, 4, 1), nullptr);

    using Kind = WorldTargetQuery::Kind;
    struct Case {
        const char* name;
        Kind kind;
        int32_t id;
        int32_t level;
        int32_t x;
        int32_t z;
        bool found;
    };
    // Most misses change one thing from a row that is found: item 5 for 4, level 1 for 0, tile 11
    // for 10. Character and player rows carry level -1 and are still found, so the tile plays no
    // part for them. The placed object row repeats the stack's item and tile, showing that the
    // kind decides where to search.
    const Case cases[] = {
        { "character in the table",     Kind::Character,    12,  -1, 0,  0,  true  },
        { "character not in it",        Kind::Character,    13,  -1, 0,  0,  false },
        { "player with a character",    Kind::Player,       7,   -1, 0,  0,  true  },
        { "player slot without one",    Kind::Player,       8,   -1, 0,  0,  false },
        { "player index outside",       Kind::Player,       5000, -1, 0, 0,  false },
        { "stack holding the item",     Kind::TileStack,    4,   0,  10, 20, true  },
        { "stack without the item",     Kind::TileStack,    5,   0,  10, 20, false },
        { "stack on another level",     Kind::TileStack,    4,   1,  10, 20, false },
        { "no stack on the tile",       Kind::TileStack,    4,   0,  11, 20, false },
        { "no tile",                    Kind::TileStack,    4,   -1, 0,  0,  false },
        { "placed object",              Kind::PlacedObject, 4,   0,  10, 20, false },
    };
    for (const Case& c : cases) {
        WorldTargetQuery query;
        query.kind = c.kind;
        query.id = c.id;
        query.level = c.level;
        query.tileX = c.x;
        query.tileZ = c.z;
        // No case uses -99 as an id, so a lookup that reports a find without writing the argument
        // fails the comparison below.
        int32_t argument = -99;
        EXPECT_EQ(Lookup()->FindTarget(query, argument), c.found) << c.name;
        // What a miss leaves in the argument is not checked.
        if (!c.found)
            continue;
        // A stack's argument is its first entry's item, whichever item the link names.
        const int32_t first = c.kind == Kind::TileStack
            ? app->GetTileEntityRegistry()->Find({0, 10, 20})->Entries().front().itemId
            : c.id;
        // For character 12 and player 7 the argument is the id itself. For the stack it is read
        // back from the registry's front entry, so the test does not depend on how the two items
        // are ordered.
        EXPECT_EQ(argument, first) << c.name;
    }
}

TEST_F(AppWorldTargetsTest, TablesMadeAgainAreTheOnesSearched)
{
    WorldTargetQuery query;
    query.kind = WorldTargetQuery::Kind::Character;
    query.id = 12;
    app->SubsystemObjects().npcTable->Insert(12, MakeHeapShared<NonPlayerCharacter>(12));
    // Puts a fresh table in place of the one that just received character 12. A lookup that had
    // kept a pointer to the earlier table would not see the change.
    app->AddModeListener(app->CreateNpcTable());
    int32_t argument = 0;
    EXPECT_FALSE(Lookup()->FindTarget(query, argument)) << "the new table is empty";
    // The table is fetched again through the subsystems, so this entry goes into the new one.
    app->SubsystemObjects().npcTable->Insert(12, MakeHeapShared<NonPlayerCharacter>(12));
    EXPECT_TRUE(Lookup()->FindTarget(query, argument));
    EXPECT_EQ(argument, 12);
}

// The subjects the targets' trigger runs are given: the table's own character with its kind and
// index, nothing for a missing one or a target that is no character.
TEST_F(AppWorldTargetsTest, CharacterAndPlayerTargetsGiveTheirCharacterAsTheSubject)
{
    const Subsystems& s = app->SubsystemObjects();
    ASSERT_NE(s.worldTargets, nullptr);
    // Held here for the whole test so that the table of cases can keep plain pointers and compare
    // identity.
    const SharedPtr<Character> npc = MakeHeapShared<NonPlayerCharacter>(12);
    const SharedPtr<Character> player = MakeHeapShared<NonPlayerCharacter>(7);
    s.npcTable->Insert(12, npc);
    ASSERT_TRUE(s.playerTable->Set(7, player));
    using Kind = WorldTargetQuery::Kind;
    const struct {
        const char* name;
        Kind kind;
        int32_t id;
        const Character* held;
        // Expected kind is 1 for a character target and 2 for a player target, although both
        // entities are of the same class. The 0 in the other rows is never compared, since the
        // loop moves on once it has seen that there is no subject.
        int32_t subjectKind;
    } cases[] = {
        { "character",               Kind::Character, 12, npc.Get(),    1 },
        { "player",                  Kind::Player,    7,  player.Get(), 2 },
        { "character not there",     Kind::Character, 13, nullptr,      0 },
        { "player slot without one", Kind::Player,    8,  nullptr,      0 },
        { "tile stack",              Kind::TileStack, 12, nullptr,      0 },
    };
    for (const auto& c : cases) {
        WorldTargetQuery query;
        query.kind = c.kind;
        query.id = c.id;
        const SharedPtr<ScriptSubject> subject = s.worldTargets->SubjectOf(query);
        // Covers the tile stack row as well: its id 12 matches a character in the table, yet no
        // subject may come back, because the query's kind is not a character's.
        if (c.held == nullptr) {
            EXPECT_FALSE(subject) << c.name;
            continue;
        }
        ASSERT_TRUE(subject) << c.name;
        EXPECT_EQ(subject->Kind(), c.subjectKind) << c.name;
        EXPECT_EQ(subject->EntityIndex(), c.id) << c.name;
        const auto* held = dynamic_cast<const TargetCharacterSubject*>(subject.Get());
        ASSERT_NE(held, nullptr) << c.name;
        // Compares addresses, so a subject holding a copy of the character would fail.
        EXPECT_EQ(held->Held().Get(), c.held) << c.name;
    }
}

} // namespace
