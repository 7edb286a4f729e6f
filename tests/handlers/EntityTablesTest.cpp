#include "handlers/EntityTables.h"

#include "core/HeapShared.h"
#include "scene/NonPlayerCharacter.h"

#include <gtest/gtest.h>

using namespace hvn;

namespace {

// Minimal tables: NPCs 5, 18, 37 and 70 in 13 buckets (5, 18 and 70 share bucket 5) and players
// 0 and 9.
struct Tables {
    Tables()
    {
        for (int32_t index : {5, 37, 70, 18})
            npcs.Insert(index, MakeHeapShared<NonPlayerCharacter>(index));
        for (int32_t index : {0, 9})
            players.Set(index, MakeHeapShared<NonPlayerCharacter>(1000 + index));
    }
    EntityHashTable npcs {13};
    EntityTable players {2048};
    CharacterTables view {&npcs, &players};
};

} // namespace

TEST(EntityTablesTest, AReferenceResolvesByItsKindAndIndex)
{
    Tables tables;
    struct Case {
        const char* name;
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
        EXPECT_EQ(found ? found->CharacterIndex() : -1, c.character);
    }
    // Missing tables answer nothing.
    EXPECT_FALSE(EntityRef::Resolve({}, 0x10025));
    EXPECT_FALSE(EntityRef::Resolve({}, 0x20009));
}

TEST(EntityTablesTest, TheNpcTableFindsReplacesAndRemovesByKey)
{
    EntityHashTable table(7);
    EXPECT_FALSE(table.Find(3));
    EXPECT_FALSE(table.Find(-1)) << "a negative key is a bucket like any other";
    table.Insert(-1, MakeHeapShared<NonPlayerCharacter>(1));
    table.Insert(3, MakeHeapShared<NonPlayerCharacter>(3));
    table.Insert(10, MakeHeapShared<NonPlayerCharacter>(10));
    EXPECT_EQ(table.Find(-1)->CharacterIndex(), 1);
    table.Insert(3, MakeHeapShared<NonPlayerCharacter>(33));
    EXPECT_EQ(table.Find(3)->CharacterIndex(), 33);
    EXPECT_EQ(table.Find(10)->CharacterIndex(), 10);
    EXPECT_TRUE(table.Remove(3));
    EXPECT_FALSE(table.Remove(3));
    EXPECT_FALSE(table.Find(3));
    EXPECT_EQ(table.Find(10)->CharacterIndex(), 10);
}

TEST(EntityTablesTest, ThePlayerTableRefusesIndexesOutsideItsSlots)
{
    EntityTable table(4);
    EXPECT_FALSE(table.Set(4, MakeHeapShared<NonPlayerCharacter>(4)));
    EXPECT_FALSE(table.Set(-1, MakeHeapShared<NonPlayerCharacter>(4)));
    EXPECT_TRUE(table.Set(3, MakeHeapShared<NonPlayerCharacter>(3)));
    EXPECT_EQ(table.Slot(3)->CharacterIndex(), 3);
    EXPECT_FALSE(table.Slot(65535));
    EXPECT_FALSE(table.Slot(-5));
}
