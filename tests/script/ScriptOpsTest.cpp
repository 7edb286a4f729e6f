/*
 * Assembles short scripts from text, runs them through the script runner and checks how they end
 * and what they leave in the state: stacks, arrays, locals and frames. Tables of cases cover
 * branches, comparisons, switches and arrays, while separate tests cover joins, calls and the
 * bounds on stacks, text length, call depth and locals. A state keeps its locals between runs, so
 * tests that count in a local either use a new harness or set the local first. Failing runs are
 * followed by checks that the state stayed within its bounds and, in several tests, was given
 * back.
 */
#include "script/ScriptOps.h"

#include "script/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

std::string ObjectText(const ScriptVMState& state, uint32_t slot)
{
    return state.objectStack[slot].value.AsString().CStr();
}

// Each case runs one script and compares the int stack it leaves (bottom first), or expects an error.
struct StackCase {
    const char* name;
    const char* source;
    // Compared just for runs expected to finish; error cases leave it empty and what their stack
    // holds is not checked.
    std::vector<int32_t> ints;
    bool error;
};

TEST(ScriptOpsTest, BranchesLocalsArraysAndSwitches)
{
    // A jump adds its operand to its own index, and execution goes on at the instruction after
    // that target. Jump -8 at index 7 therefore aims at -1 and resumes at 0, which is allowed.
    // BranchIfFalse 1 at index 1 of three instructions aims at 2, after which none is left, so it
    // is refused. Array operands hold the array number in the upper 16 bits and the type in the
    // lower: 0x10005 is array 1 of type 5, whose elements start at -1, while type 0 starts at 0.
    const StackCase cases[] = {
        { "branch far beyond the end", ".locals int=1\nPushIntLocal 0\nPushInt 1\nAdd\nPopIntLocal 0\n"
          "PushIntLocal 0\nPushInt 3\nBranchIfLess 0x7fffffff\nPushIntLocal 0\nReturn\n", {}, true },
        { "jump to -1", ".locals int=1\nPushIntLocal 0\nPushInt 1\nAdd\nPopIntLocal 0\nPushIntLocal 0\nPushInt 3\n"
          "BranchIfGreaterOrEqual end\nJump -8\nend:\nPushIntLocal 0\nReturn\n", { 3 }, false },
        { "target count - 1 refused", "PushInt 0\nBranchIfFalse 1\nReturn\n", {}, true },
        { "BranchIfOne with 2 falls through", "PushInt 2\nBranchIfOne end\nPushInt 5\nend:\nReturn\n", { 5 }, false },
        { "BranchIfOne with 1 jumps", "PushInt 1\nBranchIfOne end\nPushInt 5\nend:\nReturn\n", {}, false },
        { "BranchIfLess equal falls through", "PushInt 4\nPushInt 4\nBranchIfLess end\nPushInt 5\nend:\nReturn\n", { 5 }, false },
        { "BranchIfGreaterOrEqual equal jumps", "PushInt 4\nPushInt 4\nBranchIfGreaterOrEqual end\nPushInt 5\nend:\nReturn\n", {}, false },
        { "BranchIfNotEqual", "PushInt 4\nPushInt 3\nBranchIfNotEqual end\nPushInt 5\nend:\nReturn\n", {}, false },
        { "long compare", "PushLong 5\nPushLong 7\nBranchIfLongLess end\nPushInt 5\nend:\nPushInt 6\nReturn\n", { 6 }, false },
        { "long compare falls", "PushLong 7\nPushLong 5\nBranchIfLongLessOrEqual end\nPushInt 5\nend:\nReturn\n", { 5 }, false },
        { "switch hit", "PushInt -3\nSwitch -3=a 4=b\nPushInt 1\nReturn\na:\nPushInt 2\nReturn\nb:\nPushInt 3\nReturn\n", { 2 }, false },
        { "switch miss", "PushInt 9\nSwitch -3=a\nPushInt 1\nReturn\na:\nPushInt 2\nReturn\n", { 1 }, false },
        { "switch table beyond the count", "PushInt 9\nSwitch #3\nReturn\n", {}, true },
        { "switch offset outside", ".table 1=40\nPushInt 1\nSwitch #0\nReturn\n", {}, true },
        { "array create and store", "PushInt 3\nCreateIntArray 0x20000\nPushInt 1\nPushInt 7\nStoreArrayElementKeep 2\n"
          "PushInt 1\nLoadArrayElementKeepIndex 2\nPushInt 0\nPeekArrayElement 2\nReturn\n", { 7, 7, 1, 0, 0 }, false },
        { "array of other type holds -1", "PushInt 2\nCreateIntArray 0x10005\nPushInt 1\nLoadArrayElement 1\nReturn\n", { -1 }, false },
        { "array index at the length", "PushInt 2\nCreateIntArray 0\nPushInt 2\nLoadArrayElement 0\nReturn\n", {}, true },
        { "array number 5", "PushInt 2\nCreateIntArray 0x50000\nReturn\n", {}, true },
        { "array length 5001", "PushInt 5001\nCreateIntArray 0\nReturn\n", {}, true },
        { "array length -1", "PushInt -1\nCreateIntArray 0\nReturn\n", {}, true },
        { "array length 5000", "PushInt 5000\nCreateIntArray 0\nPushInt 4999\nLoadArrayElement 0\nReturn\n", { 0 }, false },
        { "local outside its vector", ".locals int=1\nPushIntLocal 1\nReturn\n", {}, true },
        { "pop from an empty stack", "DropInt\nReturn\n", {}, true },
        { "pop an empty long stack", "DropLong 0\nReturn\n", {}, true },
        { "long constant without entry", "687 0\nPushLong 3\nBranchIfLongLess end\nPushInt 1\nend:\nReturn\n", {}, false },
    };
    std::map<uint32_t, std::string> sources;
    for (size_t i = 0; i < std::size(cases); ++i)
        sources[uint32_t(i)] = cases[i].source;
    // The sources are assembled in one batch keyed by case index. The size check stops the test
    // early if a source is missing from the result, before its lookup would quietly add an empty
    // entry.
    auto assembled = kiln_test::AssembleAll(sources);
    ASSERT_EQ(assembled.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const StackCase& c = cases[i];
        // A new harness per case matters because locals survive a run: the looping case counts up
        // from local 0 and expects it to start at 0.
        ScriptHarness h;
        h.files.files[1] = assembled[uint32_t(i)];
        const ScriptStatus* status = h.Run(1);
        if (c.error) {
            EXPECT_TRUE(h.Failed(status, ScriptStatusCode::ScriptError)) << c.name;
            continue;
        }
        ASSERT_TRUE(h.Finished(status)) << c.name << ": " << (h.reporter.texts.empty() ? "" : h.reporter.texts[0]);
        std::vector<int32_t> ints(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        EXPECT_EQ(ints, c.ints) << c.name;
    }
}

// Every compare-and-branch operation over equal, smaller and larger second operands, with a
// negative one to show that the comparison is signed: the script leaves 5 when it falls through
// and nothing when it branches past the push.
TEST(ScriptOpsTest, CompareAndBranchOnEqualLessAndGreater)
{
    struct Pair {
        int32_t a;
        int32_t b;
    };
    constexpr size_t kPairs = 5;
    // Read as unsigned, -1 would be larger than 1, and the last two pairs would swap their answers
    // for the four ordering branches.
    const Pair pairs[kPairs] = { { 4, 4 }, { 3, 4 }, { 5, 4 }, { -1, 1 }, { 1, -1 } };
    struct Op {
        const char* name;
        bool branches[kPairs]; // for each pair above, in order
    };
    const Op ops[] = {
        { "BranchIfEqual",          { true,  false, false, false, false } },
        { "BranchIfNotEqual",       { false, true,  true,  true,  true  } },
        { "BranchIfLess",           { false, true,  false, true,  false } },
        { "BranchIfGreater",        { false, false, true,  false, true  } },
        { "BranchIfLessOrEqual",    { true,  true,  false, true,  false } },
        { "BranchIfGreaterOrEqual", { true,  false, true,  false, true  } },
    };
    // One number encodes both operation and pair: BranchIfGreater (3) with { -1, 1 } (3) becomes 3
    // * 5 + 3 = 18. The loop below gets them back as 18 / 5 = 3 and 18 % 5 = 3. Since a is pushed
    // first and b lies on top, BranchIfLess means a < b.
    std::map<uint32_t, std::string> sources;
    for (size_t o = 0; o < std::size(ops); ++o)
        for (size_t p = 0; p < kPairs; ++p)
            sources[uint32_t(o * kPairs + p)] = "PushInt " + std::to_string(pairs[p].a) + "\nPushInt "
                + std::to_string(pairs[p].b) + "\n" + ops[o].name + " end\nPushInt 5\nend:\nReturn\n";
    auto assembled = kiln_test::AssembleAll(sources);
    ASSERT_EQ(assembled.size(), sources.size());
    for (const auto& [index, source] : sources) {
        const Op& op = ops[index / kPairs];
        const Pair& pair = pairs[index % kPairs];
        SCOPED_TRACE(::testing::Message() << op.name << " " << pair.a << ", " << pair.b);
        ScriptHarness h;
        h.files.files[1] = assembled[index];
        const ScriptStatus* status = h.Run(1);
        ASSERT_TRUE(h.Finished(status)) << (h.reporter.texts.empty() ? "" : h.reporter.texts[0]);
        std::vector<int32_t> ints(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        // The fall-through path pushes 5 and the taken path skips it, so the stack alone tells
        // which way the branch went.
        EXPECT_EQ(ints, op.branches[index % kPairs] ? std::vector<int32_t> {} : std::vector<int32_t> { 5 });
    }
}

TEST(ScriptOpsTest, ArraysKeepTheirLargerStorageAndSizeOnFailure)
{
    ScriptHarness h;
    // Creating array 0 again with 4 elements lowers its length but keeps the 10 already allocated.
    // The refused length 5001 must change neither, so the checks see the result of the second
    // creation.
    ASSERT_TRUE(h.Add(1, "PushInt 10\nCreateIntArray 0\nPushInt 4\nCreateIntArray 0\nPushInt 5001\nCreateIntArray 0\nReturn\n"));
    EXPECT_TRUE(h.Failed(h.Run(1), ScriptStatusCode::ScriptError));
    EXPECT_EQ(h.state->arrays[0].length, 4);
    EXPECT_EQ(h.state->arrays[0].storage.size(), 10u);
}

TEST(ScriptOpsTest, StacksEndInAnErrorAtTheirBoundsAndTheStateIsReusable)
{
    ScriptHarness h;
    // 1,001 int pushes; the 1,001st fails.
    ASSERT_TRUE(h.Add(1, ".locals int=1\ntop:\nPushInt 1\nPushIntLocal 0\nPushInt 1\nAdd\nPopIntLocal 0\n"
                         "PushIntLocal 0\nPushInt 1001\nBranchIfLess top\nReturn\n"));
    EXPECT_TRUE(h.Failed(h.Run(1), ScriptStatusCode::ScriptError));
    // The loop's counter arithmetic uses the same stack as the 1s it leaves behind. A push onto a
    // full stack is refused before the count rises, so the count ends exactly at the bound.
    EXPECT_EQ(h.state->intCount, ScriptVMState::kStackSize);
    // A run that ends in an error must still give its state back, or the next run could not take
    // it again.
    EXPECT_FALSE(h.runner.InUse(0));
    // 999 strings are allowed on the object stack before a string constant fails.
    // Locals keep what the earlier run on this state left, so the loop counter starts from a push.
    ASSERT_TRUE(h.Add(2, ".locals int=1\nPushInt 0\nPopIntLocal 0\ntop:\nPushString \"s\"\nPushIntLocal 0\nPushInt 1\nAdd\n"
                         "PopIntLocal 0\nPushIntLocal 0\nPushInt 1000\nBranchIfLess top\nReturn\n"));
    // The loop would push 1,000 strings. The last one fails, which leaves 999 on the stack.
    EXPECT_TRUE(h.Failed(h.Run(2), ScriptStatusCode::ScriptError));
    EXPECT_EQ(h.state->objectCount, 999u);
    // After two failed runs the same state is used once more. A count of 1 shows that a run starts
    // with an empty int stack, not on top of what the failure left.
    ASSERT_TRUE(h.Add(3, "PushInt 4\nReturn\n"));
    EXPECT_TRUE(h.Finished(h.Run(3)));
    EXPECT_EQ(h.state->intCount, 1u);
}

TEST(ScriptOpsTest, ObjectLocalsAndJoins)
{
    ScriptHarness h;
    // The empty middle string adds nothing, so the join of three gives "xy". JoinStrings 0 takes
    // no values and still pushes an empty text, and reading the object local twice shows that a
    // push copies it out without clearing it.
    ASSERT_TRUE(h.Add(1, ".locals object=1\nPushString \"x\"\nPushString \"\"\nPushString \"y\"\nJoinStrings 3\n"
                         "PopObjectLocal 0\nPushObjectLocal 0\nJoinStrings 0\nPushObjectLocal 0\nReturn\n"));
    ASSERT_TRUE(h.Finished(h.Run(1)));
    ASSERT_EQ(h.state->objectCount, 3u);
    EXPECT_EQ(ObjectText(*h.state, 0), "xy");
    EXPECT_EQ(ObjectText(*h.state, 1), "");
    EXPECT_EQ(ObjectText(*h.state, 2), "xy");

    // A join of more values than the stack holds.
    ASSERT_TRUE(h.Add(2, "PushString \"a\"\nJoinStrings 2\nReturn\n"));
    EXPECT_TRUE(h.Failed(h.Run(2), ScriptStatusCode::ScriptError));
}

TEST(ScriptOpsTest, JoinedTextsStopAt65535Bytes)
{
    std::string big(40000, 'a');
    ScriptHarness h;
    // Two texts of 40,000 bytes would make 80,000, above the limit. The second script joins 40,000
    // and 25,535 bytes, exactly 65,535, to show that the limit itself is still allowed.
    std::string source = "PushString \"" + big + "\"\nPushString \"" + big + "\"\nJoinStrings 2\nReturn\n";
    ASSERT_TRUE(h.Add(1, source));
    const ScriptStatus* status = h.Run(1);
    EXPECT_TRUE(h.Failed(status, ScriptStatusCode::ScriptError));
    std::string fits = "PushString \"" + big + "\"\nPushString \"" + std::string(25535, 'b') + "\"\nJoinStrings 2\nReturn\n";
    ASSERT_TRUE(h.Add(2, fits));
    ASSERT_TRUE(h.Finished(h.Run(2)));
    EXPECT_EQ(h.state->objectStack[0].value.AsString().Length(), 65535u);
}

TEST(ScriptOpsTest, GosubPassesArgumentsAndReturnRestoresTheCaller)
{
    ScriptHarness h;
    // The callee takes the top two ints as its locals 0 and 1 in the order they were pushed, here
    // 5 and 6, and "a" as its object local. The 4 below them stays on the shared stack. 5 - 6
    // leaves -1 as the result, and the 9 goes to a local that is not an argument.
    ASSERT_TRUE(h.Add(10, ".locals int=3 object=1\n.args int=2 object=1\n"
                          "PushIntLocal 0\nPushIntLocal 1\nSubtract\nPushInt 9\nPopIntLocal 2\nReturn\n"));
    ASSERT_TRUE(h.Add(11, ".locals int=1\nPushInt 77\nPopIntLocal 0\nPushInt 4\nPushInt 5\nPushInt 6\n"
                          "PushString \"a\"\nGosub 10\nPushIntLocal 0\nReturn\n"));
    ASSERT_TRUE(h.Finished(h.Run(11)));
    std::vector<int32_t> ints(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    // The caller pushes its local after the call; 77 shows that the return brought back its own
    // locals, although the callee had written to its locals 0 to 2.
    EXPECT_EQ(ints, std::vector<int32_t>({ 4, -1, 77 }));
    EXPECT_EQ(h.state->objectCount, 0u);
    // The callee's locals stay in the frame for the next call at that depth.
    EXPECT_EQ(h.state->frames[0].intLocals, std::vector<int32_t>({ 5, 6, 9 }));
    EXPECT_STREQ(h.state->frames[0].objectLocals[0].value.AsString().CStr(), "a");
}

TEST(ScriptOpsTest, GosubFailures)
{
    ScriptHarness h;
    ASSERT_TRUE(h.Add(10, ".locals int=2\n.args int=2\nReturn\n"));
    const StackCase cases[] = {
        { "missing script", "Gosub 99\nReturn\n", {}, true },
        { "missing arguments", "PushInt 1\nGosub 10\nReturn\n", {}, true },
        { "arguments present", "PushInt 1\nPushInt 2\nGosub 10\nReturn\n", {}, false },
    };
    for (const StackCase& c : cases) {
        ASSERT_TRUE(h.Add(1, c.source));
        // Script 1 is replaced in each round, so a cached copy would run the previous case's code.
        // The new cache and runner below read it again and also start with unused states.
        h.cache.EvictIdle();
        ScriptCache fresh(&h.files, nullptr, nullptr);
        ScriptRunner runner(nullptr, &fresh, &h.reporter);
        ScriptRef script;
        ASSERT_EQ(fresh.Get(1, script), ArchiveStatus::Ready);
        const ScriptStatus* status = runner.Interpret(*runner.AcquireState(script), 1000);
        // A null status means the script finished, so it has to be ruled out before the code is
        // read. The case with both arguments shows that the failures come from the missing script
        // and the missing argument, not from calling script 10 as such.
        EXPECT_EQ(status != nullptr && status->code == ScriptStatusCode::ScriptError, c.error) << c.name;
        EXPECT_FALSE(runner.InUse(0)) << c.name;
    }
}

// Script n calls script n + 1 up to 100 + depth; the deepest returns.
void AddChain(ScriptHarness& h, int depth, const char* locals)
{
    // Depth counts calls, not scripts: depth 50 makes scripts 100 to 150, where 149 makes the
    // fiftieth call and 150 returns. The text in locals goes in front of the code of each script.
    std::map<uint32_t, std::string> sources;
    for (int i = 0; i < depth; ++i)
        sources[uint32_t(100 + i)] = std::string(locals) + "Gosub " + std::to_string(101 + i) + "\nReturn\n";
    sources[uint32_t(100 + depth)] = std::string(locals) + "PushInt 1\nReturn\n";
    // A failed ASSERT leaves just this helper, not the test that called it; the test goes on and
    // then fails on its own run check.
    ASSERT_TRUE(h.AddAll(sources));
}

TEST(ScriptOpsTest, FiftyNestedCallsPassAndTheFiftyFirstFails)
{
    ScriptHarness pass;
    AddChain(pass, 50, "");
    EXPECT_TRUE(pass.Finished(pass.Run(100)));
    EXPECT_EQ(pass.TopInt(), 1);

    ScriptHarness fail;
    AddChain(fail, 51, "");
    EXPECT_TRUE(fail.Failed(fail.Run(100), ScriptStatusCode::ScriptError));
    ASSERT_EQ(fail.reporter.texts.size(), 1u);
    // The error text names the script that failed and then its callers outwards. Script 150,
    // called by 149, tries the fifty-first call, so the text starts with 150 and not with 151.
    EXPECT_EQ(fail.reporter.texts[0].substr(0, 10), "S 150 149 ");
}

TEST(ScriptOpsTest, LocalsOfAllFramesShareOneBound)
{
    // 65,535 locals of each kind per call: the chain fails long before 50 calls.
    ScriptHarness h;
    // One frame asks for 3 * 65,535 = 196,605 slots, so the shared bound is reached after a
    // handful of frames.
    AddChain(h, 50, ".locals int=65535 object=65535 long=65535\n");
    EXPECT_TRUE(h.Failed(h.Run(100), ScriptStatusCode::ScriptError));
    EXPECT_LE(h.state->frameCount, 6u);
    // The bound holds even after the failure, so the frame that would have gone over it adds
    // nothing to the total.
    EXPECT_LE(h.state->FrameLocalSlots(), ScriptVMState::kMaxLocalSlots);
}

} // namespace
} // namespace hvn
