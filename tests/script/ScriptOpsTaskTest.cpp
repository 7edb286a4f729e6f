// Entries of a task's requirement lists read by scripts.

#include "script/ScriptDefinitionFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;
using kiln_test::U32;

// Lays out one range entry: id, lowest and highest accepted value, then the text with its closing
// zero byte. The list's count is not written here; the caller puts it ahead of the entries.
std::vector<uint8_t> TaskEntry(uint32_t id, uint32_t low, uint32_t high, const std::string& text)
{
    std::vector<uint8_t> out = Join({ U32(id), U32(low), U32(high) });
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Task 5: prerequisites 7 and 300, stat requirements {3, 40} and {12, 99}, one variable range
// ("Find it") and two bit ranges ("One", "Two"). Task 6 has no lists.
void PutTasks(DefinitionFixture& f)
{
    f.source.Put(35, 5, Join({ { 13, 2, 0, 7, 1, 44, 14, 2, 3, 40, 12, 99, 18, 1 }, TaskEntry(1, 2, 3, "Find it"), { 19, 2 },
                               TaskEntry(4, 0, 1, "One"), TaskEntry(5, 1, 1, "Two"), { 0 } }));
    // Task 6 exists but is empty, which lets the failure cases tell a list absent from a record
    // apart from a task without a record, such as 9.
    f.source.Put(35, 6, { 0 });
}

TEST(ScriptOpsTaskTest, RequirementListEntries)
{
    DefinitionFixture f;
    PutTasks(f);
    f.MakeReady();
    // 1736 reads a prerequisite, 1215 and 933 the two halves of a stat requirement, 725 a variable
    // range's text and 1307 a bit range's text. Index 1 gives 12 and 99, index 0 gives 3 and 40.
    // Asking for index 1 before index 0 shows that the operand picks the entry, not the order of
    // calls.
    const std::string source = Op(1736, { 5, 0 }) + Op(1736, { 5, 1 }) + Op(1215, { 5, 1 }) + Op(933, { 5, 1 })
                               + Op(1215, { 5, 0 }) + Op(933, { 5, 0 }) + Op(725, { 5, 0 }) + Op(1307, { 5, 1 })
                               + Op(1307, { 5, 0 });
    EXPECT_EQ(f.Run(source), (std::vector<int32_t> { 7, 300, 12, 99, 3, 40 }));
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "Find it", "Two", "One" }));
}

TEST(ScriptOpsTaskTest, IndexOutsideTheListOrNoTaskFails)
{
    // Valid indexes run from 0 to count - 1, so with two prerequisites index 2 is the first one
    // refused. The last case uses operands that work in the test above and fails just because
    // MakeReady was not called.
    const struct {
        const char* name;
        std::string source;
        bool ready;
    } cases[] = {
        { "index at the count", Op(1736, { 5, 2 }), true },
        { "negative index", Op(1215, { 5, -1 }), true },
        { "list not in the record", Op(725, { 6, 0 }), true },
        { "bit range past the end", Op(1307, { 5, 2 }), true },
        { "missing task", Op(933, { 9, 0 }), true },
        { "registry not ready", Op(1736, { 5, 0 }), false },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        PutTasks(f);
        if (c.ready)
            f.MakeReady();
        // The 77 lies under the operands as a marker. If it is the lone int left, the failing
        // operation popped its own two operands, took nothing more and pushed no answer.
        ASSERT_TRUE(f.harness.Add(1, "PushInt 77\n" + c.source + "Return\n")) << c.name;
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << c.name;
        ASSERT_EQ(f.harness.state->intCount, 1u) << c.name;  // both operands popped
        EXPECT_EQ(f.harness.state->intStack[0], 77) << c.name;
        EXPECT_EQ(f.harness.state->objectCount, 0u) << c.name;
    }
}

// Turns pairs of hex digits into bytes; an odd last character is ignored and empty text gives an
// empty record.
std::vector<uint8_t> TaskFromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Random small task records, variable values, stat levels and overrides from the independent
// model; every task's completed, started, requirements-met and points-reached answers must match.
TEST(ScriptOpsTaskTest, EvaluationsMatchTheReferenceModel)
{
    for (int seed = 1; seed <= 12; ++seed) {
        int code = 0;
        // The seed is the script's one argument and is repeated in the failure messages, so a
        // mismatch can be reproduced by running the tool with that seed.
        const std::string out = kiln_test::RunCommand(
            "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/task_reference.py " + std::to_string(seed), code);
        ASSERT_EQ(code, 0);
        DefinitionFixture f;
        std::vector<std::vector<int32_t>> expected;
        std::vector<int32_t> levels;
        std::istringstream lines(out);
        std::string kind;
        // The first word of a line decides how the rest is read. A task line carries an id and a
        // hex record, an expect line a task id with its four answers, and the others a key and a
        // value.
        while (lines >> kind) {
            if (kind == "task") {
                int32_t id = 0;
                std::string hex;
                lines >> id >> hex;
                f.source.Put(35, uint32_t(id), TaskFromHex(hex));
            } else if (kind == "expect") {
                std::vector<int32_t> row(5);
                for (int32_t& v : row)
                    lines >> v;
                expected.push_back(row);
            } else {
                int32_t key = 0;
                int32_t value = 0;
                lines >> key >> value;
                if (kind == "var")
                    f.environment.variables[key] = value;
                else if (kind == "bit")
                    f.environment.variableBits[key] = value;
                else if (kind == "override")
                    f.environment.statOverrides[key] = value;
                else if (kind == "stat")
                    levels.push_back(value);
            }
        }
        // Without expected rows the comparison below would have nothing to check and the seed
        // would pass unnoticed.
        ASSERT_FALSE(expected.empty());
        // The stats are sized once the number of levels is known; the loop then writes by index
        // and relies on that size.
        f.environment.stats.Reset(levels.size());
        for (size_t i = 0; i < levels.size(); ++i)
            f.environment.stats[i].currentLevel = levels[i];
        f.MakeReady();
        std::string source;
        // The four operations are called in the order of the answers in an expect row, so task i
        // owns the ints from i * 4 to i * 4 + 3. A row starts with the task id, which is why its
        // comparison starts one element in.
        for (const auto& row : expected)
            source += Op(501, { row[0] }) + Op(1551, { row[0] }) + Op(915, { row[0] }) + Op(1748, { row[0] });
        const std::vector<int32_t> got = f.Run(source);
        ASSERT_EQ(got.size(), expected.size() * 4) << seed;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(std::vector<int32_t>(got.begin() + long(i * 4), got.begin() + long(i * 4 + 4)),
                      std::vector<int32_t>(expected[i].begin() + 1, expected[i].end()))
                << "seed " << seed << " task " << expected[i][0];
    }
}

// Task 10: start/complete on variable 1 (start 2, complete 0), worth 4 points, value bytes 3 and
// 5, flag 8, required points 6, one stat requirement {2, 5}. Task 11: no lists at all.
void PutFieldTasks(DefinitionFixture& f)
{
    f.source.Put(35, 10, Join({ { 1, 0, 'Q', 'u', 'e', 's', 't', 0 }, { 3, 1, 0, 1 }, U32(2), U32(0), { 6, 3, 7, 5, 8, 9, 4 },
                                { 15, 0, 6, 14, 1, 2, 5, 0 } }));
    f.source.Put(35, 11, { 0 });
}

TEST(ScriptOpsTaskTest, FieldsCountsAndEdgeCases)
{
    DefinitionFixture f;
    PutFieldTasks(f);
    // A variable meets a threshold when it is at least that value: 1 >= 0 completes the task,
    // while 1 < 2 leaves it not started. Task 10 can thus be completed without counting as
    // started.
    f.environment.variables[1] = 1;  // not negative: completed with complete value 0, not started
    f.environment.stats.Reset(3);
    f.environment.stats[2].currentLevel = 7;
    f.environment.statOverrides[2] = 4;  // the override lowers level 7 to 4, below the minimum 5
    f.MakeReady();
    // 328 tests one stat requirement: index 0 fails on the lowered level, and indexes 1 and -1 lie
    // outside the one-entry list but answer 0 instead of ending the run. 1748 gives 0 because the
    // 4 points earned are below 6. 915 gives 1 for task 11, which has no requirements to miss, and
    // 1299 gives 0 for task 99, which has no record.
    const std::string source = Op(1252, { 10 }) + Op(1109, { 10 }) + Op(793, { 10 }) + Op(793, { 11 }) + Op(1299, { 10 })
                               + Op(1185, { 10 }) + Op(1454, { 10 }) + Op(1178, { 10 }) + Op(1532, { 10 }) + Op(231, { 10 })
                               + Op(501, { 10 }) + Op(1551, { 10 }) + Op(501, { 11 }) + Op(1551, { 11 }) + Op(328, { 10, 0 })
                               + Op(328, { 10, 1 }) + Op(328, { 10, -1 }) + Op(1748, { 10 }) + Op(915, { 11 })
                               + Op(1299, { 99 }) + "PushInt 10\n1374\nPushInt 10\n765\nPushInt 99\n1374\n";
    EXPECT_EQ(f.Run(source), (std::vector<int32_t> { 3, 5, 1, 0, 4, 6, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0 }));
    // The second text falls back to the first; a task without a record gives an empty text.
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "Quest", "Quest", "" }));
}

TEST(ScriptOpsTaskTest, PointsTotalIsCachedUntilReset)
{
    DefinitionFixture f;
    PutFieldTasks(f);
    // The complete value is 0, so 0 is already enough to complete task 10 and earn its 4 points.
    f.environment.variables[1] = 0;
    f.MakeReady();
    ASSERT_TRUE(f.harness.Add(2, Op(1748, { 10 }) + "Return\n"));
    // Runs script 2 again and hands back its single answer. -99 is neither of the possible
    // answers, so a failed run or a wrong stack size shows up in the comparison.
    auto reached = [&f]() -> int32_t {
        if (!f.harness.Finished(f.harness.Run(2)) || f.harness.state->intCount != 1)
            return -99;
        return f.harness.state->intStack[0];
    };
    // Task 10 is completed: 4 points, short of its 6.
    EXPECT_EQ(reached(), 0);
    // Running the script stored the computed total in the environment, where later runs find it.
    EXPECT_EQ(f.environment.TaskPointsTotal(), 4);
    // A cached total is used as it is; a reset one is computed again.
    f.environment.SetTaskPointsTotal(6);
    EXPECT_EQ(reached(), 1);
    // -1 marks the total as not computed; 0 would not do, since it is a possible total.
    f.environment.SetTaskPointsTotal(-1);
    EXPECT_EQ(reached(), 0);
    EXPECT_EQ(f.environment.TaskPointsTotal(), 4);
}

TEST(ScriptOpsTaskTest, RangeEntriesAndPrerequisitesAgainstVariables)
{
    DefinitionFixture f;
    PutTasks(f);
    // Task 7, task 5's first prerequisite, completes when variable 3 reaches 1; 300 has no record.
    f.source.Put(35, 7, Join({ { 3, 1, 0, 3 }, U32(0), U32(1), { 0 } }));
    f.environment.variables[1] = 3;      // task 5's variable range 1: [2, 3]
    f.environment.variables[3] = 1;
    f.environment.variableBits[5] = 1;   // bit range "Two": [1, 1]
    f.environment.variableBits[4] = 2;   // bit range "One": [0, 1]
    f.MakeReady();
    // 743 tests a variable range, 1337 a bit range and 1737 a prerequisite. Value 3 lies in [2,
    // 3], both ends included, so the first answer is 1. Bit value 2 is above [0, 1] and gives 0,
    // while 1 fits [1, 1]. Prerequisite 7 is completed; 300 counts as not completed.
    const std::string source = Op(743, { 5, 0 }) + Op(1337, { 5, 0 }) + Op(1337, { 5, 1 }) + Op(1737, { 5, 0 })
                               + Op(1737, { 5, 1 });
    EXPECT_EQ(f.Run(source), (std::vector<int32_t> { 1, 0, 1, 1, 0 }));

    // An entry whose task has no record answers 0, as 300 does above, but an index outside the
    // list ends the run. Prerequisite index 2 of task 5 is one past its two entries, and task 6
    // has no list for index 0 to fall in.
    for (const std::string& bad : { Op(743, { 5, 1 }), Op(1337, { 5, -1 }), Op(1737, { 5, 2 }), Op(1737, { 6, 0 }) }) {
        DefinitionFixture g;
        PutTasks(g);
        g.MakeReady();
        ASSERT_TRUE(g.harness.Add(1, bad + "Return\n"));
        EXPECT_TRUE(g.harness.Failed(g.harness.Run(1), ScriptStatusCode::ScriptError)) << bad;
        EXPECT_EQ(g.harness.state->intCount, 0u) << bad;
    }
}

} // namespace
} // namespace hvn
