/*
 * Checks the math and random operations by calling their table handlers on a small state and
 * comparing the pushed int with the answer of a python3 model fed the same cases as text, one line
 * per case. Values that scripts rely on are also checked without the model. The random operations
 * depend on process-wide generators, so the order of draws matters: the uniform tests choose the
 * source themselves, and the normal sequence made through its operation is checked in freshly
 * started processes. The last test sends several operations through the interpreter instead.
 */
#include "script/ScriptNumeric.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptStatus.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::RunCommand;
using kiln_test::ScratchPath;

// The operands are listed in the order they are pushed, so the last one is on top of the stack
// when the handler runs.
struct MathCase {
    uint16_t opcode;
    std::vector<int32_t> pops;
};

// Runs one operation on a fresh state holding a marker and the operands; answers the pushed int.
int32_t MathExecute(const MathCase& c)
{
    ScriptRef script = MakeScriptRecord();
    script->opcodes = { c.opcode };
    script->operands = { 0 };
    ScriptVMState state;
    EXPECT_TRUE(state.Prepare(script));
    // The handler is called without the interpreter's loop, so the position is set here to the
    // script's only operation.
    state.pc = 0;
    // The marker lies below the operands. A handler that pops too many or too few values changes
    // it or the final count, which must be 2: the marker and one result.
    EXPECT_TRUE(state.PushInt(12345));
    for (int32_t v : c.pops)
        EXPECT_TRUE(state.PushInt(v));
    // The null first argument means that only handlers that work on the state alone can be tested
    // this way.
    const ScriptStatus* status = ScriptOpTable::Entries()[c.opcode].handler(nullptr, state);
    EXPECT_EQ(status->code, ScriptStatusCode::Ok) << c.opcode;
    EXPECT_EQ(state.intCount, 2u) << c.opcode;
    EXPECT_EQ(state.intStack[0], 12345);
    return state.intStack[1];
}

// Feeds lines to the python3 model and answers its output lines.
std::vector<std::string> MathModel(const std::string& mode, const std::string& input)
{
    std::string path = ScratchPath("math-cases.txt");
    {
        // The inner block closes the stream, so all input is on disk before the model reads it.
        std::ofstream file(path);
        file << input;
    }
    int code = 0;
    std::string out = RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/script_math_reference.py "
                                     + mode + " < " + path,
                                 code);
    std::remove(path.c_str());
    // Not fatal, so the lines read so far are still returned; callers assert that there is one
    // line per case before indexing.
    EXPECT_EQ(code, 0);
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string MathLine(const std::vector<int32_t>& words)
{
    std::string out;
    for (int32_t w : words)
        out += (out.empty() ? "" : " ") + std::to_string(w);
    return out + "\n";
}

TEST(ScriptOpsMathTest, FloatConversionGivesIntMinOutsideTheRange)
{
    // The range is judged after cutting off the fraction: 2147483647.9 still gives INT_MAX, while
    // 2147483648.0 gives INT_MIN. At the lower end both ways meet: -2147483648.9 truncates to
    // INT_MIN, and -2147483649.0 gets the same value for being out of range.
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), INT_MIN },
        { std::numeric_limits<double>::infinity(), INT_MIN },
        { -std::numeric_limits<double>::infinity(), INT_MIN },
        { 2147483648.0, INT_MIN },
        { 2147483647.9, INT_MAX },
        { -2147483648.9, INT_MIN },
        { -2147483649.0, INT_MIN },
        { -2.7, -2 },
        { 2.7, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptFloatToInt(c.in), c.out) << c.in;
}

TEST(ScriptOpsMathTest, AnglesRootsAndPowersMatchTheModel)
{
    std::vector<MathCase> cases = {
        { 1212, { 0, 0 } },     { 1212, { 1, 0 } },      { 1212, { 0, -1 } },     { 1212, { -1, 0 } },
        { 1212, { 1, 1 } },     { 1212, { -3, -7 } },    { 1212, { 1000, -1 } },  { 1212, { INT_MIN, INT_MAX } },
        { 849, { 0 } },         { 849, { 4096 } },       { 849, { 8192 } },       { 849, { -1 } },
        { 849, { 16384 + 5 } }, { 784, { 0 } },          { 784, { 4096 } },       { 784, { 12288 } },
        { 784, { 1000 } },      { 1086, { 0 } },         { 1086, { 99 } },        { 1086, { INT_MAX } },
        { 1086, { -4 } },       { 1279, { 0, 0 } },      { 1279, { 2, 10 } },     { 1279, { -3, 3 } },
        { 1279, { 2, -1 } },    { 1279, { 2, 40 } },     { 1279, { 7, 0 } },      { 1348, { 0, 0 } },
        { 1348, { 9, 0 } },     { 1348, { 27, 3 } },     { 1348, { -27, 3 } },    { 1348, { 81, 4 } },
        { 1348, { 5, 1 } },     { 1348, { 1000000, 6 } }, { 1348, { 32, 5 } },    { 1348, { 16, -2 } },
        { 1348, { 100, 2 } },   { 1348, { -16, 2 } },    { 1348, { 1 << 30, 7 } },
    };
    std::string input;
    for (const MathCase& c : cases) {
        // The opcode leads the line, since in this mode the model serves several operations and
        // must know which one is meant.
        std::vector<int32_t> words { c.opcode };
        words.insert(words.end(), c.pops.begin(), c.pops.end());
        input += MathLine(words);
    }
    std::vector<std::string> expected = MathModel("ops", input);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(std::to_string(MathExecute(cases[i])), expected[i]) << "case " << i << " opcode " << cases[i].opcode;

    // The values every script relies on, independent of the model.
    const struct {
        // A full turn is 16384 units, so the angle of (1, 0) is 4096 and that of (1, 1) is 2048.
        // Operations 849 and 784 also use 16384 for 1.0. A power too large for an int, such as 2
        // to the 40th, gives INT_MIN, as does the square root of -4, while a root of degree 0 of 9
        // gives INT_MAX.
        MathCase c;
        int32_t result;
    } known[] = {
        { { 1212, { 0, 0 } }, 0 },        { { 1212, { 1, 0 } }, 4096 },   { { 1212, { 0, -1 } }, 8192 },
        { { 1212, { -1, 0 } }, 12288 },   { { 1212, { 1, 1 } }, 2048 },   { { 849, { 4096 } }, 0 },
        { { 849, { 0 } }, 16384 },        { { 784, { 4096 } }, 16384 },   { { 1348, { 0, 0 } }, 0 },
        { { 1348, { 9, 0 } }, INT_MAX },  { { 1348, { 27, 3 } }, 3 },     { { 1279, { 0, 0 } }, 0 },
        { { 1086, { -4 } }, INT_MIN },    { { 1279, { 2, 40 } }, INT_MIN },
    };
    for (const auto& k : known)
        EXPECT_EQ(MathExecute(k.c), k.result) << k.c.opcode;
}

TEST(ScriptOpsMathTest, UniformDrawsMatchTheCLibraryGenerator)
{
    std::vector<MathCase> cases;
    const int32_t bounds[] = { 0, 1, 2, 6, 99, 1000, 65535, 1 << 24, INT_MAX, -5 };
    // Even rounds use 319 and odd rounds 210, ten bounds each, 200 draws in all. Both operations
    // take from one generator, so a draw too many or too few in either shifts every later result.
    for (int round = 0; round < 20; ++round)
        for (int32_t n : bounds)
            cases.push_back({ uint16_t(round % 2 == 0 ? 319 : 210), { n } });
    std::string input;
    for (const MathCase& c : cases)
        input += MathLine({ c.opcode, c.pops[0] });
    std::vector<std::string> expected = MathModel("uniform", input);
    ASSERT_EQ(expected.size(), cases.size());
    // Null selects the default source, the C library's generator. Seeding comes after the model
    // has run and right before the first draw, so both sequences start at the same point.
    SetScriptUniformSource(nullptr);
    std::srand(1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(std::to_string(MathExecute(cases[i])), expected[i]) << "case " << i;
}

// FixedDraw takes no arguments and captures nothing, so the test passes it the wanted draw through
// this variable.
int g_fixedDraw = 0;
int FixedDraw() { return g_fixedDraw; }

TEST(ScriptOpsMathTest, TheTopmostDrawsReachTheBound)
{
    SetScriptUniformSource(&FixedDraw);
    // In single precision 2147483584 lies halfway between two values and rounds up to 2^31, making
    // the fraction exactly 1, while 2147483583 rounds down and stays below 1. Operation 319 scales
    // by n + 1 and 210 by n, so for n = 999 the top draw gives 1000 and 999, and one draw less
    // gives 998 with 210.
    const struct {
        int draw;
        uint16_t opcode;
        int32_t n;
        int32_t result;
    } cases[] = {
        { 2147483584, 319, 0, 1 },     { 2147483647, 319, 0, 1 },      { 2147483583, 319, 0, 0 },
        { 2147483584, 319, 999, 1000 }, { 2147483584, 210, 999, 999 },   { 2147483583, 210, 999, 998 },
        { 0, 319, 999, 0 },             { 2147483647, 319, INT_MAX, INT_MIN }, // 2^31 is outside the int range
        { 1 << 30, 210, 1000, 500 },
    };
    for (const auto& c : cases) {
        g_fixedDraw = c.draw;
        EXPECT_EQ(MathExecute({ c.opcode, { c.n } }), c.result) << c.draw << " " << c.opcode << " " << c.n;
    }
    // The source is process-wide; left in place, it would feed the fixed draw to later tests.
    SetScriptUniformSource(nullptr);
}

TEST(ScriptOpsMathTest, NormalEngineIsTheMinimalStandardGenerator)
{
    NormalRandomEngine engine(1);
    std::minstd_rand0 reference(1);
    uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) {
        v = engine.Next();
        ASSERT_EQ(v, reference()) << i;
    }
    // The C++ standard names this as the 10000th value of the generator with its default seed, so
    // the check does not rest on the local library alone.
    EXPECT_EQ(v, 1043618065u);
}

std::vector<std::vector<int32_t>> NormalInputs()
{
    std::vector<std::vector<int32_t>> inputs;
    // Each row is low, high, mean and deviation. Among them are a low above the high, a zero and a
    // negative deviation, and the full int range.
    const std::vector<int32_t> shapes[] = {
        { 0, 100, 50, 10 }, { -1000, 1000, 0, 300 }, { 0, 10, 5, 100 },    { 10, 0, 5, 3 },
        { INT_MIN, INT_MAX, 0, 1 << 20 },         { 5, 5, 0, 0 },         { -50, 50, 0, -20 },
        { 0, INT_MAX, INT_MAX, INT_MAX },         { 100, 200, 0, 1 },
    };
    // The shapes take turns, so an odd one in the middle would disturb all later draws if it used
    // up the wrong number of values.
    for (int i = 0; i < 1000; ++i)
        inputs.push_back(shapes[size_t(i) % std::size(shapes)]);
    return inputs;
}

TEST(ScriptOpsMathTest, NormalDrawsMatchTheModelDrawForDraw)
{
    std::vector<std::vector<int32_t>> inputs = NormalInputs();
    std::string input;
    for (const auto& words : inputs)
        input += MathLine(words);
    std::vector<std::string> expected = MathModel("normal", input);
    ASSERT_EQ(expected.size(), inputs.size());
    NormalRandomEngine engine(1);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto& w = inputs[i];
        int32_t value = engine.NextNormal(w[0], w[1], w[2], w[3]);
        EXPECT_EQ(std::to_string(value), expected[i]) << "draw " << i;
        // Raising to low first and cutting to high second makes high win when the bounds are
        // crossed: low 10 with high 0 must give 0.
        EXPECT_EQ(value, std::min(std::max(value, w[0]), w[1])) << "draw " << i;
    }
}

// Run only as a child of the test below: prints the draws of the process-wide engine, made
// through the operation, from process start.
TEST(ScriptOpsMathTest, ChildPrintsNormalDraws)
{
    // In an ordinary run other tests may share the process, so the draws are printed only when the
    // parent test asks through the environment.
    if (std::getenv("KILN_NORMAL_DRAW_CHILD") == nullptr)
        GTEST_SKIP() << "helper of FreshProcessesDrawTheSameSequence";
    for (const auto& w : NormalInputs())
        std::printf("draw %d\n", MathExecute({ 1780, w }));
}

TEST(ScriptOpsMathTest, FreshProcessesDrawTheSameSequence)
{
    // The shell that runs the command is another process, so the path names this one by its pid;
    // /proc/self would not lead to the test binary. The grep keeps only the draws among the test
    // framework's output, and the cut removes the five characters of the prefix.
    std::string command = "KILN_NORMAL_DRAW_CHILD=1 /proc/" + std::to_string(getpid())
                          + "/exe --gtest_filter=ScriptOpsMathTest.ChildPrintsNormalDraws 2>/dev/null | grep '^draw ' | cut -c6-";
    int code = 0;
    std::string first = RunCommand(command, code);
    ASSERT_EQ(code, 0);
    std::string second = RunCommand(command, code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(first, second);
    std::string input;
    for (const auto& words : NormalInputs())
        input += MathLine(words);
    std::string expected;
    for (const std::string& line : MathModel("normal", input))
        expected += line + "\n";
    // Two equal runs could still share a wrong start; matching the model also fixes where the
    // process-wide engine begins.
    EXPECT_EQ(first, expected);
}

TEST(ScriptOpsMathTest, OperationsRunThroughTheInterpreter)
{
    kiln_test::ScriptHarness h;
    // Results stay on the stack below the next operands, so four ints remain in order. The 3
    // pushed ahead of the draw waits under its four operands and then becomes the first operand of
    // the closing 1212.
    ASSERT_TRUE(h.Add(1, "PushInt 1\nPushInt 1\n1212\nPushInt 4096\n849\nPushInt 27\nPushInt 3\n1348\n"
                         "PushInt 3\nPushInt 5\nPushInt 0\nPushInt 0\nPushInt 1\n1780\n1212\nReturn\n"));
    const ScriptStatus* status = h.Run(1);
    ASSERT_TRUE(h.Finished(status));
    std::vector<int32_t> ints(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    ASSERT_EQ(ints.size(), 4u);
    EXPECT_EQ(ints[0], 2048);
    EXPECT_EQ(ints[1], 0);
    EXPECT_EQ(ints[2], 3);
    // The normal draw with low 5 above high 0 is 0 whatever the draw, and the angle of (3, 0) a quarter turn.
    EXPECT_EQ(ints[3], 4096);
}

} // namespace
} // namespace hvn
