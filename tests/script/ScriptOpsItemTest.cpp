// Item fields read by scripts through the registry.

#include "script/ScriptDefinitionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;
using kiln_test::U32;

// Hand-written item records are put into a definition fixture, and small scripts then read their
// fields back through the item ops. ItemText closes each text with the zero byte that ends it
// inside a record, and PutItems stores the records before a test calls MakeReady, after which the
// ops answer from them. Results come back as the int stack and the list of pushed texts, so each
// test compares both value and order. Further tests cover ids without a record, a registry that
// was never made ready, and the defaults that depend on the account.
std::vector<uint8_t> ItemText(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Items live in group id >> 8, file id & 0xff; ids from 256 keep them apart from the other types'
// group 0 records.
void PutItems(DefinitionFixture& f)
{
    // 256: every field read here set, flag D cleared by opcode 15, flag E by 168.
    f.source.Put(1, 0, Join({ { 2 }, ItemText("Sword"), { 3 }, ItemText("Shown"), { 131 }, ItemText("Alt"), { 30 }, ItemText("Wield"),
                              { 35 }, ItemText("Use"), { 11, 12 }, U32(500), { 43 }, U32(77), { 69 }, U32(9),
                              { 94, 0, 5, 163, 0, 6, 13, 7, 14, 255, 27, 8, 152, 0, 42, 168, 15, 0 } }));
    // 257: kind 2; the byte of opcode 96 clears flag D after decoding.
    f.source.Put(1, 1, Join({ { 2 }, ItemText("Plain"), { 165, 96, 1, 0 } }));
    // 258: members item.
    f.source.Put(1, 2, Join({ { 2 }, ItemText("Gem"), { 3 }, ItemText("Shiny gem"), { 16, 0 } }));
    // 259: only linked ids (pair 2 -> 10, pair 1 -> 11).
    f.source.Put(1, 3, { 161, 0, 10, 97, 0, 11, 0 });
    // 260: pair 2 names linked item 261 and template 262, which the finish step needs to exist.
    f.source.Put(1, 4, { 161, 1, 5, 162, 1, 6, 0 });
    // The byte pairs 1, 5 and 1, 6 in record 260 are 1 * 256 + 5 = 261 and 1 * 256 + 6 = 262,
    // which are files 5 and 6 of group 1.
    f.source.Put(1, 5, Join({ { 2 }, ItemText("Linked"), { 0 } }));
    f.source.Put(1, 6, Join({ { 2 }, ItemText("Template"), { 0 } }));
}

// The ints leave out the guard value 77, which the loop adds in front; the texts are listed in the
// order they are pushed.
struct ItemCase {
    const char* name;
    std::string source;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

TEST(ScriptOpsItemTest, FieldsOfLoadedItems)
{
    // A linked id without a template (259) is given by 193 and 684, while 1777 and 1419 give the
    // item's own id. With a template as well (260), pair 2 turns round: 1777 gives 261 and 193
    // gives 260. Unset values differ by field: for 257, op 45 gives -1 but op 448 gives 0.
    const ItemCase cases[] = {
        { "own id and name", Op(1631, { 256 }) + Op(649, { 256 }), { 256 }, { "Sword" } },
        { "option texts by 1-based n", Op(722, { 256, 1 }) + Op(1200, { 256, 1 }) + Op(722, { 256, 0 }) + Op(722, { 256, 6 })
                                           + Op(1200, { 256, -1 }),
          {}, { "Wield", "Use", "", "", "" } },
        { "kinds and members", Op(490, { 256 }) + Op(1201, { 256 }) + Op(490, { 257 }) + Op(1201, { 257 }) + Op(24, { 256 })
                                   + Op(24, { 258 }),
          { 1, 0, 0, 1, 0, 1 }, {} },
        { "value and linked value", Op(579, { 256 }) + Op(1488, { 256 }) + Op(1488, { 257 }), { 500, 1, 0 }, {} },
        { "flags D and E", Op(832, { 256 }) + Op(832, { 257 }) + Op(832, { 259 }) + Op(1481, { 256 }) + Op(1481, { 257 }),
          { 0, 0, 1, 0, 1 }, {} },
        { "extra id", Op(1204, { 256 }), { 9 }, {} },
        { "short values, -1 for none", Op(45, { 256 }) + Op(448, { 256 }) + Op(45, { 257 }) + Op(448, { 257 }),
          { 5, 6, -1, 0 }, {} },
        { "bytes, -1 for 255", Op(75, { 256 }) + Op(1038, { 256 }) + Op(976, { 256 }) + Op(75, { 257 }), { 7, -1, 8, -1 }, {} },
        { "list K", Op(773, { 256, 3 }) + Op(773, { 256, 1 }) + Op(773, { 256, 6 }) + Op(773, { 256, 0 }),
          { 42, -1, -1, -1 }, {} },
        { "list K before any entry", Op(773, { 257, 1 }) + Op(773, { 257, 3 }), { -1, -1 }, {} },
        { "only a linked id", Op(1777, { 259 }) + Op(193, { 259 }) + Op(1419, { 259 }) + Op(684, { 259 }),
          { 259, 10, 259, 11 }, {} },
        { "linked and template ids", Op(1777, { 260 }) + Op(193, { 260 }) + Op(1419, { 260 }), { 261, 260, 260 }, {} },
        { "no linked id", Op(1777, { 257 }) + Op(193, { 257 }) + Op(1419, { 257 }) + Op(684, { 257 }),
          { 257, 257, 257, 257 }, {} },
    };
    for (const ItemCase& c : cases) {
        DefinitionFixture f;
        PutItems(f);
        f.MakeReady();
        // 77 is pushed below every operand, so an op that pops one value too many takes it and the
        // comparison fails.
        std::vector<int32_t> expected { 77 };
        expected.insert(expected.end(), c.ints.begin(), c.ints.end());
        EXPECT_EQ(f.Run("PushInt 77\n" + c.source), expected) << c.name;
        // An option that is not set still pushes an empty text, so the number of texts matters as
        // much as their content.
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
}

TEST(ScriptOpsItemTest, DisplayNameOfMembersItemsOnFreeAccounts)
{
    // 257 has a name from opcode 2 but neither a shown nor an alternative one, and its display
    // name is empty: the op does not fall back to the plain name.
    const struct {
        const char* name;
        int32_t id;
        bool member;
        int32_t language;
        std::string text;
    } cases[] = {
        { "alternative name first", 256, false, 0, "Alt" },
        { "members item, free account", 258, false, 0, "Login to a members' server to use this object." },
        { "German", 258, false, 1, "Du musst auf einer Mitglieder-Welt sein, um diesen Gegenstand zu benutzen." },
        { "Spanish", 258, false, 6, "Accede a un servidor para miembros para usar este objeto." },
        { "language without a text", 258, false, 4, "" },
        { "members account sees the shown name", 258, true, 0, "Shiny gem" },
        { "no names", 257, false, 0, "" },
        { "missing item", 300, false, 0, "" },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        PutItems(f);
        f.MakeReady();
        // Account and language change only after MakeReady, so the op has to look at them when it
        // runs, not when the item is loaded.
        f.environment.member = c.member;
        f.environment.clientLanguage = c.language;
        EXPECT_EQ(f.Run(Op(350, { c.id })), std::vector<int32_t> {}) << c.name;
        EXPECT_EQ(f.Texts(), std::vector<std::string> { c.text }) << c.name;
    }
}

TEST(ScriptOpsItemTest, MissingItemsAndARegistryNotReady)
{
    const std::string all = Op(1631, { 300 }) + Op(649, { 300 }) + Op(722, { 300, 1 }) + Op(24, { 300 }) + Op(579, { 300 })
                            + Op(1204, { 300 }) + Op(45, { 300 }) + Op(75, { 300 }) + Op(1777, { 300 }) + Op(684, { 300 })
                            + Op(773, { 300, 1 });
    // Ops 649 and 722 push texts, so eleven ops leave nine ints above the guard: 0 for ops 24 and
    // 579, -1 for the others.
    const std::vector<int32_t> neutral { 77, -1, 0, 0, -1, -1, -1, -1, -1, -1 };
    {
        DefinitionFixture f;
        PutItems(f);
        f.MakeReady();
        EXPECT_EQ(f.Run("PushInt 77\n" + all), neutral);
        EXPECT_EQ(f.Texts(), (std::vector<std::string> { "", "" }));
    }
    {
        DefinitionFixture f;  // not ready: item 256 exists but is not read
        PutItems(f);
        std::string script = all;
        // Both strings are 11 characters long, and each replacement removes one match, so the loop
        // ends once no 300 is left.
        for (std::string::size_type at; (at = script.find("PushInt 300")) != std::string::npos;)
            script.replace(at, 11, "PushInt 256");
        EXPECT_EQ(f.Run("PushInt 77\n" + script), neutral);
        // The ops must notice that the registry is not ready before they turn to the source, so
        // not even one record is fetched.
        EXPECT_TRUE(f.source.fetched.empty());
    }
}

// 256 has a linked value (77); 257 is a free item and 258 a members' item without one, which take
// the settings record's defaults; an item without a record gives 0.
TEST(ScriptOpsItemTest, EffectiveValueFallsBackToTheMembersOrFreeDefault)
{
    DefinitionFixture f;
    PutItems(f);
    f.environment.membersDefault = 30;
    f.environment.freeDefault = 12;
    f.MakeReady();
    // No guard is pushed here: the leading 77 is the linked value from opcode 43 of item 256.
    EXPECT_EQ(f.Run(Op(1239, { 256 }) + Op(1239, { 257 }) + Op(1239, { 258 }) + Op(1239, { 300 })),
              (std::vector<int32_t> { 77, 12, 30, 0 }));
}

} // namespace
} // namespace hvn
