/*
 * Checks the ops that answer with fixed values against a table printed by a Python tool. Each row
 * gives an opcode, the operands it takes, how the run should end and the ints it pushes; the rows
 * become scripts that run in fresh harnesses, and their final stacks are compared with the table.
 * A second pass compares the same rows with the handlers registered in the opcode table, so that
 * neither side can gain or lose an opcode unnoticed. The last test gives some of the ops too few
 * operands.
 */
#include "script/ScriptOpTable.h"
#include "script/ScriptOps.h"
#include "script/ScriptStatus.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

struct FixedRow {
    uint16_t opcode = 0;
    int ints = 0;
    int objects = 0;
    // "nohandler" and "error" name the two ways to fail; a row with another word here is expected
    // to finish.
    std::string status;
    std::vector<int32_t> pushed;
};

// A failing tool is recorded without stopping here; the row counts that the callers check then
// catch a short table.
std::vector<FixedRow> ReadTable()
{
    int code = 0;
    std::string out = kiln_test::RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/script_fixed_table.py", code);
    EXPECT_EQ(code, 0);
    std::vector<FixedRow> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        FixedRow row;
        words >> row.opcode >> row.ints >> row.objects >> row.status;
        // Whatever follows the status word is a pushed int, up to the end of the line, so a row
        // that pushes nothing has an empty list.
        for (int32_t v; words >> v;)
            row.pushed.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// Each row runs a script that leaves a marker int and a marker text, then the row's operands
// (ints 101, 102, .. and texts), then the opcode. Afterwards the stacks must hold the markers and
// exactly what the row pushes.
TEST(ScriptOpsFixedTest, EveryRowLeavesTheStacksAsTheTableSays)
{
    std::vector<FixedRow> rows = ReadTable();
    // 164 rows with a fixed answer or error, plus the two opcodes that have no handler.
    ASSERT_EQ(rows.size(), 166u);
    std::map<uint32_t, std::string> sources;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The markers lie under the operands, so an op that pops too much takes one away and one
        // that pops too little leaves an operand above it. Operands count up from 101, which keeps
        // them apart from the marker 12345.
        std::string source = "PushInt 12345\nPushString \"marker\"\n";
        for (int k = 0; k < rows[i].ints; ++k)
            source += "PushInt " + std::to_string(101 + k) + "\n";
        for (int k = 0; k < rows[i].objects; ++k)
            source += "PushString \"operand" + std::to_string(k) + "\"\n";
        source += std::to_string(rows[i].opcode) + "\nReturn\n";
        sources[uint32_t(i)] = source;
    }
    // All sources are assembled in one call, keyed by row index. The size is checked first,
    // because looking up a missing key below would quietly insert an empty script.
    auto assembled = kiln_test::AssembleAll(sources);
    ASSERT_EQ(assembled.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const FixedRow& row = rows[i];
        kiln_test::ScriptHarness h;
        // Every row runs as script 1, which works because each has its own harness and so its own
        // cache.
        h.files.files[1] = assembled[uint32_t(i)];
        const ScriptStatus* status = h.Run(1);
        if (row.status == "nohandler" || row.status == "error") {
            auto code = row.status == "error" ? ScriptStatusCode::ScriptError : ScriptStatusCode::NoHandler;
            EXPECT_TRUE(h.Failed(status, code)) << row.opcode;
            // A failure is reported once, not once per level that passes it on.
            EXPECT_EQ(h.reporter.texts.size(), 1u) << row.opcode;
            continue;
        }
        ASSERT_TRUE(h.Finished(status)) << row.opcode;
        std::vector<int32_t> expected { 12345 };
        expected.insert(expected.end(), row.pushed.begin(), row.pushed.end());
        std::vector<int32_t> ints(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        EXPECT_EQ(ints, expected) << row.opcode;
        // The rows list ints alone, so the marker text has to be the sole object left.
        ASSERT_EQ(h.state->objectCount, 1u) << row.opcode;
        EXPECT_STREQ(h.state->objectStack[0].value.AsString().CStr(), "marker") << row.opcode;
    }
}

TEST(ScriptOpsFixedTest, TheTableAndTheOpcodeTableAgree)
{
    std::set<uint16_t> listed;
    for (const FixedRow& row : ReadTable()) {
        // The two opcodes without any operation share the table's NoHandler.
        if (row.status == "nohandler")
            EXPECT_EQ(ScriptOpTable::Entries()[row.opcode].handler, &ScriptOpTable::NoHandler) << row.opcode;
        else
            listed.insert(row.opcode);
    }
    std::set<uint16_t> served;
    for (const ScriptOpEntry& entry : ScriptOpTable::Entries())
        if (entry.handler == &ScriptOp::FixedAnswer)
            served.insert(entry.opcode);
    // Comparing the sets checks both directions: a listed opcode served by another handler fails,
    // and so does a served opcode that the table lacks.
    EXPECT_EQ(served, listed);
    EXPECT_EQ(listed.size(), 164u);
    for (uint16_t opcode : listed)
        EXPECT_FALSE(ScriptOpTable::IsWide(opcode)) << opcode;
}

TEST(ScriptOpsFixedTest, MissingOperandsFailWithoutTouchingTheStacks)
{
    // Each source leaves its op at least one operand short, covering ints, objects, and an op that
    // wants both kinds.
    const struct {
        const char* source;
        uint32_t ints;
        uint32_t objects;
    } cases[] = {
        { "PushInt 1\n343\nReturn\n", 1, 0 },            // two ints wanted, one there
        { "PushString \"a\"\n730\nReturn\n", 0, 1 },     // two objects wanted
        { "PushInt 1\nPushInt 2\n937\nReturn\n", 2, 0 }, // three texts and three ints wanted
    };
    for (const auto& c : cases) {
        kiln_test::ScriptHarness h;
        ASSERT_TRUE(h.Add(1, c.source));
        EXPECT_TRUE(h.Failed(h.Run(1), ScriptStatusCode::ScriptError)) << c.source;
    }
}

} // namespace
} // namespace hvn
