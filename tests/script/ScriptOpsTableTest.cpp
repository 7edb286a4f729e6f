/*
 * Runs small scripts that search table columns by key and checks the rows, table and cursor left
 * in the runner's result set, along with the ints left on the stack. A Python tool builds the
 * index bytes, a fake column source serves them to the real index cache, and the environment
 * passes that cache to the runner. The fixture wires these together and must detach the
 * environment before it is destroyed. One test covers plain, quiet and narrowing searches, the
 * other the failures and what they leave behind.
 */
#include "script/ScriptEnvironment.h"
#include "script/ScriptStatus.h"
#include "script/ScriptTestSupport.h"
#include "script/TableColumnIndexCache.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// Gives one column's index bytes from textual descriptions, one string per position.
// "int:10=1,2;30=" describes an int position where key 10 has rows 1 and 2 and key 30 exists
// without rows.
std::vector<uint8_t> TableOpsIndexData(const std::vector<std::string>& positions)
{
    // Descriptions contain semicolons, which a shell would take as command separators, hence the
    // single quotes; a description must therefore not contain a single quote itself.
    std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/table_index_fixtures.py";
    for (const std::string& p : positions)
        command += " '" + p + "'";
    int code = 0;
    std::string hex = kiln_test::RunCommand(command, code);
    EXPECT_EQ(code, 0);
    std::vector<uint8_t> out;
    // Two hex digits make one byte. The bound i + 1 < size skips an odd last character such as a
    // newline: with 5 characters the pairs at 0 and 2 are read and index 4 is left out.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class TableOpsFakeColumns final : public TableColumnSource {
public:
    std::span<const uint8_t> ColumnData(int32_t tableId, int32_t column) override
    {
        // A pair that was not set up yields an empty span, which is how the failure cases get a
        // column without data. A returned span points into the map's vector, so the map must not
        // change while it is in use.
        auto it = data.find({ tableId, column });
        if (it == data.end())
            return {};
        return { it->second.data(), it->second.size() };
    }
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> data;
};

class TableEnvironment final : public ScriptEnvironment {
public:
    TableColumnIndexCache* ColumnIndexes() const override { return cache; }
    TableColumnIndexCache* cache = nullptr;
};

// Table 2: column 0 holds ints (position 0) and texts (position 1), column 1 longs; table 3:
// column 0 holds ints.
struct TableFixture {
    TableFixture()
    {
        // Built once by the independent builder and shared by every case.
        static const std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> data = {
            { { 2, 0 }, TableOpsIndexData({ "int:10=1,2,3,4;20=5;30=", "string:red=2,4,9;blue=1" }) },
            { { 2, 1 }, TableOpsIndexData({ "long:9000000000=4,3,8;1=1" }) },
            { { 3, 0 }, TableOpsIndexData({ "int:10=2,3" }) },
        };
        // The static map is copied into this fixture's own source, so the Python tool runs for the
        // first fixture and not again for later ones.
        columns.data = data;
        environment.cache = &cache;
        harness.runner.SetEnvironment(&environment);
    }
    // A destructor body runs before the members are destroyed, so the runner drops its pointer
    // while the environment still exists.
    ~TableFixture() { harness.runner.SetEnvironment(nullptr); }

    TableOpsFakeColumns columns;
    // Takes the address of columns, which therefore has to be declared first. Its data is filled
    // in later by the constructor body, before a script can search.
    TableColumnIndexCache cache { &columns };
    TableEnvironment environment;
    kiln_test::ScriptHarness harness;
};

// A column reference packs the table from bit 12, the column from bit 4 and the position in the
// low four bits. Table 2, column 1, position 0 is 8192 + 16 = 8208.
constexpr int32_t kT2C0 = 2 << 12;
constexpr int32_t kT2C0P1 = 2 << 12 | 1;
constexpr int32_t kT2C1 = 2 << 12 | 1 << 4;
constexpr int32_t kT3C0 = 3 << 12;

// Pushes the reference, then the key, then the type code, so the operation pops them in reverse.
// The codes used with matching keys are 0 for int, 1 for long and 2 for text; a long or text key
// goes to its own stack.
std::string Search(int32_t reference, const std::string& push, int32_t code, int opcode = 608)
{
    return "PushInt " + std::to_string(reference) + "\n" + push + "\nPushInt " + std::to_string(code) + "\n"
           + std::to_string(opcode) + "\n";
}

TEST(ScriptOpsTableTest, SearchesAndNarrowing)
{
    // 608 pushes the row count, 583 searches without pushing, and 143 narrows the current set and
    // pushes what remains. Narrowing follows the order of the existing rows: {4, 3, 8} against {1,
    // 2, 3, 4} gives {4, 3}, not {3, 4}. A key of the wrong type is a search with no rows, not an
    // error, and it replaces the earlier set.
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        std::vector<int32_t> rows;
        int32_t tableId;
    } cases[] = {
        { "int search", Search(kT2C0, "PushInt 10", 0), { 4 }, { 1, 2, 3, 4 }, 2 },
        { "text search", Search(kT2C0P1, "PushString \"red\"", 2), { 3 }, { 2, 4, 9 }, 2 },
        { "long search", Search(kT2C1, "PushLong 9000000000", 1), { 3 }, { 4, 3, 8 }, 2 },
        { "key without rows", Search(kT2C0, "PushInt 30", 0), { 0 }, {}, 2 },
        { "text in an int position", Search(kT2C0, "PushInt 10", 0) + Search(kT2C0, "PushString \"10\"", 2), { 4, 0 }, {}, 2 },
        { "quiet search", Search(kT2C0, "PushInt 20", 0, 583), {}, { 5 }, 2 },
        { "narrow keeps order", Search(kT2C1, "PushLong 9000000000", 1) + Search(kT2C0, "PushInt 10", 0, 143), { 3, 2 },
          { 4, 3 }, 2 },
        { "narrow by text", Search(kT2C0, "PushInt 10", 0) + Search(kT2C0P1, "PushString \"red\"", 2, 143), { 4, 2 },
          { 2, 4 }, 2 },
        { "table 3", Search(kT3C0, "PushInt 10", 0), { 2 }, { 2, 3 }, 3 },
    };
    for (const auto& c : cases) {
        TableFixture f;
        ASSERT_TRUE(f.harness.Add(1, c.source + "Return\n")) << c.name;
        ASSERT_TRUE(f.harness.Finished(f.harness.Run(1))) << c.name;
        std::vector<int32_t> ints(f.harness.state->intStack.begin(), f.harness.state->intStack.begin() + f.harness.state->intCount);
        EXPECT_EQ(ints, c.ints) << c.name;
        EXPECT_EQ(f.harness.runner.ResultSet().rows, c.rows) << c.name;
        EXPECT_EQ(f.harness.runner.ResultSet().tableId, c.tableId) << c.name;
        EXPECT_EQ(f.harness.runner.ResultSet().cursor, 0) << c.name;
    }
}

TEST(ScriptOpsTableTest, FailuresKeepTheResultSet)
{
    // The quiet form leaves no count on the stack, so the ints counted after a failure belong to
    // the failing operation.
    const std::string first = Search(kT2C0, "PushInt 10", 0, 583);
    // intsLeft shows how far the operands were popped. A bad type code stops after the code
    // itself, leaving value and reference (2); a missing long stops with the reference still there
    // (1); a missing column is noticed once the three operands are gone (0).
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> rowsAfter;
        uint32_t intsLeft;
    } cases[] = {
        { "narrowing across tables", first + Search(kT3C0, "PushInt 10", 0, 143), { 1, 2, 3, 4 }, 0 },
        { "narrowing an empty set", Search(kT2C0, "PushInt 30", 0, 583) + Search(kT2C0, "PushInt 10", 0, 143), {}, 0 },
        { "type code 3 leaves value and reference", first + Search(kT2C0, "PushInt 10", 3), { 1, 2, 3, 4 }, 2 },
        { "type code -1", first + Search(kT2C0, "PushInt 10", -1), { 1, 2, 3, 4 }, 2 },
        { "column without data", first + Search(kT2C0 | 5 << 4, "PushInt 10", 0), { 1, 2, 3, 4 }, 0 },
        { "column 200", first + Search(2 << 12 | 200 << 4, "PushInt 10", 0), { 1, 2, 3, 4 }, 0 },
        { "missing long", first + "PushInt 8192\nPushInt 1\n608\n", { 1, 2, 3, 4 }, 1 },
    };
    for (const auto& c : cases) {
        TableFixture f;
        ASSERT_TRUE(f.harness.Add(1, c.source + "Return\n")) << c.name;
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << c.name;
        EXPECT_EQ(f.harness.runner.ResultSet().rows, c.rowsAfter) << c.name;
        EXPECT_EQ(f.harness.state->intCount, c.intsLeft) << c.name;
    }
    // Without a column index cache every search fails.
    kiln_test::ScriptHarness bare;
    // The bare harness has no TableEnvironment, so even the search that succeeds in the cases
    // above ends in an error here.
    ASSERT_TRUE(bare.Add(1, first + "Return\n"));
    EXPECT_TRUE(bare.Failed(bare.Run(1), ScriptStatusCode::ScriptError));
}

} // namespace
} // namespace hvn
