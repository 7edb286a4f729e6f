// The lookups by id of the result operations through assembled scripts over a registry built
// from in-memory records: a table row's table (its 7-bit-group value), an animation set's
// heaviest standing animation, and the overhead text filter switch.

#include "script/ScriptOpsResults.h"

#include "ScriptDefinitionFixture.h"
#include "script/ScriptLobbyState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

namespace {

using kiln_test::Join;
using kiln_test::Op;

// Rows (type 41) 20..23 and animation sets (type 32) 4..7, each in its type's group.
class ScriptOpsResultLookupsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.creators[32] = ConfigDefinitions::DefaultCreators()[32];
        // Opcode 4: the table id in 7-bit groups, least significant first.
        fixture.source.Put(41, 20, { 4, 5, 0 });
        fixture.source.Put(41, 21, { 4, 0x81, 0x01, 0 });
        // A row that names no table.
        fixture.source.Put(41, 22, { 3, 1, 255, 0 });
        fixture.source.Put(41, 23, { 4, 0xfe, 0xff, 0xff, 0xff, 0x1f, 0 });
        // Standing animation 5 (and a forward move), then three weighted ones: two tie at 200.
        fixture.source.Put(32, 4, Join({ { 1, 0, 5, 0, 6 }, { 52, 3 }, { 0, 10, 20, 0 }, { 0, 11, 200, 0 },
                                          { 0, 12, 200, 1, 0 }, { 0 } }));
        // No weighted list: the plain standing animation.
        fixture.source.Put(32, 5, { 1, 0, 7, 0, 8, 0 });
        // Weights of 0 only: the first.
        fixture.source.Put(32, 6, Join({ { 52, 2 }, { 0, 30, 0, 0 }, { 0, 31, 0, 0 }, { 0 } }));
        // A weight above 127 outweighs smaller ones.
        fixture.source.Put(32, 7, Join({ { 52, 2 }, { 0, 40, 127, 0 }, { 0, 41, 128, 0 }, { 0 } }));
    }

    // Each body is a script of its own: the cache keeps what it decoded under an id.
    std::vector<int32_t> Run(const std::string& body)
    {
        const uint32_t id = ++m_nextId;
        EXPECT_TRUE(fixture.harness.Add(id, body + "Return\n"));
        EXPECT_TRUE(fixture.harness.Finished(fixture.harness.Run(id))) << body;
        const ScriptVMState& state = *fixture.harness.state;
        return { state.intStack.begin(), state.intStack.begin() + state.intCount };
    }

    kiln_test::DefinitionFixture fixture { kiln_test::DefinitionFixture::SharedRecords::No };

private:
    uint32_t m_nextId = 0;
};

TEST_F(ScriptOpsResultLookupsTest, LookupsReadZeroUntilTheRegistryIsReady)
{
    fixture.MakeRegistry();
    EXPECT_EQ(Run(Op(396, { 20 }) + Op(550, { 4 })), (std::vector<int32_t> { 0, 0 }));
}

TEST_F(ScriptOpsResultLookupsTest, TableRowGroupValueIsTheRowsTable)
{
    fixture.MakeReady();
    struct Row {
        int32_t row;
        int32_t value;
    };
    const Row rows[] = {
        { 20, 5 },
        { 21, 129 },
        { 22, 0 },
        // Five groups fill 32 bits and more: the low 32 bits.
        { 23, -2 },
        { 99, 0 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Run(Op(396, { row.row })), std::vector<int32_t> { row.value }) << row.row;
}

TEST_F(ScriptOpsResultLookupsTest, WeightedValueIsTheHeaviestStandingAnimationOrTheDefault)
{
    fixture.MakeReady();
    struct Row {
        int32_t id;
        int32_t value;
    };
    const Row rows[] = { { 4, 11 }, { 5, 7 }, { 6, 30 }, { 7, 41 }, { 99, 0 } };
    for (const Row& row : rows)
        EXPECT_EQ(Run(Op(550, { row.id })), std::vector<int32_t> { row.value }) << row.id;
}

TEST_F(ScriptOpsResultLookupsTest, TextFilterSwitchIsOnForAnyValueButZero)
{
    const TextPatternList& patterns = fixture.environment.Lobby().textPatterns;
    EXPECT_FALSE(patterns.filterEnabled);
    struct Row {
        int32_t value;
        bool on;
    };
    const Row rows[] = { { 1, true }, { 0, false }, { 2, true }, { -1, true }, { 0, false } };
    for (const Row& row : rows) {
        EXPECT_TRUE(Run(Op(1425, { row.value })).empty()) << row.value;
        EXPECT_EQ(patterns.filterEnabled, row.on) << row.value;
    }
}

} // namespace
