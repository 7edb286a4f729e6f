/*
 * Checks the interpreter loop by running small assembled scripts and looking at the status, stack,
 * state and reports that result. Most tests use a ScriptHarness, whose state member gives the
 * state of the last run; some first put their own handlers into an opcode table. A run takes a
 * state, counts its instructions against a limit and gives the state back when it finishes or
 * fails, but keeps it while suspended. The last test runs its scripts on two runners and requires
 * equal outcomes.
 */
#include "script/ScriptRunner.h"

#include "core/Allocator.h"

#include "script/ScriptOpTable.h"
#include "script/ScriptOps.h"
#include "script/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

// Sums 0..9 into int local 1 and leaves the sum on the stack.
const char* const kLoop = R"(
.locals int=2
top:
  PushIntLocal 0
  PushInt 10
  BranchIfGreaterOrEqual done
  PushIntLocal 1
  PushIntLocal 0
  Add
  PopIntLocal 1
  PushIntLocal 0
  PushInt 1
  Add
  PopIntLocal 0
  Jump top
done:
  PushIntLocal 1
  Return
)";

// Ten passes add 0 to 9, which makes 45. The run has already given its state back when Run
// returns: that clears the script, but the result can still be read.
TEST(ScriptRunnerTest, ALoopRunsToItsResultAndFreesItsState)
{
    ScriptHarness h;
    ASSERT_TRUE(h.Add(5, kLoop));
    const ScriptStatus* status = h.Run(5);
    EXPECT_TRUE(h.Finished(status));
    EXPECT_EQ(h.TopInt(), 45);
    EXPECT_FALSE(h.runner.InUse(0));
    EXPECT_FALSE(h.state->script);
}

// AllocationCount is a running total, so an equal value after the third run means that the run
// added no allocation. Script 6 calls script 5 twice to bring frames into use; the second call
// leaves the 45.
TEST(ScriptRunnerTest, ARunInSteadyStateAllocatesNothing)
{
    ScriptHarness h;
    ASSERT_TRUE(h.AddAll({ { 5, kLoop },
                           { 6, ".locals int=1 long=1\nPushInt 3\nPopIntLocal 0\nGosub 5\nGosub 5\nPushLong 4\n"
                                "PopLongLocal 0\nReturn\n" } }));
    // The first runs decode, cache and grow the locals of the state and its frames.
    ASSERT_TRUE(h.Finished(h.Run(6)));
    ASSERT_TRUE(h.Finished(h.Run(6)));
    const uint64_t allocations = SystemAllocator::AllocationCount();
    ASSERT_TRUE(h.Finished(h.Run(6)));
    EXPECT_EQ(SystemAllocator::AllocationCount(), allocations);
    EXPECT_EQ(h.TopInt(), 45);
}

// A released state is used again without clearing its locals: the 9 written by hand is still there
// for the next script, and only the third int local, added for that script, starts at 0.
TEST(ScriptRunnerTest, AcquiredStatesAreSizedAndKeepGrownLocals)
{
    ScriptHarness h;
    ASSERT_TRUE(h.Add(1, ".locals int=2 object=1\nReturn\n"));
    ASSERT_TRUE(h.Add(2, ".locals int=3\nReturn\n"));
    ScriptRef first;
    ScriptRef second;
    ASSERT_EQ(h.cache.Get(1, first), ArchiveStatus::Ready);
    ASSERT_EQ(h.cache.Get(2, second), ArchiveStatus::Ready);
    ScriptVMState* state = h.runner.AcquireState(first);
    ASSERT_EQ(state, &h.runner.State(0));
    EXPECT_EQ(state->intLocals, std::vector<int32_t>({ 0, 0 }));
    EXPECT_EQ(state->objectLocals.size(), 1u);
    EXPECT_TRUE(state->longLocals.empty());
    // The loop advances pc before it executes an instruction, so -1 makes instruction 0 the first
    // to run.
    EXPECT_EQ(state->pc, -1);
    EXPECT_EQ(state->intCount + state->objectCount + state->longCount + state->frameCount, 0u);
    state->intLocals[1] = 9;
    h.runner.ReleaseState(*state);
    state = h.runner.AcquireState(second);
    ASSERT_EQ(state, &h.runner.State(0));
    EXPECT_EQ(state->intLocals, std::vector<int32_t>({ 0, 9, 0 }));
}

// Nothing gives the 32 states back here, so the next request gets null. Callers of AcquireState
// have to check for that, as RunNested does.
TEST(ScriptRunnerTest, AllThirtyTwoStatesInUseRefusesTheNextRun)
{
    ScriptHarness h;
    ASSERT_TRUE(h.Add(1, "Return\n"));
    ScriptRef script;
    ASSERT_EQ(h.cache.Get(1, script), ArchiveStatus::Ready);
    for (uint32_t i = 0; i < ScriptRunner::kStateCount; ++i)
        ASSERT_NE(h.runner.AcquireState(script), nullptr) << i;
    EXPECT_EQ(h.runner.AcquireState(script), nullptr);
}

// With a limit of 3, a script of three instructions, Return included, finishes, while one of four
// is stopped. Reaching the limit also frees the state and files exactly one report.
TEST(ScriptRunnerTest, TheLimitCountsCompletedInstructions)
{
    struct Case {
        const char* source;
        uint32_t limit;
        bool finishes;
    };
    const Case cases[] = {
        { "PushInt 1\nReturn\n", 0, false },
        { "PushInt 1\nPushInt 2\nReturn\n", 3, true },
        { "PushInt 1\nPushInt 2\nPushInt 3\nReturn\n", 3, false },
        { "PushInt 1\nPushInt 2\nPushInt 3\nPushInt 4\nReturn\n", 3, false },
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        ASSERT_TRUE(h.Add(9, c.source));
        const ScriptStatus* status = h.Run(9, c.limit);
        if (c.finishes) {
            EXPECT_TRUE(h.Finished(status)) << c.source;
        } else {
            EXPECT_TRUE(h.Failed(status, ScriptStatusCode::InstructionLimit)) << c.source;
            ASSERT_EQ(h.reporter.texts.size(), 1u);
        }
        EXPECT_FALSE(h.runner.InUse(0));
    }
    // 1798 is also what the report prints for a runner without a current entry, so a limit of 0
    // ends the run before Return becomes one. The new harness has no entry from an earlier run.
    ScriptHarness fresh;
    ASSERT_TRUE(fresh.Add(9, "Return\n"));
    fresh.Run(9, 0);
    ASSERT_EQ(fresh.reporter.texts.size(), 1u);
    EXPECT_EQ(fresh.reporter.texts[0], "S 9 1798");
}

TEST(ScriptRunnerTest, AnEndlessLoopStopsAtTheDefaultLimit)
{
    ScriptHarness h;
    ASSERT_TRUE(h.Add(77, "top:\nJump top\n"));
    const ScriptStatus* status = h.Run(77);
    EXPECT_TRUE(h.Failed(status, ScriptStatusCode::InstructionLimit));
    // The counter ends one above the limit because the instruction that exceeds it has been
    // counted, though not completed.
    EXPECT_EQ(h.runner.Counter(), ScriptRunner::kDefaultLimit + 1);
    ASSERT_EQ(h.reporter.texts.size(), 1u);
    EXPECT_EQ(h.reporter.texts[0], "S 77 918");
}

// Suspends on the first call and doubles its operand on the second, then starts over. The count is
// static and lasts across runs, so calls have to come in pairs. Here 21 is put back once and then
// becomes 42.
const ScriptStatus* SuspendOnce(KilnApp*, ScriptVMState& state)
{
    static int calls = 0;
    int32_t v = 0;
    // Pops its argument, then puts it back before suspending, as every suspending operation must.
    if (!state.PopInt(v))
        return ScriptError::Raise();
    if (calls++ % 2 == 0) {
        (void)state.PushInt(v);
        return ScriptStatuses::Suspend();
    }
    return state.PushInt(v * 2) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

// Resuming executes the suspended instruction again, not the one after it. The runner therefore
// leaves pc one before it, at 6 for instruction 7, and the loop's next advance brings it back.
TEST(ScriptRunnerTest, ASuspendedRunResumesAtTheSameInstruction)
{
    ScriptOpTable::Table table = ScriptOpTable::Build();
    table[21].handler = &SuspendOnce;
    ScriptHarness h(table.data());
    // pc 7 is the suspending instruction.
    ASSERT_TRUE(h.Add(3, "PushInt 0\nDropInt\nPushInt 0\nDropInt\nPushInt 0\nDropInt\nPushInt 21\n21 0\nReturn\n"));
    const ScriptStatus* status = h.Run(3);
    ASSERT_TRUE(h.Failed(status, ScriptStatusCode::Suspend));
    EXPECT_EQ(h.state->pc, 6);
    EXPECT_TRUE(h.runner.InUse(0));
    ASSERT_EQ(h.runner.Suspended().size(), 1u);
    EXPECT_EQ(h.runner.Suspended()[0].state, h.state);
    EXPECT_TRUE(h.reporter.texts.empty());

    // A copy, because clearing the list destroys the entry. The state it points to belongs to the
    // runner and stays valid.
    ScriptRunner::SuspendedRun run = h.runner.Suspended()[0];
    h.runner.Suspended().clear();
    status = h.runner.Interpret(*run.state, run.limit);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(h.TopInt(), 42);
    EXPECT_FALSE(h.runner.InUse(0));
    EXPECT_TRUE(h.reporter.texts.empty());
}

// The report lists the failing script first and then its callers outwards: 300, 200, 100. The last
// number is the opcode of BranchIfFalse, whose branch is taken because the operand is 0.
TEST(ScriptRunnerTest, ReportsNameTheCallChainAndTheOpcode)
{
    ScriptHarness h;
    ASSERT_TRUE(h.Add(100, "Gosub 200\nReturn\n"));
    ASSERT_TRUE(h.Add(200, "Gosub 300\nReturn\n"));
    // BranchIfFalse on 0 with a target outside the script.
    ASSERT_TRUE(h.Add(300, "PushInt 0\nBranchIfFalse 40\nReturn\n"));
    const ScriptStatus* status = h.Run(100);
    ASSERT_TRUE(h.Failed(status, ScriptStatusCode::ScriptError));
    ASSERT_EQ(h.reporter.texts.size(), 1u);
    EXPECT_EQ(h.reporter.texts[0], "S 300 200 100 714");
    EXPECT_GT(h.reporter.frames[0], 0u);
    EXPECT_EQ(h.reporter.lastFlags, 5u);
    EXPECT_FALSE(h.runner.InUse(0));

    // A state without a script and a runner without an entry.
    ScriptHarness empty;
    char text[64];
    // With no script on the state, the report begins with N instead of the prefix passed in.
    empty.runner.FormatReport(text, sizeof text, empty.runner.State(0), "S");
    EXPECT_STREQ(text, "N 1798");
}

TEST(ScriptRunnerTest, StubOpcodesEndTheRunWithNoHandler)
{
    for (const char* source : { "165 0\nReturn\n", "511 0\nReturn\n" }) {
        ScriptHarness h;
        ASSERT_TRUE(h.Add(1, source));
        const ScriptStatus* status = h.Run(1);
        EXPECT_TRUE(h.Failed(status, ScriptStatusCode::NoHandler)) << source;
        ASSERT_EQ(h.reporter.texts.size(), 1u);
    }
}

// Without a final Return, pc would move past the last opcode. The loop has to notice this, end
// with ScriptError and give the state back.
TEST(ScriptRunnerTest, RunningOffTheEndIsAnError)
{
    ScriptHarness h;
    ASSERT_TRUE(h.Add(1, "PushInt 1\n"));
    EXPECT_TRUE(h.Failed(h.Run(1), ScriptStatusCode::ScriptError));
    EXPECT_FALSE(h.runner.InUse(0));
}

// Raise returns the same status object each time, so the second error replaces the first one's
// capture. Code that needs a capture must read it before the next error; firstCapture must not be
// followed after the second call.
TEST(ScriptRunnerTest, TwoErrorsInARowKeepOnlyTheSecondCapture)
{
    const ScriptStatus* first = ScriptError::Raise();
    const ScriptStackCapture* firstCapture = first->capture.get();
    ASSERT_NE(firstCapture, nullptr);
    const ScriptStatus* second = ScriptError::Raise();
    EXPECT_EQ(first, second);
    ASSERT_NE(second->capture, nullptr);
    EXPECT_GT(second->capture->count, 0u);
}

// A test operation that starts a nested run of script 50 on another state, as operations that
// raise hooks do.
const ScriptStatus* RunNested(KilnApp*, ScriptVMState& state)
{
    ScriptRef nested;
    if (state.runner->Cache()->Get(50, nested) != ArchiveStatus::Ready)
        return ScriptError::Raise();
    ScriptVMState* other = state.runner->AcquireState(nested);
    if (other == nullptr)
        return ScriptError::Raise();
    // The nested run's result is ignored, so this operation succeeds even when that run failed.
    // The outer run then stops by itself on the spent budget, which accounts for the second
    // report.
    state.runner->Interpret(*other, ScriptRunner::kDefaultLimit);
    return ScriptStatuses::Ok();
}

// The nested runs are given kDefaultLimit, yet they count on the outer run's counter and stop at
// its limit. Counter shows the sum of both, one above the 100,000 allowed.
TEST(ScriptRunnerTest, NestedRunsDrawFromTheOuterBudget)
{
    ScriptOpTable::Table table = ScriptOpTable::Build();
    table[22].handler = &RunNested;
    ScriptHarness h(table.data());
    // The nested script takes 1,000 instructions a run; the outer loop starts one per pass.
    ASSERT_TRUE(h.Add(50, ".locals int=1\n"
                          "top:\nPushIntLocal 0\nPushInt 1\nAdd\nPopIntLocal 0\nPushIntLocal 0\nPushInt 200\n"
                          "BranchIfLess top\nReturn\n"));
    ASSERT_TRUE(h.Add(51, "top:\n22 0\nJump top\n"));
    const ScriptStatus* status = h.Run(51, 100000);
    ASSERT_TRUE(h.Failed(status, ScriptStatusCode::InstructionLimit));
    // The outer run reports last, with its own entry restored after each nested run.
    ASSERT_FALSE(h.reporter.texts.empty());
    // The nested run that met the end of the budget reports first, then the outer run with its
    // own entry restored: the operation that started the nested run.
    ASSERT_EQ(h.reporter.texts.size(), 2u);
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    // The opcode is left open, as it depends on where the budget ran out.
    EXPECT_EQ(h.reporter.texts[0].rfind("S 50 ", 0), 0u);
    EXPECT_EQ(h.reporter.texts[1], "S 51 22");
    EXPECT_EQ(h.runner.Counter(), 100001u);
    EXPECT_FALSE(h.runner.InUse(0));
    EXPECT_FALSE(h.runner.InUse(1));
}

const ScriptStatus* Crash(KilnApp*, ScriptVMState&)
{
    // Not null, which the undefined-behaviour checks would catch first, but never mapped.
    volatile int* nowhere = reinterpret_cast<volatile int*>(uintptr_t(16));
    *nowhere = 1;
    return ScriptStatuses::Ok();
}

// The threadsafe style starts the test program anew for the child process, so the set-up before
// the death statement is done there again. The logging reporter is used because a death test
// matches what the child writes to standard error.
TEST(ScriptRunnerDeathTest, ACrashInAnOperationReportsTheChain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptOpTable::Table table = ScriptOpTable::Build();
    table[23].handler = &Crash;
    LoggingScriptErrorReporter logging;
    kiln_test::MapFileSource files;
    files.files[8] = kiln_test::Assemble("Gosub 9\nReturn\n");
    files.files[9] = kiln_test::Assemble("23 0\nReturn\n");
    ScriptCache cache(&files, nullptr, nullptr);
    ScriptRunner runner(nullptr, &cache, &logging, table.data());
    ScriptRef script;
    ASSERT_EQ(cache.Get(8, script), ArchiveStatus::Ready);
    // Two things have to hold: the report names script 9, its caller 8 and opcode 23, and the
    // process still dies of SIGSEGV instead of exiting normally.
    EXPECT_EXIT(
        {
            ScriptVMState* state = runner.AcquireState(script);
            runner.Interpret(*state, 100);
        },
        ::testing::KilledBySignal(SIGSEGV), "client script crashed: E 9 8 23\n");
}

// The loop runs the common integer operations in place of their handlers. Every such operation,
// on its good path and on each way it can fail, must end exactly as its handler does: the same
// status, report, stack, locals and program counter. The reference table routes those opcodes
// through trampolines, which the loop does not recognise, so they run their handlers.
template <ScriptHandler H>
const ScriptStatus* Through(KilnApp* app, ScriptVMState& state)
{
    return H(app, state);
}

TEST(ScriptRunnerTest, InlineOperationsEndAsTheirHandlersDo)
{
    ScriptOpTable::Table reference = ScriptOpTable::Build();
    // Entries are matched by handler and not by opcode, so opcodes that share one of these
    // handlers are all rerouted.
    for (ScriptOpEntry& entry : reference) {
        struct Swap {
            ScriptHandler from;
            ScriptHandler to;
        };
        const Swap swaps[] = {
            { &ScriptOp::PushIntLocal, &Through<&ScriptOp::PushIntLocal> },
            { &ScriptOp::PopIntLocal, &Through<&ScriptOp::PopIntLocal> },
            { &ScriptOp::PushIntConstant, &Through<&ScriptOp::PushIntConstant> },
            { &ScriptOp::Add, &Through<&ScriptOp::Add> },
            { &ScriptOp::Subtract, &Through<&ScriptOp::Subtract> },
            { &ScriptOp::Jump, &Through<&ScriptOp::Jump> },
            { &ScriptOp::BranchIfFalse, &Through<&ScriptOp::BranchIfFalse> },
            { &ScriptOp::BranchIfNotEqual, &Through<&ScriptOp::BranchIfNotEqual> },
            { &ScriptOp::BranchIfEqual, &Through<&ScriptOp::BranchIfEqual> },
            { &ScriptOp::BranchIfLess, &Through<&ScriptOp::BranchIfLess> },
            { &ScriptOp::BranchIfGreater, &Through<&ScriptOp::BranchIfGreater> },
            { &ScriptOp::BranchIfLessOrEqual, &Through<&ScriptOp::BranchIfLessOrEqual> },
            { &ScriptOp::BranchIfGreaterOrEqual, &Through<&ScriptOp::BranchIfGreaterOrEqual> },
        };
        for (const Swap& swap : swaps)
            if (entry.handler == swap.from)
                entry.handler = swap.to;
    }

    // A push past the stack's end, in a loop of 1,001 pushes.
    const std::string overflow = ".locals int=1\ntop:\n  PushInt 7\n  Jump top\n";
    struct Case {
        const char* name;
        std::string source;
        uint32_t limit;
    };
    // No results are listed, as the reference runner supplies them. Jump offsets count from the
    // instruction after the jump: Jump 0 at index 0 lands on Return at index 1, and Jump 1 would
    // land past the end. The full-stack case needs 1,001 pushes and 1,000 jumps, so its limit of
    // 5,000 does not stop it first.
    const Case cases[] = {
        { "good paths", kLoop, ScriptRunner::kDefaultLimit },
        { "instruction limit inside an inline run", kLoop, 17 },
        { "local index past the locals", ".locals int=2\nPushIntLocal 2\nReturn\n", 100 },
        { "negative local index", ".locals int=2\nPushInt 1\nPopIntLocal -1\nReturn\n", 100 },
        { "pop into a local from an empty stack", ".locals int=2\nPopIntLocal 0\nReturn\n", 100 },
        { "push onto a full stack", overflow, 5000 },
        { "add with one operand", "PushInt 1\nAdd\nReturn\n", 100 },
        { "subtract wraps", "PushInt -2147483648\nPushInt 1\nSubtract\nReturn\n", 100 },
        { "add wraps", "PushInt 2147483647\nPushInt 1\nAdd\nReturn\n", 100 },
        { "jump before the start", "Jump -2\nReturn\n", 100 },
        { "jump to the first instruction's predecessor", "PushInt 1\nJump -3\nReturn\n", 100 },
        { "jump past the end", "Jump 1\nReturn\n", 100 },
        { "jump onto the last instruction", "Jump 0\nReturn\n", 100 },
        { "taken false branch out of the script", "PushInt 0\nBranchIfFalse 5\nReturn\n", 100 },
        { "untaken false branch out of the script", "PushInt 4\nBranchIfFalse 5\nReturn\n", 100 },
        { "false branch on an empty stack", "BranchIfFalse 0\nReturn\n", 100 },
        { "compare branch with one operand", "PushInt 1\nBranchIfLess 0\nReturn\n", 100 },
        { "taken compare branch out of the script", "PushInt 1\nPushInt 2\nBranchIfLess 9\nReturn\n", 100 },
        { "untaken compare branch out of the script", "PushInt 2\nPushInt 1\nBranchIfLess 9\nReturn\n", 100 },
        { "falls off the end", "PushInt 3\nPushInt 4\n", 100 },
    };
    // Each comparison on the orders below, equal and above, taken or not.
    const char* const compares[] = { "BranchIfNotEqual", "BranchIfEqual", "BranchIfLess", "BranchIfGreater",
                                     "BranchIfLessOrEqual", "BranchIfGreaterOrEqual" };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Six comparisons with four operand pairs make 24 cases. The pair -1 and 1 would be ordered
    // the other way round by an unsigned comparison. The top value tells which way the run went:
    // 20 if the branch was taken, 10 if not.
    for (const char* compare : compares)
        for (const char* operands : { "PushInt 1\nPushInt 2\n", "PushInt 2\nPushInt 2\n", "PushInt 3\nPushInt 2\n",
                                      "PushInt -1\nPushInt 1\n" })
            all.push_back({ compare,
                            std::string(operands) + compare + " taken\nPushInt 10\nReturn\ntaken:\nPushInt 20\nReturn\n",
                            100 });

    // Runs taken in one step (a local and a second value compared and branched on, or added or
    // subtracted into a local): each way one of their instructions can fail, and the budget
    // running out at every instruction of the counting loop, inside runs and between them.
    const std::string twoLocals = ".locals int=3\nPushInt 7\nPopIntLocal 0\nPushInt -3\nPopIntLocal 1\n";
    // twoLocals takes four instructions and leaves 7 in local 0 and -3 in local 1. When a later
    // part of a combined step fails, the stack, pc and counter must still be what the separate
    // instructions would have left, with the earlier pushes done.
    const Case runs[] = {
        { "run: second local past the locals", twoLocals + "PushIntLocal 0\nPushIntLocal 5\nBranchIfLess 0\nReturn\n", 100 },
        { "run: first local past the locals", twoLocals + "PushIntLocal 4\nPushInt 1\nAdd\nPopIntLocal 0\nReturn\n", 100 },
        { "run: result into a local past the locals", twoLocals + "PushIntLocal 0\nPushInt 1\nAdd\nPopIntLocal 3\nReturn\n", 100 },
        { "run: result into a negative local", twoLocals + "PushIntLocal 0\nPushIntLocal 1\nSubtract\nPopIntLocal -1\nReturn\n", 100 },
        { "run: taken branch out of the script", twoLocals + "PushIntLocal 1\nPushInt 1\nBranchIfLess 9\nReturn\n", 100 },
        { "run: untaken branch out of the script", twoLocals + "PushIntLocal 0\nPushInt 1\nBranchIfLess 9\nReturn\n", 100 },
        { "run: taken branch to the predecessor of the first instruction",
          twoLocals + "PushIntLocal 0\nPushIntLocal 0\nBranchIfEqual -7\nReturn\n", 100 },
        { "run: local plus local wraps", ".locals int=2\nPushInt 2147483647\nPopIntLocal 0\nPushInt 1\nPopIntLocal 1\n"
                                         "PushIntLocal 0\nPushIntLocal 1\nAdd\nPopIntLocal 1\nPushIntLocal 1\nReturn\n", 100 },
        { "run: local minus constant wraps", ".locals int=2\nPushInt -2147483648\nPopIntLocal 0\n"
                                             "PushIntLocal 0\nPushInt 1\nSubtract\nPopIntLocal 0\nPushIntLocal 0\nReturn\n", 100 },
        { "run: local minus local", twoLocals + "PushIntLocal 0\nPushIntLocal 1\nSubtract\nPopIntLocal 2\nPushIntLocal 2\nReturn\n", 100 },
        { "run: falls off the end after a run", twoLocals + "PushIntLocal 0\nPushInt 1\nAdd\nPopIntLocal 1\n", 100 },
        { "run: a branch lands inside a run", twoLocals + "Jump inside\nPushIntLocal 0\ninside:\nPushIntLocal 1\nPushInt 4\n"
                                                          "BranchIfLess taken\nPushInt 10\nReturn\ntaken:\nPushInt 20\nReturn\n", 100 },
        // Each pass leaves one more value on the stack until a run's two pushes no longer fit.
        { "run: stack fills inside a run", ".locals int=1\ntop:\n  PushInt 7\n  PushIntLocal 0\n  PushIntLocal 0\n"
                                           "  BranchIfEqual top\nReturn\n", 5000 },
    };
    all.insert(all.end(), std::begin(runs), std::end(runs));
    for (uint32_t limit = 1; limit <= 30; ++limit)
        all.push_back({ "run: counting loop with a small budget", kLoop, limit });
    // Local 0 holds 7, so it is above the first two operands (-3 from local 1 and -3 as a
    // constant), equal to 7 and below 8. This covers local with local and local with constant.
    for (const char* compare : compares)
        for (const char* second : { "PushIntLocal 1\n", "PushInt -3\n", "PushInt 7\n", "PushInt 8\n" })
            all.push_back({ compare,
                            twoLocals + "PushIntLocal 0\n" + second + compare +
                                " taken\nPushInt 10\nReturn\ntaken:\nPushInt 20\nReturn\n",
                            100 });

    // One assembler run for every case: script id i + 1 is case i.
    std::map<uint32_t, std::string> sources;
    for (size_t i = 0; i < all.size(); ++i)
        sources[uint32_t(i + 1)] = all[i].source;
    // The first harness uses its default table, whose handlers the loop recognises; the second is
    // given a pointer into reference, which therefore has to outlive it.
    ScriptHarness inlined;
    ScriptHarness handled(reference.data());
    ASSERT_TRUE(inlined.AddAll(sources));
    ASSERT_TRUE(handled.AddAll(sources));
    // Both harnesses must run the cases in the same order. A state keeps its locals from one run
    // to the next, so a case can start with values that the previous one left.
    for (size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        SCOPED_TRACE(c.name + std::string(":\n") + c.source);
        const ScriptStatus* a = inlined.Run(uint32_t(i + 1), c.limit);
        const ScriptStatus* b = handled.Run(uint32_t(i + 1), c.limit);
        ASSERT_TRUE(inlined.started && handled.started);
        EXPECT_EQ(a == nullptr ? -1 : int(a->code), b == nullptr ? -1 : int(b->code));
        EXPECT_EQ(inlined.reporter.texts, handled.reporter.texts);
        EXPECT_EQ(inlined.state->intCount, handled.state->intCount);
        EXPECT_EQ(inlined.TopInt(), handled.TopInt());
        EXPECT_EQ(inlined.state->pc, handled.state->pc);
        EXPECT_EQ(inlined.state->intLocals, handled.state->intLocals);
        // A step that covers several instructions has to count each of them, or the limit would
        // fall at a different point than with the handlers.
        EXPECT_EQ(inlined.runner.Counter(), handled.runner.Counter());
    }

    // The counting loop's test and both of its updates run as single steps in the inlining
    // runner, so the cases above went through them; the reference runner takes none.
    ScriptRef loop;
    ASSERT_EQ(inlined.cache.Get(1, loop), ArchiveStatus::Ready);
    // There is one form more than there are opcodes, so a pc just past the last instruction still
    // has a form to read.
    ASSERT_EQ(loop->forms.size(), loop->opcodes.size() + 1);
    // Script 1 is kLoop. Its instructions 0 to 2 test the counter, 3 to 6 add it to the sum and 7
    // to 10 raise it by 1, so the three runs begin at 0, 3 and 7. A form above Return marks such a
    // combined step.
    for (size_t pc : { 0u, 3u, 7u })
        EXPECT_GT(loop->forms[pc], uint8_t(ScriptRunner::InlineOp::Return)) << pc;
    ASSERT_EQ(handled.cache.Get(1, loop), ArchiveStatus::Ready);
    for (size_t pc : { 0u, 3u, 7u })
        EXPECT_EQ(loop->forms[pc], uint8_t(ScriptRunner::InlineOp::None)) << pc;
}

} // namespace
} // namespace hvn
