#pragma once

#include "definitions/TaskDefinition.h"

#include <cstdint>

namespace hvn {

class ConfigDefinitions;
class ScriptEnvironment;

// The evaluations of a task record against the player's client variables and stats, as the task
// and objective operations ask them. Variables are read through the environment's client-variable
// domain. Main thread only.
class DefinitionRequirements {
public:
    enum class Threshold { Start, Complete };

    // True when some entry of the tracked-variable list, then of the tracked-bit list, has a
    // current value at least its threshold; the first such entry ends the walk. Two empty lists
    // give false.
    [[nodiscard]] static bool AnyMet(const TaskDefinition& task, Threshold threshold, const ScriptEnvironment& environment);

    // The task record of id (type 35) when the registry is ready and the id has a record, else
    // null.
    [[nodiscard]] static const TaskDefinition* GetTask(const ConfigDefinitions* registry, int32_t id);

    // The points of every completed task summed over the type's ids, cached in the environment
    // until it is reset to -1.
    [[nodiscard]] static int32_t PointsTotal(ScriptEnvironment& environment);

    // Whether the client variable (or the bit variable) of a range entry lies in its inclusive
    // range.
    [[nodiscard]] static bool VariableInRange(const TaskDefinition::TextEntry& range, const ScriptEnvironment& environment);
    [[nodiscard]] static bool BitsInRange(const TaskDefinition::TextEntry& range, const ScriptEnvironment& environment);

    // Required points, then stat minimums, prerequisites completed, variable ranges and bit
    // ranges; the first failing step answers false.
    [[nodiscard]] static bool RequirementsMet(const TaskDefinition& task, ScriptEnvironment& environment);
};

} // namespace hvn
