#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/TaskDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

constexpr uint32_t kTaskType = 35;

// Pops task t and entry index i; the task when it has a record and i indexes the list that
// listOf picks, else null (a script error: both operands stay popped).
template <typename ListOf>
const TaskDefinition* TaskEntry(ScriptVMState& state, int32_t& index, ListOf listOf)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return nullptr;
    const TaskDefinition* task = FetchDefinition<TaskDefinition>(state, kTaskType, v[0]);
    if (task == nullptr || v[1] < 0 || size_t(v[1]) >= listOf(*task).Size())
        return nullptr;
    index = v[1];
    return task;
}

const ScriptStatus* PushText(ScriptVMState& state, const String& text)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

const auto kVariableRanges = [](const TaskDefinition& t) -> const Vector<TaskDefinition::TextEntry>& { return t.entries18; };
const auto kBitRanges = [](const TaskDefinition& t) -> const Vector<TaskDefinition::TextEntry>& { return t.entries19; };
const auto kStatRequirements = [](const TaskDefinition& t) -> const Vector<TaskDefinition::Pair>& { return t.pairs14; };
const auto kPrerequisites = [](const TaskDefinition& t) -> const Vector<uint16_t>& { return t.list13; };

} // namespace

namespace ScriptOp {

const ScriptStatus* TaskVariableRangeText(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kVariableRanges);
    return task != nullptr ? PushText(state, task->entries18[size_t(i)].text) : ScriptError::Raise();
}

const ScriptStatus* TaskBitRangeText(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    const TaskDefinition* task = TaskEntry(state, i, kBitRanges);
    return task != nullptr ? PushText(state, task->entries19[size_t(i)].text) : ScriptError::Raise();
}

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
    return task != nullptr ? PushIntResult(state, int32_t(task->list13[size_t(i)])) : ScriptError::Raise();
}

} // namespace ScriptOp

} // namespace hvn
