/*
 * Answers script queries about a task definition: its texts and numbers, its requirement lists,
 * and whether the script environment currently meets them. Queries that take just a task id run
 * through TaskInt or TaskText, which hand the definition to a small reader and fall back to 0 or
 * an empty text when there is no task. Queries that also take an entry index mostly run through
 * TaskEntry, which checks the index first and turns a bad one into a script error; the stat
 * requirement check is the exception and answers 0. Nothing is stored here between calls: operands
 * and results live on the VM stacks, and live values come from the runner's environment.
 */
#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/TaskDefinition.h"
#include "script/DefinitionRequirements.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

constexpr uint32_t kTaskRecordType = 35;

// Pops task t and entry index i; the task when it has a record and i indexes the list that
// listOf picks, else null (a script error: both operands stay popped).
template <typename ListOf>
const TaskDefinition* TaskEntry(ScriptVMState& state, int32_t& index, ListOf listOf)
{
    // v[0] is the task id and v[1] the entry index.
    int32_t v[2];
    if (!PopInts(state, v))
        return nullptr;
    const TaskDefinition* task = FetchDefinition<TaskDefinition>(state, kTaskRecordType, v[0]);
    // The null test has to come first because listOf dereferences the task. With three entries,
    // indexes 0 to 2 pass, while -1 and 3 give null.
    if (task == nullptr || v[1] < 0 || size_t(v[1]) >= listOf(*task).Size())
        return nullptr;
    // Written only on success, so a caller must test the returned task before it uses the index.
    index = v[1];
    return task;
}

// Shared by the queries that answer with a text. The base type is set along with the value,
// because the slot may still describe what it held before.
const ScriptStatus* PushTaskText(ScriptVMState& state, const String& text)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

// These pickers spell out a reference return type; with a deduced one, each bounds check would
// copy the whole list. A caller must index the same list its picker names, since TaskEntry checked
// the index against that list alone.
const auto kVariableRanges = [](const TaskDefinition& t) -> const Vector<TaskDefinition::TextEntry>& { return t.entries18; };
const auto kBitRanges = [](const TaskDefinition& t) -> const Vector<TaskDefinition::TextEntry>& { return t.entries19; };
const auto kStatRequirements = [](const TaskDefinition& t) -> const Vector<TaskDefinition::Pair>& { return t.pairs14; };
const auto kPrerequisites = [](const TaskDefinition& t) -> const Vector<uint16_t>& { return t.list13; };

// Pops the task id and pushes read(task, environment), or missing when the task has no record.
template <typename Read>
const ScriptStatus* TaskInt(ScriptVMState& state, Read read)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const TaskDefinition* task = FetchDefinition<TaskDefinition>(state, kTaskRecordType, id);
    // Without a task the reader is not run and 0 is pushed, so a script can't tell a missing task
    // from a real 0 here. The runner is dereferenced only on the branch where a task was found.
    return PushIntResult(state, task != nullptr ? int32_t(read(*task, state.runner->Environment())) : 0);
}

// Text counterpart of TaskInt, for readers that need no environment. The reader returns its String
// by value, and that temporary lives until PushTaskText has returned.
template <typename Read>
const ScriptStatus* TaskText(ScriptVMState& state, Read read)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const TaskDefinition* task = FetchDefinition<TaskDefinition>(state, kTaskRecordType, id);
    return PushTaskText(state, task != nullptr ? read(*task) : String());
}

using Threshold = DefinitionRequirements::Threshold;

} // namespace

namespace ScriptOp {

const ScriptStatus* TaskName(KilnApp*, ScriptVMState& state)
{
    return TaskText(state, [](const TaskDefinition& t) { return t.text1; });
}

const ScriptStatus* TaskSecondText(KilnApp*, ScriptVMState& state)
{
    return TaskText(state, [](const TaskDefinition& t) { return t.text2; });
}

const ScriptStatus* TaskValueA(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.byte6; });
}

const ScriptStatus* TaskValueB(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.byte7; });
}

const ScriptStatus* TaskFlagC(KilnApp*, ScriptVMState& state)
{
    // Reduced to exactly 1 or 0 for the script.
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.flag8 ? 1 : 0; });
}

const ScriptStatus* TaskPoints(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.points; });
}

const ScriptStatus* TaskRequiredPoints(KilnApp*, ScriptVMState& state)
{
    // The same number that TaskPointsReached compares the points total with.
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.number15; });
}

const ScriptStatus* TaskPrerequisiteCount(KilnApp*, ScriptVMState& state)
{
    // Valid indexes for the prerequisite queries run from 0 to this count minus 1; anything else
    // makes them raise.
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.list13.Size(); });
}

const ScriptStatus* TaskStatRequirementCount(KilnApp*, ScriptVMState& state)
{
    // Bounds the index of the stat requirement queries in the same way, though
    // TaskStatRequirementMet answers 0 past it instead of raising.
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.pairs14.Size(); });
}

const ScriptStatus* TaskVariableRangeCount(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.entries18.Size(); });
}

const ScriptStatus* TaskBitRangeCount(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment&) { return t.entries19.Size(); });
}

// Entry n below the count (a negative n counts as past it) whose stat has reached its minimum.
const ScriptStatus* TaskStatRequirementMet(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const TaskDefinition* task = FetchDefinition<TaskDefinition>(state, kTaskRecordType, v[0]);
    // The cast folds both bounds into one comparison: -1 becomes 4294967295, which is past the end
    // of the list. TaskEntry is not used here because it would make a bad index a script error,
    // while this query answers 0.
    if (task == nullptr || uint32_t(v[1]) >= task->pairs14.Size())
        return PushIntResult(state, 0);
    const TaskDefinition::Pair& entry = task->pairs14[size_t(v[1])];
    // The minimum itself is enough: for a minimum of 40, level 40 gives 1 and level 39 gives 0.
    return PushIntResult(state, state.runner->Environment().RequirementStatLevel(entry.first) >= entry.second ? 1 : 0);
}

// Runs the same AnyMet test as TaskStarted and differs only in the threshold passed, so a change
// to AnyMet affects both, as well as TaskPrerequisiteCompleted.
const ScriptStatus* TaskCompleted(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment& e) {
        return DefinitionRequirements::AnyMet(t, Threshold::Complete, e) ? 1 : 0;
    });
}

const ScriptStatus* TaskStarted(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment& e) {
        return DefinitionRequirements::AnyMet(t, Threshold::Start, e) ? 1 : 0;
    });
}

const ScriptStatus* TaskRequirementsMet(KilnApp*, ScriptVMState& state)
{
    // Judges the requirements as a whole, where the entry queries below look at one list element
    // at a time.
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment& e) {
        return DefinitionRequirements::RequirementsMet(t, e) ? 1 : 0;
    });
}

const ScriptStatus* TaskPointsReached(KilnApp*, ScriptVMState& state)
{
    return TaskInt(state, [](const TaskDefinition& t, ScriptEnvironment& e) {
        // The total depends on the environment alone; the task supplies just the bar, and reaching
        // it exactly counts.
        return DefinitionRequirements::PointsTotal(e) >= t.number15 ? 1 : 0;
    });
}

// An index outside entries18 raises, so a 0 here means the range was checked and not met.
const ScriptStatus* TaskVariableRangeMet(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kVariableRanges);
    if (task == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, DefinitionRequirements::VariableInRange(task->entries18[size_t(i)], state.runner->Environment()) ? 1 : 0);
}

const ScriptStatus* TaskBitRangeMet(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kBitRanges);
    if (task == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, DefinitionRequirements::BitsInRange(task->entries19[size_t(i)], state.runner->Environment()) ? 1 : 0);
}

// A prerequisite without a task record is not completed.
const ScriptStatus* TaskPrerequisiteCompleted(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kPrerequisites);
    if (task == nullptr)
        return ScriptError::Raise();
    ScriptEnvironment& environment = state.runner->Environment();
    // The list holds only the prerequisite's id, so its definition has to be looked up before its
    // completion can be tested.
    const TaskDefinition* prerequisite = DefinitionRequirements::GetTask(environment.Definitions(), task->list13[size_t(i)]);
    // The null test short-circuits, so AnyMet is not reached with a missing prerequisite and the
    // answer is 0.
    return PushIntResult(state, prerequisite != nullptr && DefinitionRequirements::AnyMet(*prerequisite, Threshold::Complete, environment) ? 1 : 0);
}

const ScriptStatus* TaskVariableRangeText(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kVariableRanges);
    return task != nullptr ? PushTaskText(state, task->entries18[size_t(i)].text) : ScriptError::Raise();
}

const ScriptStatus* TaskBitRangeText(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kBitRanges);
    return task != nullptr ? PushTaskText(state, task->entries19[size_t(i)].text) : ScriptError::Raise();
}

// Gives the first half of the pair, the stat that TaskStatRequirementMet looks up;
// TaskStatRequirementLevel gives the second half, the minimum it compares with.
const ScriptStatus* TaskStatRequirementStat(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kStatRequirements);
    return task != nullptr ? PushIntResult(state, task->pairs14[size_t(i)].first) : ScriptError::Raise();
}

const ScriptStatus* TaskStatRequirementLevel(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kStatRequirements);
    return task != nullptr ? PushIntResult(state, task->pairs14[size_t(i)].second) : ScriptError::Raise();
}

const ScriptStatus* TaskPrerequisiteId(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kPrerequisites);
    // Stored as 16 unsigned bits, so the widened id is between 0 and 65535 and can't come out
    // negative.
    return task != nullptr ? PushIntResult(state, int32_t(task->list13[size_t(i)])) : ScriptError::Raise();
}

} // namespace ScriptOp

} // namespace hvn
