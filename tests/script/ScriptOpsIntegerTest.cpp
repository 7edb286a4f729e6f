/*
 * Runs single integer script operations straight from the operation table and checks what they
 * leave on the int stack. Each case is an opcode with its operands, which one helper turns into a
 * line of text holding the results. The first test feeds all cases to a Python reference program
 * and compares its output with the helper's line by line; the second pins a few results by hand,
 * so those do not rest on the reference. The last test checks that a refused operand is not
 * popped.
 */
#include "script/ScriptOpTable.h"
#include "script/ScriptStatus.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The operands are pushed in the order listed, so the last one is on top of the stack when the
// operation runs.
struct IntCase {
    uint16_t opcode;
    std::vector<int32_t> pops;
};

// Runs one operation on a state holding the popped values and answers "v v ..." or "error".
std::string IntegerExecute(const IntCase& c)
{
    ScriptRef script = MakeScriptRecord();
    script->opcodes = { c.opcode };
    script->operands = { 0 };
    ScriptVMState state;
    EXPECT_TRUE(state.Prepare(script));
    state.pc = 0;
    // A marker below the operands shows that nothing under them is touched.
    EXPECT_TRUE(state.PushInt(12345));
    for (int32_t v : c.pops)
        EXPECT_TRUE(state.PushInt(v));
    const ScriptStatus* status = ScriptOpTable::Entries()[c.opcode].handler(nullptr, state);
    // A failed operation is reported before the marker is checked, so its stack is not examined
    // here.
    if (status->code != ScriptStatusCode::Ok)
        return "error";
    EXPECT_EQ(state.intStack[0], 12345);
    std::ostringstream out;
    // Starts above the marker at index 0; an operation that leaves nothing gives an empty string.
    for (uint32_t i = 1; i < state.intCount; ++i)
        out << (i > 1 ? " " : "") << state.intStack[i];
    return out.str();
}

const IntCase kIntegerCases[] = {
    { 1484, { INT_MAX, 1 } },          { 1484, { -5, 3 } },
    { 838, { INT_MIN, 1 } },           { 1473, { 65536, 65537 } },
    { 1473, { -7, 6 } },               { 516, { -7, 2 } },
    { 516, { 7, -2 } },                { 516, { 7, 0 } },
    { 516, { INT_MIN, -1 } },          { 1402, { -7, 2 } },
    { 1402, { 7, 0 } },                { 1402, { INT_MIN, -1 } },
    { 880, { -3, 2 } },                { 692, { -3, 2 } },
    { 1163, { INT_MIN } },             { 1163, { -9 } },
    { 910, { 7, 50 } },                { 910, { -7, 50 } },
    { 910, { 200, -25 } },             { 910, { 100000, 100000 } },
    { 177, { 100000, 3, 100000 } },    { 177, { 1, 0, 1 } },
    { 177, { -7, 2, 1 } },             { 638, { 0, 100, 0, 10, 5 } },
    { 638, { 10, -10, 5, 5, 7 } },     { 638, { 0, INT_MAX, INT_MIN, INT_MAX, 3 } },
    { 1340, { 1, 2, 3, -5, 4, 6, -1 } }, { 1340, { 0, 65536, 65536, 1, 1, 1, 1 } },
    { 372, { 0x0F0, 0x00F } },         { 1057, { -1, 0x1234 } },
    { 534, { 0 } },                    { 163, { 0x10, 4 } },
    { 163, { 0x10, 36 } },             { 163, { INT_MIN, 31 } },
    { 1378, { 0, 31 } },               { 1378, { 0, 33 } },
    { 124, { -1, 0 } },                { 774, { 5, 2 } },
    { 1231, { -1 } },                  { 1231, { 0x0F0F0001 } },
    { 1725, { 0x12345678, 0, 31 } },   { 1725, { 0x12345678, 4, 11 } },
    { 1725, { -1, 31, 31 } },          { 844, { -1, 0, 31 } },
    { 844, { -1, 4, 7 } },             { 621, { 0, 0, 31 } },
    { 621, { 0, 28, 31 } },            { 3, { 0, 9, 2, 4 } },
    { 3, { 0, -1, 2, 4 } },            { 3, { 0x55, 5, 0, 31 } },
    { 3, { 0x50, -2, 0, 31 } },        { 3, { -1, 0, 8, 15 } },
    { 470, { 4095 } },                 { 470, { 4096 } },
    { 470, { 64255 } },                { 470, { 64256 } },
    { 470, { -1 } },                   { 680, { 4095 } },
    { 680, { 4096 } },                 { 680, { 64255 } },
    { 680, { -1 } },
};

TEST(ScriptOpsIntegerTest, EveryCaseMatchesTheReferenceModel)
{
    std::string input;
    for (const IntCase& c : kIntegerCases) {
        input += std::to_string(c.opcode);
        for (int32_t v : c.pops)
            input += " " + std::to_string(v);
        input += "\n";
    }
    std::string path = kiln_test::ScratchPath("int-cases.txt");
    {
        // The inner block closes the file, so its text is flushed before the command reads it.
        std::ofstream file(path);
        file << input;
    }
    int code = 0;
    std::string expected = kiln_test::RunCommand(
        "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/script_int_reference.py < " + path, code);
    // Removed before the assertion, so a failing command does not leave the scratch file behind.
    std::remove(path.c_str());
    ASSERT_EQ(code, 0);
    std::istringstream lines(expected);
    std::string line;
    size_t i = 0;
    // Output lines belong to cases by position, and the count check after the loop catches output
    // that stops early.
    for (; std::getline(lines, line) && i < std::size(kIntegerCases); ++i)
        EXPECT_EQ(IntegerExecute(kIntegerCases[i]), line) << "case " << i << " opcode " << kIntegerCases[i].opcode;
    EXPECT_EQ(i, std::size(kIntegerCases));
}

TEST(ScriptOpsIntegerTest, EdgeCasesWithKnownResults)
{
    struct Known {
        IntCase c;
        const char* result;
    };
    // 910 drops the fraction toward zero: 50 percent of 7 is 3, giving 10, and -7 gives -10. In
    // the case for 3, the value 9 does not fit the three bits 2 to 4, so it is capped at 7, and 7
    // shifted up by 2 is 28.
    const Known known[] = {
        { { 1402, { INT_MIN, -1 } }, "-2147483648" },
        { { 516, { INT_MIN, -1 } }, "0" },
        { { 910, { 7, 50 } }, "10" },
        { { 910, { -7, 50 } }, "-10" },
        { { 910, { 200, -25 } }, "150" },
        { { 3, { 0, 9, 2, 4 } }, "28" },
        { { 1725, { 0x12345678, 0, 31 } }, "305419896" },
        { { 470, { 64255 } }, "235" },
        { { 680, { 64255 } }, "255" },
        { { 1340, { 1, 2, 3, -5, 4, 6, -1 } }, "7 10" },
    };
    for (const Known& k : known)
        EXPECT_EQ(IntegerExecute(k.c), k.result) << k.c.opcode;
}

TEST(ScriptOpsIntegerTest, ARefusedCharacterCodeStaysOnTheStack)
{
    ScriptRef script = MakeScriptRecord();
    script->opcodes = { 470 };
    script->operands = { 0 };
    ScriptVMState state;
    ASSERT_TRUE(state.Prepare(script));
    state.pc = 0;
    ASSERT_TRUE(state.PushInt(70000));
    // The refusal must come before the pop: the count of 1 and the unchanged value below both
    // depend on it.
    EXPECT_EQ(ScriptOpTable::Entries()[470].handler(nullptr, state)->code, ScriptStatusCode::ScriptError);
    EXPECT_EQ(state.intCount, 1u);
    EXPECT_EQ(state.intStack[0], 70000);
}

} // namespace
} // namespace hvn
