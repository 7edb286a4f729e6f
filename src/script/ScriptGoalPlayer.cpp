/*
 * Answers what objective evaluation asks about the player by forwarding to the script environment,
 * which it holds by reference and must not outlive.
 */
#include "script/ScriptGoalPlayer.h"

#include "script/DefinitionRequirements.h"
#include "script/ScriptEnvironment.h"

namespace hvn {

int32_t ScriptGoalPlayer::VariableValue(int32_t variableId) { return m_environment.ClientVariableValue(variableId); }

int32_t ScriptGoalPlayer::VariableBitValue(int32_t variableBitId) { return m_environment.ClientVariableBits(variableBitId); }

int32_t ScriptGoalPlayer::StatLevel(int32_t stat) { return m_environment.StatLevel(stat); }

bool ScriptGoalPlayer::RequirementSetMet(int32_t taskId)
{
    const TaskDefinition* task = DefinitionRequirements::GetTask(m_environment.Definitions(), taskId);
    // An absent record gives a null task, so the null test has to come before the dereference.
    return task != nullptr && DefinitionRequirements::AnyMet(*task, DefinitionRequirements::Threshold::Complete, m_environment);
}

} // namespace hvn
