/*
 * Answers whether a task is complete and whether its requirements are met, from the client
 * variables, stat levels and task records that a ScriptEnvironment gives access to.
 * RequirementsMet combines the other checks: it compares the points total, then stats,
 * prerequisite tasks and variable ranges, stopping at the first that fails. The points total is
 * kept in the environment, so the walk over all tasks is not repeated for each question.
 */
#include "script/DefinitionRequirements.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/TypedDefinitionManager.h"
#include "script/ScriptEnvironment.h"

namespace hvn {

namespace {

constexpr uint32_t kTaskType = 35;

// Both ends belong to the range: with b = 2 and c = 5 the values 2 to 5 pass. If b is above c,
// nothing does.
bool InRange(int32_t value, const TaskDefinition::TextEntry& entry)
{
    return int32_t(entry.b) <= value && value <= int32_t(entry.c);
}

} // namespace

bool DefinitionRequirements::VariableInRange(const TaskDefinition::TextEntry& range, const ScriptEnvironment& environment)
{
    return InRange(environment.ClientVariableValue(int32_t(range.a)), range);
}

bool DefinitionRequirements::BitsInRange(const TaskDefinition::TextEntry& range, const ScriptEnvironment& environment)
{
    return InRange(environment.ClientVariableBits(int32_t(range.a)), range);
}

// One tracked variable or bit field at its limit is enough. A task that tracks nothing returns
// false for either threshold, so it never counts as complete.
bool DefinitionRequirements::AnyMet(const TaskDefinition& task, Threshold threshold, const ScriptEnvironment& environment)
{
    auto limit = [threshold](const TaskDefinition::Tracked& entry) {
        return int32_t(threshold == Threshold::Start ? entry.start : entry.end);
    };
    for (const TaskDefinition::Tracked& entry : task.trackedVariables)
        if (environment.ClientVariableValue(entry.id) >= limit(entry))
            return true;
    for (const TaskDefinition::Tracked& entry : task.trackedVariableBits)
        if (environment.ClientVariableBits(entry.id) >= limit(entry))
            return true;
    return false;
}

// The pointer refers to the record held by the manager and must not be deleted. Null covers every
// miss: registry not ready, no manager of this type, or a record that is not ready.
const TaskDefinition* DefinitionRequirements::GetTask(const ConfigDefinitions* registry, int32_t id)
{
    if (registry == nullptr || !registry->IsReady())
        return nullptr;
    const auto* manager = dynamic_cast<const TypedDefinitionManager<TaskDefinition>*>(registry->Manager(kTaskType));
    if (manager == nullptr)
        return nullptr;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<TaskDefinition>* record = manager->Get(id, &status);
    if (status != ArchiveStatus::Ready || record == nullptr || !*record)
        return nullptr;
    return record->Get();
}

int32_t DefinitionRequirements::PointsTotal(ScriptEnvironment& environment)
{
    // -1 stands for not yet counted, so a total of 0 is remembered as well. Progress made after
    // the count shows up only once the stored total is -1 again.
    if (environment.TaskPointsTotal() != -1)
        return environment.TaskPointsTotal();
    const ConfigDefinitions* registry = environment.Definitions();
    const DefinitionTypeManager* manager = registry != nullptr ? registry->Manager(kTaskType) : nullptr;
    int32_t total = 0;
    const uint32_t count = manager != nullptr ? manager->EntryCount() : 0;
    for (uint32_t id = 0; id < count; ++id) {
        const TaskDefinition* task = GetTask(registry, int32_t(id));
        // Ids without a record give null and add nothing, so gaps in the numbering do no harm.
        if (task != nullptr && AnyMet(*task, Threshold::Complete, environment))
            total += task->points;
    }
    environment.SetTaskPointsTotal(total);
    return total;
}

bool DefinitionRequirements::RequirementsMet(const TaskDefinition& task, ScriptEnvironment& environment)
{
    // Reaching a minimum exactly is enough, here and for the stats below: 50 points satisfy a
    // requirement of 50, 49 do not. Empty lists impose no condition.
    if (PointsTotal(environment) < task.number15)
        return false;
    for (const TaskDefinition::Pair& stat : task.pairs14)
        if (environment.RequirementStatLevel(stat.first) < stat.second)
            return false;
    for (uint16_t id : task.list13) {
        const TaskDefinition* prerequisite = GetTask(environment.Definitions(), id);
        // A prerequisite without a record cannot be completed.
        if (prerequisite == nullptr || !AnyMet(*prerequisite, Threshold::Complete, environment))
            return false;
    }
    for (const TaskDefinition::TextEntry& range : task.entries18)
        if (!VariableInRange(range, environment))
            return false;
    for (const TaskDefinition::TextEntry& range : task.entries19)
        if (!BitsInRange(range, environment))
            return false;
    return true;
}

} // namespace hvn
