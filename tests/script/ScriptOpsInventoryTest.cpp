// Inventory queries and highlight styles as scripts read and change them.

#include "script/ScriptDefinitionFixture.h"

#include "login/PlayerHighlight.h"
#include "script/ScriptEnvironment.h"
#include "vars/ItemContainerStore.h"
#include "vars/VarDomain.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;
using kiln_test::U32;

// Encodes one int parameter: a zero byte, the key in three bytes with the highest first, then the
// four bytes of the value.
std::vector<uint8_t> InventoryIntParam(uint32_t key, uint32_t value)
{
    return Join({ { 0, uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key) }, U32(value) });
}

// Containers 3 (capacity 28) and 4 (capacity 12); parameter 1, an int with default 5; items
// 257 (group 7, parameter 1 = 40), 258 (group 7, no parameters), 259 (no group) and 260 (group
// 0xFFFF, read as none).
// Inventory 3 sends 10 of its 28 slots, 3 of them empty; slot 2 holds item variable 77 = 123.
// The secondary inventory 3 holds 9 of item 258. Inventory 4 was never sent.
struct InventoryRun {
    InventoryRun()
        : fixture(DefinitionFixture::SharedRecords::No)
    {
        fixture.creators[5] = ConfigDefinitions::DefaultCreators()[5];
        fixture.source.Put(5, 3, { 2, 0, 28, 0 });
        fixture.source.Put(5, 4, { 2, 0, 12, 0 });
        fixture.source.Put(11, 1, Join({ { 1, 'i', 2 }, U32(5), { 4, 0 } }));
        // Item ids are made of the group and the file, 256 times the first plus the second, so
        // file 1 of group 1 is item 257.
        fixture.source.Put(1, 1, Join({ { 94, 0, 7, 249, 1 }, InventoryIntParam(1, 40), { 0 } }));
        fixture.source.Put(1, 2, { 94, 0, 7, 0 });
        fixture.source.Put(1, 3, { 0 });
        fixture.source.Put(1, 4, { 94, 0xFF, 0xFF, 0 });
        // Comes after all records are put in, since the definitions are read from this source.
        fixture.MakeReady();
        // The second argument chooses the inventory: false for the primary one and true for the
        // secondary one with the same id.
        ItemContainer& primary = store.Create(3, false);
        primary.slots = { { 257, 2 }, { -1, 0 }, { 258, 5 }, { 259, 1 }, { 257, 0 },
                          { -1, 0 },  { -1, 0 }, { 260, 4 }, { 258, 1 }, { 257, 3 } };
        // Slot variables exist just for slots the container has been grown to. Growing to 3 makes
        // index 2 valid for the write below.
        primary.Grow(3, true);
        VarRef variable;
        variable.id = 77;
        primary.slotVariables[2]->SetValue(variable, MakeIntValue(123));
        store.Create(3, true).slots = { { 258, 9 } };
        // The function captures this object and answers the address of its store, so the object
        // must stay where it was built.
        fixture.environment.PlayerState().inventories = [this] { return &store; };
    }

    DefinitionFixture fixture;
    ItemContainerStore store;
};

TEST(ScriptOpsInventoryTest, Queries)
{
    // Item 257 totals 2 + 0 + 3 = 5. Group 7 adds 5 + 1 of item 258 for 11, and group -1 takes 259
    // and 260, 1 + 4 = 5. Seven slots are used, the zero count included, so 28 - 7 = 21 are free.
    // Parameter 1 by count is 5 * 40 + 6 * 5 + 1 * 5 + 4 * 5 = 255. By slot, without the zero
    // count, it is 2 * 40 + 4 * 5 = 100. The unsent inventory gives 0 or -1 depending on the
    // operation.
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> expected;
    } cases[] = {
        { "count", Op(99, { 3, 2 }) + Op(99, { 3, 10 }) + Op(99, { 3, -1 }) + Op(99, { 4, 0 }), { 5, 0, 0, 0 } },
        { "item", Op(598, { 3, 0 }) + Op(598, { 3, 1 }) + Op(598, { 3, 10 }) + Op(598, { 4, 0 }), { 257, -1, -1, -1 } },
        { "secondary", Op(678, { 3, 0 }) + Op(738, { 3, 0 }) + Op(693, { 3, 258 }) + Op(678, { 4, 0 }), { 9, 258, 9, 0 } },
        { "item total", Op(895, { 3, 257 }) + Op(895, { 3, -1 }) + Op(895, { 4, 257 }), { 5, 0, 0 } },
        { "group total", Op(205, { 3, 7 }) + Op(205, { 3, -1 }) + Op(205, { 4, 7 }), { 11, 5, -1 } },
        { "free slots", Op(1265, { 3 }) + Op(1265, { 4 }) + Op(1265, { 5 }), { 21, 12, 0 } },
        { "parameter totals", Op(857, { 3, 1 }) + Op(1097, { 3, 1 }) + Op(857, { 4, 1 }) + Op(1097, { 4, 1 }),
          { 255, 100, -1, -1 } },
        { "slot variables", Op(6, { 3, 2, 77 }) + Op(6, { 3, 2, 78 }) + Op(6, { 3, 5, 77 }) + Op(6, { 3, -1, 77 })
              + Op(1345, { 3, 0, 77 }) + Op(6, { 4, 0, 77 }),
          { 123, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no case can see what an earlier one left in the containers.
        InventoryRun run;
        EXPECT_EQ(run.fixture.Run(c.source), c.expected) << c.name;
    }
}

// The style table is shared by the whole process. It is reset on entry and again on exit, so these
// tests depend neither on each other nor on what ran before.
struct StyleTableScope {
    StyleTableScope() { HighlightStyleTable::Process() = HighlightStyleTable(); }
    ~StyleTableScope() { HighlightStyleTable::Process() = HighlightStyleTable(); }
};

TEST(ScriptOpsHighlightTest, StartValues)
{
    StyleTableScope scope;
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    std::string source;
    for (int32_t slot = 0; slot < 8; ++slot)
        source += Op(1665, { slot }) + Op(1427, { slot }) + Op(1596, { slot });
    // Each slot gives seven values: its mode, then three colour components from 1427 and three
    // from 1596. At the start both colours of a slot are equal.
    EXPECT_EQ(f.Run(source), (std::vector<int32_t> {
        2, 20, 43, 56, 20, 43, 56,       0, 0, 178, 89, 0, 178, 89,     0, 114, 114, 153, 114, 114, 153,
        0, 239, 198, 0, 239, 198, 0,     0, 196, 12, 21, 196, 12, 21,   0, 19, 232, 219, 19, 232, 219,
        0, 224, 165, 89, 224, 165, 89,   2, 239, 198, 0, 239, 198, 0 }));
}

TEST(ScriptOpsHighlightTest, ColoursWrittenReadBackUnchanged)
{
    StyleTableScope scope;
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    // Every byte value in every component, in one script: 768 results fit the int stack.
    std::string source;
    std::vector<int32_t> expected;
    // The third component also takes every byte value once, because 7 is odd and so shares no
    // factor with 256. For v = 100 the colour is 100, 155, 188.
    for (int32_t v = 0; v < 256; ++v) {
        source += Op(1495, { 3, v, 255 - v, (v * 7) % 256 }) + Op(1427, { 3 });
        expected.insert(expected.end(), { v, 255 - v, (v * 7) % 256 });
    }
    EXPECT_EQ(f.Run(source), expected);
}

TEST(ScriptOpsHighlightTest, WritesChangeOnlyTheirSlotAndNeverTheDefault)
{
    StyleTableScope scope;
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    // Slot 7 is changed and read back, then its neighbour 6 is read. 1596 must still give 239,
    // 198, 0 after the write, as that is the default colour, and slot 6 must keep its start
    // values.
    EXPECT_EQ(f.Run(Op(1495, { 7, 1, 2, 3 }) + Op(71, { 7, 3 }) + Op(1427, { 7 }) + Op(1596, { 7 }) + Op(1665, { 7 })
                    + Op(1427, { 6 }) + Op(1665, { 6 })),
              (std::vector<int32_t> { 1, 2, 3, 239, 198, 0, 3, 224, 165, 89, 0 }));
    // Looks at the process table directly, to show that the script wrote to the shared table and
    // not to a copy.
    EXPECT_EQ(HighlightStyleTable::Process().ForCategory(7).mode, 3u);
}

TEST(ScriptOpsHighlightTest, SlotsOutsideTheTableAreErrorsThatConsumeTheirOperands)
{
    StyleTableScope scope;
    // 8 and -1 are the nearest values outside the valid slots 0 to 7, tried on the reading and the
    // writing operations.
    const struct {
        int op;
        std::vector<int32_t> operands;
    } cases[] = {
        { 71, { 8, 1 } },   { 71, { -1, 1 } },   { 1665, { 8 } },          { 1665, { -1 } },
        { 1427, { 8 } },    { 1596, { -1 } },    { 1495, { 8, 1, 2, 3 } }, { 1495, { -1, 1, 2, 3 } },
    };
    for (const auto& c : cases) {
        DefinitionFixture f(DefinitionFixture::SharedRecords::No);
        // The 99 lies under the operands. After the error it must be the one value left, so the
        // operands are gone and nothing below them was taken.
        std::string source = "PushInt 99\n";
        for (int32_t v : c.operands)
            source += "PushInt " + std::to_string(v) + "\n";
        source += std::to_string(c.op) + "\nReturn\n";
        ASSERT_TRUE(f.harness.Add(1, source));
        EXPECT_FALSE(f.harness.Finished(f.harness.Run(1))) << c.op;
        EXPECT_EQ(f.harness.state->intCount, 1u) << c.op;
    }
    // Slot 0 still has its start mode of 2, so the refused writes were not redirected to the first
    // slot.
    EXPECT_EQ(HighlightStyleTable::Process().styles[0].mode, 2u);
}

} // namespace
} // namespace hvn
