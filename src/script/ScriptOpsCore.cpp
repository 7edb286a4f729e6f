/*
 * Executes the basic instructions of a script machine: branches, constants, locals, discards, text
 * joining, switches and calls between scripts. Handlers work on separate int, long and object
 * stacks, read any operand from the instruction at state.pc, and return Ok or a raised error.
 * Control moves by setting state.pc to one before the next instruction, since the interpreter
 * steps it afterwards. Gosub parks the caller's script, pc and locals in a frame and turns the top
 * stack entries into the callee's locals; Return swaps the caller back in. The stacks are shared
 * across calls, so results travel back on them.
 */
#include "script/ScriptOps.h"

#include "script/ScriptCache.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <utility>

namespace hvn {

namespace {

// Pops b then a (b was pushed last) and branches when the comparison holds.
template <typename Compare>
const ScriptStatus* BranchOnInts(ScriptVMState& state, Compare compare)
{
    int32_t a = 0;
    int32_t b = 0;
    // The right-hand operand comes off first: after pushing 3 and then 5, a is 3 and b is 5, so a
    // "less" branch jumps. Both values are consumed whether or not the branch is taken.
    if (!state.PopInt(b) || !state.PopInt(a))
        return ScriptError::Raise();
    return compare(a, b) ? ScriptOp::JumpRelative(state) : ScriptStatuses::Ok();
}

// Same order and same jump as the int version, but the operands come from the long stack; the
// offset is still the instruction's int operand.
template <typename Compare>
const ScriptStatus* BranchOnLongs(ScriptVMState& state, Compare compare)
{
    int64_t a = 0;
    int64_t b = 0;
    if (!state.PopLong(b) || !state.PopLong(a))
        return ScriptError::Raise();
    return compare(a, b) ? ScriptOp::JumpRelative(state) : ScriptStatuses::Ok();
}

// Copies the type tag together with the value, since the two are separate fields and a slot being
// overwritten may still carry another type's tag.
void CopyTyped(TypedValue& destination, const TypedValue& source)
{
    destination.baseType = source.baseType;
    destination.value.Assign(source.value);
}

// Accepts a pc from which the interpreter's step lands inside the script. With 10 instructions the
// range is -1 to 8, giving a next instruction of 0 to 9; -1 therefore means "restart at the first
// instruction".
bool IsBranchTarget(const ScriptVMState& state, int64_t target)
{
    return target >= -1 && target <= int64_t(state.script->InstructionCount()) - 2;
}

} // namespace

namespace ScriptOp {

const ScriptStatus* JumpRelative(ScriptVMState& state)
{
    // The offset counts from the branch itself, so 0 simply falls through and -1 runs the branch
    // again. The sum is taken in 64 bits so that an extreme operand cannot wrap round into the
    // accepted range.
    int64_t target = int64_t(state.pc) + state.Operand();
    if (!IsBranchTarget(state, target))
        return ScriptError::Raise();
    state.pc = int32_t(target);
    return ScriptStatuses::Ok();
}

const ScriptStatus* BranchIfFalse(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    return v == 0 ? JumpRelative(state) : ScriptStatuses::Ok();
}

// Tests for exactly 1, so it is not the complement of BranchIfFalse: a value of 2 makes neither of
// them jump.
const ScriptStatus* BranchIfOne(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    return v == 1 ? JumpRelative(state) : ScriptStatuses::Ok();
}

const ScriptStatus* Jump(KilnApp*, ScriptVMState& state) { return JumpRelative(state); }

// clang-format off
const ScriptStatus* BranchIfNotEqual(KilnApp*, ScriptVMState& s)       { return BranchOnInts(s, [](int32_t a, int32_t b) { return a != b; }); }
const ScriptStatus* BranchIfEqual(KilnApp*, ScriptVMState& s)          { return BranchOnInts(s, [](int32_t a, int32_t b) { return a == b; }); }
const ScriptStatus* BranchIfLess(KilnApp*, ScriptVMState& s)           { return BranchOnInts(s, [](int32_t a, int32_t b) { return a < b; }); }
const ScriptStatus* BranchIfGreater(KilnApp*, ScriptVMState& s)        { return BranchOnInts(s, [](int32_t a, int32_t b) { return a > b; }); }
const ScriptStatus* BranchIfLessOrEqual(KilnApp*, ScriptVMState& s)    { return BranchOnInts(s, [](int32_t a, int32_t b) { return a <= b; }); }
const ScriptStatus* BranchIfGreaterOrEqual(KilnApp*, ScriptVMState& s) { return BranchOnInts(s, [](int32_t a, int32_t b) { return a >= b; }); }
const ScriptStatus* BranchIfLongEqual(KilnApp*, ScriptVMState& s)          { return BranchOnLongs(s, [](int64_t a, int64_t b) { return a == b; }); }
const ScriptStatus* BranchIfLongNotEqual(KilnApp*, ScriptVMState& s)       { return BranchOnLongs(s, [](int64_t a, int64_t b) { return a != b; }); }
const ScriptStatus* BranchIfLongGreaterOrEqual(KilnApp*, ScriptVMState& s) { return BranchOnLongs(s, [](int64_t a, int64_t b) { return a >= b; }); }
const ScriptStatus* BranchIfLongLessOrEqual(KilnApp*, ScriptVMState& s)    { return BranchOnLongs(s, [](int64_t a, int64_t b) { return a <= b; }); }
const ScriptStatus* BranchIfLongGreater(KilnApp*, ScriptVMState& s)        { return BranchOnLongs(s, [](int64_t a, int64_t b) { return a > b; }); }
const ScriptStatus* BranchIfLongLess(KilnApp*, ScriptVMState& s)           { return BranchOnLongs(s, [](int64_t a, int64_t b) { return a < b; }); }
// clang-format on

const ScriptStatus* PushIntConstant(KilnApp*, ScriptVMState& state)
{
    return state.PushInt(state.Operand()) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* PushLongConstant(KilnApp*, ScriptVMState& state)
{
    // A long does not fit the int operand, so it is looked up by pc among the script's resolved
    // operands. A missing entry or one of another kind pushes 0 instead of raising an error.
    const ResolvedOperand* entry = state.script->Resolved(state.pc);
    int64_t v = entry != nullptr && entry->kind == ResolvedOperand::Kind::LongConstant ? entry->longValue : 0;
    return state.PushLong(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* PushStringConstant(KilnApp*, ScriptVMState& state)
{
    // The last slot stays free for the operations that push one more value without checking.
    if (state.objectCount >= ScriptVMState::kStackSize - 1)
        return ScriptError::Raise();
    const ResolvedOperand* entry = state.script->Resolved(state.pc);
    // The capacity check above is what allows this slot to be used without a null test; keep the
    // two together.
    TypedValue* slot = state.PushObjectSlot();
    slot->baseType = &kVarBaseTypeString;
    if (entry != nullptr && entry->kind == ResolvedOperand::Kind::StringConstant)
        slot->value.SetString(entry->text);
    else
        slot->value.SetString(String());
    return ScriptStatuses::Ok();
}

const ScriptStatus* PushIntLocal(KilnApp*, ScriptVMState& state)
{
    // The unsigned cast folds both bounds into one comparison: an operand of -1 becomes 4294967295
    // and fails the size test like any other index past the end.
    auto index = uint32_t(state.Operand());
    if (index >= state.intLocals.size() || !state.PushInt(state.intLocals[index]))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

const ScriptStatus* PopIntLocal(KilnApp*, ScriptVMState& state)
{
    auto index = uint32_t(state.Operand());
    int32_t v = 0;
    // The index is tested before the pop, so a bad index raises the error with the stack still
    // intact.
    if (index >= state.intLocals.size() || !state.PopInt(v))
        return ScriptError::Raise();
    state.intLocals[index] = v;
    return ScriptStatuses::Ok();
}

const ScriptStatus* PushLongLocal(KilnApp*, ScriptVMState& state)
{
    auto index = uint32_t(state.Operand());
    if (index >= state.longLocals.size() || !state.PushLong(state.longLocals[index]))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

const ScriptStatus* PopLongLocal(KilnApp*, ScriptVMState& state)
{
    auto index = uint32_t(state.Operand());
    int64_t v = 0;
    if (index >= state.longLocals.size() || !state.PopLong(v))
        return ScriptError::Raise();
    state.longLocals[index] = v;
    return ScriptStatuses::Ok();
}

const ScriptStatus* PushObjectLocal(KilnApp*, ScriptVMState& state)
{
    auto index = uint32_t(state.Operand());
    if (index >= state.objectLocals.size())
        return ScriptError::Raise();
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    CopyTyped(*slot, state.objectLocals[index]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PopObjectLocal(KilnApp*, ScriptVMState& state)
{
    auto index = uint32_t(state.Operand());
    if (index >= state.objectLocals.size())
        return ScriptError::Raise();
    // The popped slot still lies in the stack's storage, so it is copied into the local before
    // another push can reuse it.
    TypedValue* slot = state.PopObject();
    if (slot == nullptr)
        return ScriptError::Raise();
    CopyTyped(state.objectLocals[index], *slot);
    return ScriptStatuses::Ok();
}

const ScriptStatus* DropInt(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    return state.PopInt(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* DropObject(KilnApp*, ScriptVMState& state)
{
    return state.PopObject() != nullptr ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* DropLong(KilnApp*, ScriptVMState& state)
{
    int64_t v = 0;
    return state.PopLong(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* JoinStrings(KilnApp*, ScriptVMState& state)
{
    int32_t n = state.Operand();
    if (n < 0 || uint32_t(n) > state.objectCount)
        return ScriptError::Raise();
    // Joining nothing grows the stack by one entry, unlike the general path, which reuses the
    // first operand's slot. It therefore has to go through PushObjectSlot and its check for room.
    if (n == 0) {
        TypedValue* slot = state.PushObjectSlot();
        if (slot == nullptr)
            return ScriptError::Raise();
        slot->baseType = &kVarBaseTypeString;
        slot->value.SetString(String());
        return ScriptStatuses::Ok();
    }
    // The operands are joined in the order they were pushed. With 5 objects on the stack and n =
    // 3, first is 2, entries 2, 3 and 4 are joined, and the result replaces entry 2, leaving 3
    // objects.
    uint32_t first = state.objectCount - uint32_t(n);
    size_t total = 0;
    // Measures before building, so an overlong result is refused before memory is reserved for it.
    // Entries that are not strings add nothing here and are skipped again below; the two loops
    // must keep the same test.
    for (uint32_t i = first; i < state.objectCount; ++i) {
        const AnyValue& value = state.objectStack[i].value;
        if (value.TypeId() == AnyValue::TypeIdString())
            total += value.AsString().Length();
    }
    if (total > kMaxScriptTextLength)
        return ScriptError::Raise();
    String joined;
    joined.Reserve(total);
    for (uint32_t i = first; i < state.objectCount; ++i) {
        const AnyValue& value = state.objectStack[i].value;
        if (value.TypeId() == AnyValue::TypeIdString())
            joined.Append(value.AsString());
    }
    // The text was built apart from the stack because this slot is itself one of the operands.
    // Lowering the count discards the others.
    state.objectCount = first + 1;
    TypedValue& slot = state.objectStack[first];
    slot.baseType = &kVarBaseTypeString;
    slot.value.AdoptString(joined);
    return ScriptStatuses::Ok();
}

const ScriptStatus* Switch(KilnApp*, ScriptVMState& state)
{
    int32_t key = 0;
    if (!state.PopInt(key))
        return ScriptError::Raise();
    auto table = uint32_t(state.Operand());
    const Script& script = *state.script;
    if (table >= script.switchTables.size())
        return ScriptError::Raise();
    const auto& entries = script.switchTables[table];
    auto it = entries.find(key);
    // A key without an entry is the default case: pc stays put and execution continues with the
    // instruction after the switch.
    if (it == entries.end())
        return ScriptStatuses::Ok();
    // Case offsets count from the switch instruction, just as branch operands count from the
    // branch, and obey the same range.
    int64_t target = int64_t(state.pc) + it->second;
    if (!IsBranchTarget(state, target))
        return ScriptError::Raise();
    state.pc = int32_t(target);
    return ScriptStatuses::Ok();
}

const ScriptStatus* Return(KilnApp*, ScriptVMState& state)
{
    // The interpreter ends the run at the outermost return; this runs inside a call.
    if (state.frameCount == 0)
        return ScriptError::Raise();
    // The swaps restore the caller and leave the callee's script and locals in the vacated frame.
    // The restored pc is that of the Gosub instruction, so the caller resumes just after it.
    ScriptCallFrame& frame = state.frames[--state.frameCount];
    std::swap(state.script, frame.script);
    std::swap(state.pc, frame.pc);
    state.intLocals.swap(frame.intLocals);
    state.objectLocals.swap(frame.objectLocals);
    state.longLocals.swap(frame.longLocals);
    // The local vectors are the caller's again by now, so this takes off the amount Gosub added
    // when it parked them. Moved above the swaps, it would subtract the callee's sizes instead.
    state.frameLocalSlots -= state.intLocals.size() + state.objectLocals.size() + state.longLocals.size();
    return ScriptStatuses::Ok();
}

const ScriptStatus* Gosub(KilnApp*, ScriptVMState& state)
{
    ScriptRef callee;
    // Anything but Ready raises an error, including a script that is still loading; the call does
    // not wait or retry.
    if (state.runner == nullptr || state.runner->Cache() == nullptr
        || state.runner->Cache()->Get(uint32_t(state.Operand()), callee) != ArchiveStatus::Ready)
        return ScriptError::Raise();
    auto ci = uint32_t(callee->intArgumentCount);
    auto co = uint32_t(callee->objectArgumentCount);
    auto cl = uint32_t(callee->longArgumentCount);
    if (state.intCount < ci || state.objectCount < co || state.longCount < cl)
        return ScriptError::Raise();
    // Only the counts drop here; the argument values remain in the arrays just above them and are
    // read further down. Nothing may push onto the stacks in between.
    state.intCount -= ci;
    state.objectCount -= co;
    state.longCount -= cl;
    if (state.frameCount >= ScriptVMState::kMaxFrames)
        return ScriptError::Raise();
    uint64_t callerSlots = state.intLocals.size() + state.objectLocals.size() + state.longLocals.size();
    uint64_t calleeSlots = uint64_t(callee->intLocalCount) + uint64_t(callee->objectLocalCount)
        + uint64_t(callee->longLocalCount);
    // Limits the locals of the whole call chain, which bounds deep recursion by size as well as by
    // frame count. With 100 slots parked, a caller of 20 and a callee of 30, 150 is tested, but
    // just the caller's 20 are added below; the callee's are counted once it makes a call itself.
    if (state.frameLocalSlots + callerSlots + calleeSlots > ScriptVMState::kMaxLocalSlots)
        return ScriptError::Raise();

    ScriptCallFrame& frame = state.frames[state.frameCount++];
    frame.script = state.script;
    frame.pc = state.pc;
    frame.intLocals.swap(state.intLocals);
    frame.objectLocals.swap(state.objectLocals);
    frame.longLocals.swap(state.longLocals);
    state.frameLocalSlots += callerSlots;

    state.script = std::move(callee);
    // One before the first instruction, so the interpreter's step starts the callee at 0.
    state.pc = -1;
    const Script& script = *state.script;
    state.intLocals.resize(size_t(script.intLocalCount));
    // The earliest pushed argument becomes local 0. With 5 ints on the stack and 2 arguments, the
    // count is now 3, and entries 3 and 4 become locals 0 and 1.
    for (uint32_t i = 0; i < ci; ++i)
        state.intLocals[i] = state.intStack[state.intCount + i];
    state.objectLocals.resize(size_t(script.objectLocalCount));
    for (uint32_t i = 0; i < co; ++i)
        CopyTyped(state.objectLocals[i], state.objectStack[state.objectCount + i]);
    state.longLocals.resize(size_t(script.longLocalCount));
    for (uint32_t i = 0; i < cl; ++i)
        state.longLocals[i] = state.longStack[state.longCount + i];
    return ScriptStatuses::Ok();
}

} // namespace ScriptOp

} // namespace hvn
