#pragma once

#include <cstdint>

namespace hvn {

class ConfigDefinitions;
class TaskDefinition;

// Whether the player meets any requirement of one requirement set (a type-35 definition). The
// script side implements it over the client variables; a set with no requirements is never met.
//
// Main thread only.
class RequirementSetTest {
public:
    virtual ~RequirementSetTest() = default;
    [[nodiscard]] virtual bool AnyMet(const TaskDefinition& set) = 0;
};

// The sum of the scores of every requirement set the player meets, stored into cachedTotal and
// returned. 0 before the registry is ready and when it has no requirement sets; a set that is
// missing or still loading counts nothing.
//
// Main thread only.
[[nodiscard]] int32_t RequirementScoreTotal(const ConfigDefinitions& registry, RequirementSetTest& test,
                                            int32_t& cachedTotal);

} // namespace hvn
