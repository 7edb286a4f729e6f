/*
 * Supplies the system-clock defaults and the queries derived from the overridable ones. Day
 * numbers combine the calendar clock with the server offset, variable reads join the definition
 * registry with the client-variable domain, and stat levels come from the stat table and the
 * override. A variable or stat that cannot be read gives 0.
 */
#include "script/ScriptEnvironment.h"

#include "core/Clock.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/VariableDefinition.h"
#include "vars/StatTable.h"
#include "vars/VarDomain.h"

#include <algorithm>
#include <ctime>

namespace hvn {

namespace {

// Day 0 of the scripts' day numbers is 2002-02-27, Unix day 11745.
constexpr int64_t kEpochDay = 11745;
constexpr int64_t kSecondsPerDay = 86400;

// The client's own variables are the variables of domain 2.
constexpr int32_t kClientVariableDomain = 2;

// Both the declared base type and the type actually held must be int. The bits are stored
// unsigned, so 0xFFFFFFFF reads as -1.
int32_t EnvironmentIntOf(const TypedValue& value)
{
    return value.baseType == &kVarBaseTypeInt && value.value.TypeId() == AnyValue::TypeIdU32() ? int32_t(value.value.AsU32()) : 0;
}

} // namespace

int64_t ScriptEnvironment::NowSeconds() const { return int64_t(std::time(nullptr)); }

uint64_t ScriptEnvironment::MonotonicMilliseconds() const { return hvn::MonotonicMilliseconds(); }

int32_t ScriptEnvironment::DayNumber() const
{
    // The division drops part seconds towards zero: 1,999 ms adds 1 and -999 ms adds nothing. A
    // sum of 1,014,854,400 seconds is Unix day 11746, hence day 1.
    const int64_t seconds = NowSeconds() + ClockOffsetMilliseconds() / 1000;
    return int32_t(uint32_t(uint64_t(seconds / kSecondsPerDay - kEpochDay)));
}

int32_t ScriptEnvironment::ClientVariableValue(int32_t id) const
{
    const ConfigDefinitions* registry = Definitions();
    VarDomain* domain = ClientVariables();
    if (registry == nullptr || domain == nullptr || !registry->IsReady())
        return 0;
    const SharedRef<VariableDefinition>* definition =
        registry->GetByTag<VariableDefinition>(ConfigDefinitions::Tag(kClientVariableDomain), id);
    if (definition == nullptr || !*definition)
        return 0;
    const VarRef variable = VarRef::From(**definition);
    return variable.type != nullptr ? EnvironmentIntOf(domain->GetValue(variable)) : 0;
}

int32_t ScriptEnvironment::ClientVariableBits(int32_t id) const
{
    const ConfigDefinitions* registry = Definitions();
    VarDomain* domain = ClientVariables();
    if (registry == nullptr || domain == nullptr || !registry->IsReady())
        return 0;
    const SharedRef<VariableBitDefinition>* definition = registry->GetDirectTypeDefinition<VariableBitDefinition>(id);
    VarBitRef bits;
    // The order counts: From fills bits, so the base type may be tested only after it has
    // succeeded.
    if (definition == nullptr || !*definition || !VarBitRef::From(**definition, bits) || bits.base.type == nullptr)
        return 0;
    return domain->GetBits(bits);
}

int32_t ScriptEnvironment::StatLevel(int32_t statIndex) const
{
    const StatTable* stats = Stats();
    if (stats == nullptr || statIndex < 0 || size_t(statIndex) >= stats->Count())
        return 0;
    return (*stats)[size_t(statIndex)].currentLevel;
}

int32_t ScriptEnvironment::RequirementStatLevel(int32_t statIndex) const
{
    const int32_t level = StatLevel(statIndex);
    const int32_t override = StatOverrideLevel(statIndex);
    // An override of 0 is a real level, hence the test against negatives. Level 80 with override
    // 50 gives 50; with override 90 it stays 80.
    return override >= 0 ? std::min(level, override) : level;
}

// Made on the first call and shared by all callers, including its mutable client, lobby and social
// state.
ScriptEnvironment& ScriptEnvironment::Default()
{
    static ScriptEnvironment environment;
    return environment;
}

} // namespace hvn
