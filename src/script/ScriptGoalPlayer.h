#pragma once

#include "definitions/GoalEvaluation.h"

#include <cstdint>

namespace hvn {

class ScriptEnvironment;

// What objective evaluation reads of the local player, answered from a script environment: stat
// levels from the stat table (no override rule), client variables and bit variables from the
// client-variable domain, and tasks by the task completed test. Main thread only.
class ScriptGoalPlayer final : public GoalPlayerState {
public:
    explicit ScriptGoalPlayer(ScriptEnvironment& environment)
        : m_environment(environment)
    {
    }
    [[nodiscard]] int32_t VariableValue(int32_t variableId) override;
    [[nodiscard]] int32_t VariableBitValue(int32_t variableBitId) override;
    [[nodiscard]] int32_t StatLevel(int32_t stat) override;
    // Whether task taskId is completed; a task without a record is not.
    [[nodiscard]] bool RequirementSetMet(int32_t taskId) override;

private:
    ScriptEnvironment& m_environment;
};

} // namespace hvn
