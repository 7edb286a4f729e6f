// Definition counts read by scripts through a registry built from in-memory records.

#include "script/ScriptDefinitionFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;
using kiln_test::U32;

// Packs a column reference: the table from bit 12 up, the column in bits 4 to 11, and four low
// bits left at zero. Column(2, 1) is 8192 + 16 = 8208. The column has to stay below 256, or it
// would run into the table number.
constexpr int32_t Column(int32_t table, int32_t column) { return table << 12 | column << 4; }

// Shared by the two tests below: the same sources run once with the registry ready and once
// without it.
const struct DefinitionCase {
    const char* name;
    std::string source;
    // The count expected from a ready registry; without one, each of these sources answers 0.
    int32_t ready;
} kDefinitionCases[] = {
    { "sparse key map", Op(365, { 5 }), 2 },
    { "dense key map counts entries, not slots", Op(365, { 6 }), 3 },
    { "missing key map", Op(365, { 99 }), 0 },
    { "animation sums its frames", Op(1526, { 3 }), 11 },
    { "missing animation", Op(1526, { 4 }), 0 },
    { "row's own tuples", Op(1403, { 7, Column(2, 1) }), 2 },
    { "low bits of the reference ignored", Op(1403, { 7, Column(2, 1) | 0xF }), 2 },
    { "table defaults for a row without values", Op(1403, { 9, Column(2, 1) }), 3 },
    { "one type per tuple", Op(1403, { 8, Column(2, 2) }), 4 },
    { "no values and no defaults", Op(1403, { 9, Column(2, 2) }), 0 },
    { "column without types", Op(1403, { 7, Column(2, 0) }), 0 },
    { "column 200 has no slot", Op(1403, { 7, Column(2, 200) }), 0 },
    { "missing row", Op(1403, { 50, Column(2, 1) }), 0 },
    { "missing table", Op(1403, { 7, Column(9, 1) }), 0 },
};

TEST(ScriptOpsDefinitionTest, CountsFromARegistryThatIsReady)
{
    for (const DefinitionCase& c : kDefinitionCases) {
        // A fresh fixture for each case, so no definition or script cached by an earlier case can
        // supply the answer.
        DefinitionFixture f;
        f.MakeReady();
        // The value under the operands shows that exactly the operands were popped.
        EXPECT_EQ(f.Run("PushInt 77\n" + c.source), (std::vector<int32_t> { 77, c.ready })) << c.name;
    }
}

TEST(ScriptOpsDefinitionTest, NeutralValuesWithoutAReadyRegistry)
{
    for (const DefinitionCase& c : kDefinitionCases) {
        DefinitionFixture f;  // never built: not ready
        EXPECT_EQ(f.Run("PushInt 77\n" + c.source), (std::vector<int32_t> { 77, 0 })) << c.name;
        // The 0 must come from noticing that the registry is not ready, before any record is read.
        EXPECT_TRUE(f.source.fetched.empty()) << c.name;
    }
    kiln_test::ScriptHarness bare;  // the default environment has no registry
    ASSERT_TRUE(bare.Add(1, Op(365, { 5 }) + "Return\n"));
    ASSERT_TRUE(bare.Finished(bare.Run(1)));
    ASSERT_EQ(bare.state->intCount, 1u);
    EXPECT_EQ(bare.state->intStack[0], 0);
}

TEST(ScriptOpsDefinitionTest, MissingOperandsAreScriptErrors)
{
    for (int opcode : { 365, 1526, 1403 }) {
        DefinitionFixture f;
        f.MakeReady();
        // Op 1403 takes two operands and gets one, the others take one and get none, so each is
        // exactly one short.
        ASSERT_TRUE(f.harness.Add(1, (opcode == 1403 ? std::string("PushInt 7\n") : std::string()) + std::to_string(opcode) + "\nReturn\n"));
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << opcode;
    }
}

// Op 1434 reads one tuple of a row's column: the row's values, else the table's default tuples,
// else the zero of each value type, whatever the tuple index.
TEST(ScriptOpsDefinitionTest, RowTupleValues)
{
    // The whole tuple is pushed, one int per value type: two for column 1, one for column 2. The
    // indexes tie in with the counts above: row 8 has four tuples, so 3 is its last, and the table
    // has three defaults for column 1, so 2 is the last of those. Row 9 has neither values nor
    // defaults in column 2, which is why even index 50 gives a zero.
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
    } cases[] = {
        { "row's own second tuple", Op(1434, { 7, Column(2, 1), 1 }), { 3, 4 } },
        { "table default tuple", Op(1434, { 9, Column(2, 1), 2 }), { 5, 6 } },
        { "one type per tuple", Op(1434, { 8, Column(2, 2), 3 }), { 4 } },
        { "type zeros for a large index", Op(1434, { 9, Column(2, 2), 50 }), { 0 } },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        f.MakeReady();
        EXPECT_EQ(f.Run(c.source), c.ints) << c.name;
    }
    // Where the count op answers 0 for a missing row, table or column, reading a tuple fails the
    // script. Row 7 has two tuples of its own, so index 2 fails although the table has a default
    // at that index: the defaults stand in for a row without values, not for the end of a shorter
    // list.
    const struct {
        const char* name;
        std::string source;
        bool ready;
    } failures[] = {
        { "tuple past the row's", Op(1434, { 7, Column(2, 1), 2 }), true },
        { "negative tuple", Op(1434, { 7, Column(2, 1), -1 }), true },
        { "column without types", Op(1434, { 7, Column(2, 0), 0 }), true },
        { "column 200 has no slot", Op(1434, { 7, Column(2, 200), 0 }), true },
        { "missing row", Op(1434, { 50, Column(2, 1), 0 }), true },
        { "missing table", Op(1434, { 7, Column(9, 1), 0 }), true },
        { "registry not ready", Op(1434, { 7, Column(2, 1), 0 }), false },
    };
    for (const auto& c : failures) {
        DefinitionFixture f;
        if (c.ready)
            f.MakeReady();
        ASSERT_TRUE(f.harness.Add(1, c.source + "Return\n")) << c.name;
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << c.name;
        // The operands are gone and no partial tuple was pushed before the failure.
        EXPECT_EQ(f.harness.state->intCount, 0u) << c.name;
    }
}

} // namespace
} // namespace hvn
