/*
 * Exercises the lookup of characters by reference or key, and what clearing a table does to the
 * characters in it. NPCs live in a hash table that chains keys sharing a bucket, players in a
 * table of numbered slots, and a packed reference picks one of the two by its kind. The clearing
 * cases hang characters under one parent node and give them effects that count their own
 * destruction, so stripping shows up as child counts and a counter. The last case runs the
 * declutter pass over both tables and reads its result from each character's culled flag.
 */
#include "handlers/EntityTables.h"

#include "core/HeapShared.h"
#include "scene/CharacterDeclutter.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace hvn;

namespace {

// Minimal tables: NPCs 5, 18, 37 and 70 in 13 buckets (5, 18 and 70 share bucket 5) and players
// 0 and 9.
struct Tables {
    Tables()
    {
        // Three of the four keys collide (5, 18 and 70 are all 5 modulo 13) while 37 lands in
        // bucket 11, so lookups cover both a chain and a bucket with one entry.
        for (int32_t index : {5, 37, 70, 18})
            npcs.Insert(index, MakeHeapShared<NonPlayerCharacter>(index));
        // Players carry 1000 plus their slot as character index, so a lookup that went to the
        // wrong table shows up: slot 9 answers 1009, never 9.
        for (int32_t index : {0, 9})
            players.Set(index, MakeHeapShared<NonPlayerCharacter>(1000 + index));
    }
    EntityHashTable npcs {13};
    EntityTable players {2048};
    // Holds the addresses of the two tables above, so a copied Tables would still look into the
    // original's tables.
    CharacterTables view {&npcs, &players};
};

} // namespace

TEST(EntityTablesTest, AReferenceResolvesByItsKindAndIndex)
{
    Tables tables;
    struct Case {
        const char* name;
        // The low 16 bits are the index and the byte above them is the kind, 1 for NPCs and 2 for
        // players: 0x10025 is kind 1, index 0x25 = 37. The cases expect the top byte to be
        // ignored.
        int32_t reference;
        int32_t character; // the character index expected, -1 none
    };
    const Case cases[] = {
        {"npc 37", 0x10025, 37},
        {"npc 70 behind 5 in its bucket", 0x10046, 70},
        {"npc 18 ahead of 5 in its bucket", 0x10012, 18},
        {"npc not in the table", 0x10006, -1},
        {"player 9", 0x20009, 1009},
        {"player 0", 0x20000, 1000},
        {"empty player slot", 0x20001, -1},
        {"player index past the table", 0x2FFFF, -1},
        {"kind 3 names nothing", 0x30025, -1},
        {"kind 0 names nothing", 0x00025, -1},
        {"top byte set, kind 1", int32_t(0xFF010025u), 37},
        {"the default reference", EntityRef::kNone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharacterRef found = EntityRef::Resolve(tables.view, c.reference);
        // An unresolved reference is folded to -1, which no character here has as its index, so
        // hits and misses share one comparison.
        EXPECT_EQ(found ? found->CharacterIndex() : -1, c.character);
    }
    // Missing tables answer nothing.
    EXPECT_FALSE(EntityRef::Resolve({}, 0x10025));
    EXPECT_FALSE(EntityRef::Resolve({}, 0x20009));
}

TEST(EntityTablesTest, TheNpcTableFindsReplacesAndRemovesByKey)
{
    // With 7 buckets the keys 3 and 10 share bucket 3, so replacing or removing one must leave its
    // neighbour in the chain reachable.
    EntityHashTable table(7);
    EXPECT_FALSE(table.Find(3));
    EXPECT_FALSE(table.Find(-1)) << "a negative key is a bucket like any other";
    table.Insert(-1, MakeHeapShared<NonPlayerCharacter>(1));
    table.Insert(3, MakeHeapShared<NonPlayerCharacter>(3));
    table.Insert(10, MakeHeapShared<NonPlayerCharacter>(10));
    EXPECT_EQ(table.Find(-1)->CharacterIndex(), 1);
    // The same key with a different character: 33 instead of 3 tells the replacement from the
    // entry it replaced.
    table.Insert(3, MakeHeapShared<NonPlayerCharacter>(33));
    EXPECT_EQ(table.Find(3)->CharacterIndex(), 33);
    EXPECT_EQ(table.Find(10)->CharacterIndex(), 10);
    EXPECT_TRUE(table.Remove(3));
    // The second removal finds nothing, which also shows that the insert over key 3 left no older
    // entry behind it.
    EXPECT_FALSE(table.Remove(3));
    EXPECT_FALSE(table.Find(3));
    EXPECT_EQ(table.Find(10)->CharacterIndex(), 10);
}

TEST(EntityTablesTest, ThePlayerTableRefusesIndexesOutsideItsSlots)
{
    // Four slots take indexes 0 to 3, so 4 is the first refused index and 3 the last accepted one.
    EntityTable table(4);
    EXPECT_FALSE(table.Set(4, MakeHeapShared<NonPlayerCharacter>(4)));
    EXPECT_FALSE(table.Set(-1, MakeHeapShared<NonPlayerCharacter>(4)));
    EXPECT_TRUE(table.Set(3, MakeHeapShared<NonPlayerCharacter>(3)));
    EXPECT_EQ(table.Slot(3)->CharacterIndex(), 3);
    // Reading outside the slots gives an empty reference, just as reading an empty slot does.
    EXPECT_FALSE(table.Slot(65535));
    EXPECT_FALSE(table.Slot(-5));
}

namespace {

// An effect that counts itself out when it goes.
class CountedEffect final : public SlotEffect {
public:
    // Keeps a reference to the host's counter, so the host must outlive every effect it created.
    explicit CountedEffect(int& gone) : m_gone(gone) {}
    ~CountedEffect() override { ++m_gone; }
    int32_t EffectId() const override { return 1; }
    std::optional<EffectAnimationFields> Animation() const override { return std::nullopt; }
    void Restart(int32_t, int32_t) override {}

private:
    int& m_gone;
};

class CountedEffectHost final : public EffectSlotHost {
public:
    std::optional<EffectDefinitionFields> EffectDefinition(int32_t) override { return std::nullopt; }
    std::optional<EffectAnimationFields> AnimationDefinition(int32_t) override { return std::nullopt; }
    std::unique_ptr<SlotEffect> CreateEffect(int32_t, const EffectPlacement&, const EffectRequest&) override
    {
        // Every request gets an effect, although the host knows no effect or animation
        // definitions.
        return std::make_unique<CountedEffect>(gone);
    }
    int gone = 0;
};

// A character standing under `parent` with effects in slots 0 and 4.
SharedPtr<NonPlayerCharacter> StandingCharacter(int32_t index, SceneNode& parent, CountedEffectHost& host)
{
    // The caller receives a reference of its own; whether the character outlives a table's Clear
    // depends on whether the caller keeps it. Each character adds one child to the parent and two
    // effects to the final count.
    SharedPtr<NonPlayerCharacter> c = MakeHeapShared<NonPlayerCharacter>(index);
    parent.AddChild(*c->Node());
    for (int32_t slot : {0, 4}) {
        EffectRequest request;
        request.effectId = 1;
        EXPECT_TRUE(c->SetEffectSlot(slot, {}, request, host));
    }
    return c;
}

class EntityTablesClearTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pools are acquired before the first node is allocated and released after the parent
        // node has gone back, so the order in TearDown mirrors this one.
        ASSERT_TRUE(SceneNodePools::Acquire());
        parent = AllocateSceneNode();
    }
    void TearDown() override
    {
        SceneNode::Release(parent);
        SceneNodePools::Release();
    }
    SceneNode* parent = nullptr;
    CountedEffectHost host;
};

} // namespace

TEST_F(EntityTablesClearTest, TheNpcTableLetsEveryCharacterGoStrippedAndForgetsItsKnownList)
{
    EntityHashTable table(13);
    // 5, 18 and 70 share a bucket.
    std::vector<SharedPtr<NonPlayerCharacter>> kept;
    // These references keep all four characters alive through Clear, so the lost nodes and effects
    // checked below come from Clear itself and not from the characters being destroyed.
    for (int32_t index : {5, 18, 70, 37})
        kept.push_back(StandingCharacter(index, *parent, host));
    for (const SharedPtr<NonPlayerCharacter>& c : kept)
        table.Insert(c->CharacterIndex(), c);
    ASSERT_EQ(parent->ChildCount(), 4u);

    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    for (int32_t index : {5, 18, 70, 37})
        EXPECT_FALSE(table.Find(index)) << index;
    EXPECT_EQ(parent->ChildCount(), 0u);
    EXPECT_EQ(host.gone, 8) << "both effects of every character";
    for (const SharedPtr<NonPlayerCharacter>& c : kept) {
        SCOPED_TRACE(c->CharacterIndex());
        EXPECT_EQ(c->Node()->parent, nullptr);
        EXPECT_EQ(c->Effects().Slot(0), nullptr);
        EXPECT_EQ(c->Effects().Slot(4), nullptr);
    }
    EXPECT_EQ(table.KnownCount(), 0u);
    // The whole known list is checked up to its capacity, not just its count: every entry must
    // read -1.
    for (size_t i = 0; i < EntityHashTable::kKnownCapacity; ++i)
        ASSERT_EQ(table.Known(i), -1) << i;

    // The table takes characters again after it was cleared, and a second clear of an empty
    // table changes nothing.
    table.Insert(5, kept[0]);
    EXPECT_EQ(table.Find(5).Get(), kept[0].Get());
    table.Clear();
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
}

TEST_F(EntityTablesClearTest, ThePlayerTableEmptiesEverySlotAndTheCharactersGoWithTheLastReference)
{
    EntityTable table(2048);
    table.Clear(); // all slots empty: nothing to do
    WeakPtr<Character> first;
    {
        // These two references end with the block, leaving the table as the only owner of
        // characters 0 and 2047, the first and last of the 2048 slots. Character 9 below stays
        // held outside the table, so both kinds of ownership go through one Clear.
        SharedPtr<NonPlayerCharacter> a = StandingCharacter(0, *parent, host);
        SharedPtr<NonPlayerCharacter> b = StandingCharacter(2047, *parent, host);
        first = WeakPtr<Character>(a);
        ASSERT_TRUE(table.Set(0, a));
        ASSERT_TRUE(table.Set(2047, b));
    }
    SharedPtr<NonPlayerCharacter> held = StandingCharacter(9, *parent, host);
    ASSERT_TRUE(table.Set(9, held));

    table.Clear();
    for (int32_t index : {0, 9, 2047})
        EXPECT_FALSE(table.Slot(index)) << index;
    EXPECT_FALSE(first.Lock()) << "the table held the last reference";
    EXPECT_EQ(parent->ChildCount(), 0u);
    EXPECT_EQ(held->Node()->parent, nullptr);
    EXPECT_EQ(held->Effects().Slot(0), nullptr);
    // Three characters with two effects each, whether the character itself was destroyed or is
    // still held.
    EXPECT_EQ(host.gone, 6);
}

namespace {

// A character of the declutter cases at the centre of tile (tileX, 10) on level 0.
SharedPtr<Character> DeclutterTablesCharacter(int32_t index, int32_t tileX, uint16_t code)
{
    SharedPtr<Character> c = MakeHeapShared<NonPlayerCharacter>(index);
    c->SetLevel(0);
    c->Movement().Reset({});
    // Tiles are 512 units wide and the 256 puts the character in the middle: tile 10 gives 10 *
    // 512 + 256 = 5376.
    c->Node()->SetLocalPosition({float(tileX * 512 + 256), 0.0f, float(10 * 512 + 256)});
    c->stateCode = code;
    return c;
}

} // namespace

TEST(EntityTablesTest, DeclutterVisitsTheListedCharactersAroundTheLocalPlayer)
{
    // Players 1 (local) and 2 share tile (10, 10), player 2 with the higher code; player 3 stands
    // alone on tile 11. NPC 40 has the highest code on tile 10 but the server has not named it in
    // an update, so it is not among the known characters and takes no part.
    EntityTable players {64};
    EntityHashTable npcs {13};
    const SharedPtr<Character> local = DeclutterTablesCharacter(1, 10, 5);
    const SharedPtr<Character> higher = DeclutterTablesCharacter(2, 10, 9);
    const SharedPtr<Character> alone = DeclutterTablesCharacter(3, 11, 1);
    const SharedPtr<Character> unnamed = DeclutterTablesCharacter(40, 10, 30);
    for (const SharedPtr<Character>& c : {local, higher, alone}) {
        ASSERT_NE(players.MakeSlot(c->CharacterIndex()), nullptr);
        ASSERT_TRUE(players.Set(c->CharacterIndex(), c));
    }
    // Runs once all three players are in their slots, so that the lists cover them.
    players.RebuildLists();
    npcs.Insert(40, unnamed);

    struct Case {
        const char* name;
        int32_t localIndex;
        // Culled flags of players 1, 2, 3 and NPC 40.
        uint8_t culled[4];
    };
    const Case cases[] = {
        {"the local player in its slot", 1, {1, 0, 0, 1}},
        {"an empty slot: nothing decided", 7, {1, 1, 1, 1}},
        {"an index past the table: nothing decided", 5000, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every flag starts at 1, so a 0 afterwards proves the pass decided on that character. In
        // the first case player 1 stays culled because its code 5 loses to player 2's 9 on the
        // same tile, while NPC 40 merely keeps its preset 1.
        for (const SharedPtr<Character>& character : {local, higher, alone, unnamed})
            character->culled = 1;
        // A new object for each case, so nothing decided in one case carries into the next.
        CharacterDeclutter declutter;
        DeclutterCharacters(declutter, &players, &npcs, c.localIndex);
        EXPECT_EQ(local->culled, c.culled[0]);
        EXPECT_EQ(higher->culled, c.culled[1]);
        EXPECT_EQ(alone->culled, c.culled[2]);
        EXPECT_EQ(unnamed->culled, c.culled[3]);
    }
    // Without tables nothing is visited and nothing breaks.
    CharacterDeclutter declutter;
    DeclutterCharacters(declutter, nullptr, nullptr, 1);
    players.Clear();
}
