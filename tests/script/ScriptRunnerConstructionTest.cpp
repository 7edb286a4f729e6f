#include "script/HookCall.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptRunner.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

// A fresh runner: every one of its 32 states is free with no instruction, every call frame empty,
// and each queue already has room for its usual load, so the first requests of a tick never grow
// a queue.
TEST(ScriptRunnerConstruction, AFreshRunnerHasThirtyTwoFreeStatesAndReservedQueues)
{
    ScriptHarness h;
    ScriptRunner& runner = h.runner;
    for (uint32_t i = 0; i < ScriptRunner::kStateCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(runner.InUse(i));
        ScriptVMState& state = runner.State(i);
        EXPECT_EQ(state.pc, -1);
        EXPECT_EQ(state.intCount + state.objectCount + state.longCount + state.frameCount, 0u);
        for (const ScriptCallFrame& frame : state.frames)
            ASSERT_EQ(frame.pc, -1);
    }
    EXPECT_GE(runner.Suspended().capacity(), 32u);
    EXPECT_GE(runner.PendingInterfaceLoads().capacity(), 32u);
    EXPECT_GE(runner.DeferredHooks().capacity(), 32u);
    EXPECT_GE(runner.DeferredTriggers().capacity(), 4u);
    EXPECT_GE(runner.DeferredTriggersWithArgs().capacity(), 8u);
}

// The opcodes whose operand is a 32-bit value, written out here on their own: exactly these and no
// other entry are wide, including the five whose operands the decoder reads by their own rule.
TEST(ScriptRunnerConstruction, ExactlyTheThirtyEightWideOpcodesAreWide)
{
    const std::set<uint32_t> wide = {4,    7,    15,   55,   73,   134,  182,  215,  255,  265,  397,  518,  563,
                                      687,  709,  714,  833,  836,  888,  918,  955,  1052, 1063, 1190, 1199, 1211,
                                      1282, 1367, 1370, 1385, 1451, 1608, 1664, 1715, 1716, 1734, 1755, 1778};
    ASSERT_EQ(wide.size(), 38u);
    const auto& table = ScriptOpTable::Entries();
    ASSERT_EQ(table.size(), 1798u);
    for (uint32_t op = 0; op < table.size(); ++op) {
        ASSERT_EQ(table[op].wide, wide.count(op) ? 1 : 0) << op;
        ASSERT_EQ(ScriptOpTable::IsWide(op), wide.count(op) != 0) << op;
    }
    EXPECT_FALSE(ScriptOpTable::IsWide(1798));
}

// What a hook-setting operation finds on the stacks, as the script left them (script id first,
// then the arguments in signature order), and the hook it gets.
struct StackedHook {
    const char* name;
    std::vector<int32_t> ints;
    std::vector<int64_t> longs;
    std::vector<std::string> texts;
    std::string signature;
    bool ok;
    int32_t scriptId;
    // The arguments as text: "i5", "l-7", "s(abc)".
    std::vector<std::string> arguments;
    // What stays on the int stack afterwards.
    uint32_t intsLeft;
};

std::string Describe(const AnyValue& value)
{
    if (value.TypeId() == AnyValue::TypeIdU32())
        return "i" + std::to_string(int32_t(value.AsU32()));
    if (value.TypeId() == AnyValue::TypeIdU64())
        return "l" + std::to_string(int64_t(value.AsU64()));
    if (value.TypeId() == AnyValue::TypeIdString())
        return "s(" + std::string(value.AsString().CStr()) + ")";
    return "?";
}

TEST(HookCallTest, PopsTheArgumentsLastFirstThenTheScriptId)
{
    const StackedHook cases[] = {
        {"no script",            {-1},                      {},       {},          "",        true,  -2, {}, 0},
        {"no script, arguments", {-1, 4},                   {},       {"x"},       "is",      true,  -2, {}, 0},
        {"int then text",        {77, 5},                   {},       {"abc"},     "is",      true,  77, {"i5", "s(abc)"}, 0},
        {"long and ints",        {9, 1, 2},                 {-7},     {},          "ili",     true,  9,  {"i1", "l-7", "i2"}, 0},
        {"other letters are int",{3, 11, 12},               {},       {},          "Yx",      true,  3,  {"i11", "i12"}, 0},
        {"seven arguments",      {8, 1, 2, 3, 4, 5, 6, 7},  {},       {},          "iiiiiii", true,  8,  {"i1", "i2", "i3", "i4", "i5", "i6", "i7"}, 0},
        {"values below are kept",{42, 6, 99},               {},       {},          "i",       true,  6,  {"i99"}, 1},
        {"no script id",         {5},                       {},       {},          "i",       false, -2, {}, 0},
        {"text missing",         {3, 1},                    {},       {},          "is",      false, -2, {}, 2},
        {"long missing",         {3},                       {},       {},          "l",       false, -2, {}, 1},
    };
    for (const StackedHook& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptVMState state;
        for (int32_t v : c.ints)
            ASSERT_TRUE(state.PushInt(v));
        for (int64_t v : c.longs)
            ASSERT_TRUE(state.PushLong(v));
        for (const std::string& text : c.texts) {
            TypedValue* slot = state.PushObjectSlot();
            ASSERT_NE(slot, nullptr);
            slot->AssignString(String(text.c_str()));
        }
        ComponentHook hook;
        hook.scriptId = 1234;
        hook.arguments.PushBack(AnyValue());
        EXPECT_EQ(HookCall::PopFromStacks(hook, c.signature, state), c.ok);
        EXPECT_EQ(hook.scriptId, c.scriptId);
        std::vector<std::string> got;
        for (size_t i = 0; i < hook.arguments.Size(); ++i)
            got.push_back(Describe(hook.arguments[i]));
        EXPECT_EQ(got, c.arguments);
        EXPECT_EQ(state.intCount, c.intsLeft);
    }
}

} // namespace
} // namespace hvn
