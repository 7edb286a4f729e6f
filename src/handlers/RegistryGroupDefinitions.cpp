/*
 * Turns the registry's stat configuration into stat types and finds the variables and bit fields
 * that group messages refer to. The stat types are built on first use and kept until the
 * configuration's address changes, and both public stat questions go through that one check.
 * Variable lookups go to the registry each time, with group and member variables differing only in
 * the domain they pass.
 */
#include "handlers/RegistryGroupDefinitions.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/GlobalRecords.h"
#include "definitions/VariableDefinition.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"

namespace hvn {

const std::vector<std::unique_ptr<StatType>>& RegistryGroupDefinitions::StatTypes() const
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    const StatConfiguration* stats = registry != nullptr ? registry->GetGlobalRecord9() : nullptr;
    // Both pointers start as null, so without a registry this returns the empty list straight
    // away.
    if (stats == m_statSource)
        return m_statTypes;
    // Moving the unique_ptrs leaves the StatType objects at their addresses, so pointers held by
    // members stay good. This must happen before the clear below, which would otherwise destroy
    // them.
    for (auto& type : m_statTypes)
        m_retired.push_back(std::move(type));
    m_statTypes.clear();
    m_statSource = stats;
    if (stats == nullptr)
        return m_statTypes;
    for (const StatEntry& stat : stats->stats) {
        auto type = std::make_unique<StatType>();
        type->maxLevel = int32_t(stat.maximum);
        type->baseLevelOffset = stat.step;
        const Vector<uint32_t>& table = stats->TableOf(stat);
        // The thresholds are copied, so a retired type does not depend on the configuration it was
        // built from.
        type->thresholds.assign(table.begin(), table.end());
        type->capsPresent = stat.capped;
        type->experienceCap = uint32_t(stat.thresholdValue);
        type->levelCap = stat.capLevel;
        m_statTypes.push_back(std::move(type));
    }
    return m_statTypes;
}

size_t RegistryGroupDefinitions::StatTypeCount() const
{
    return StatTypes().size();
}

const StatType* RegistryGroupDefinitions::GetStatType(size_t index) const
{
    const auto& types = StatTypes();
    return index < types.size() ? types[index].get() : nullptr;
}

// Go by the return value alone: `out` is already filled when the last test fails, so a false
// answer may leave a variable without a value type in it.
bool RegistryGroupDefinitions::FindInDomain(int32_t domain, int32_t id, VarRef& out) const
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr)
        return false;
    const SharedRef<VariableDefinition>* definition = registry->GetByDomain<VariableDefinition>(domain, id);
    if (definition == nullptr || !*definition)
        return false;
    out = VarRef::From(**definition);
    // A variable without a value type has no read form: its value's length is unknown.
    return out.type != nullptr && out.type->baseType != nullptr;
}

bool RegistryGroupDefinitions::FindGroupVariable(int32_t id, VarRef& out) const
{
    return FindInDomain(kGroupDomain, id, out);
}

bool RegistryGroupDefinitions::FindMemberVariable(int32_t id, VarRef& out) const
{
    return FindInDomain(kMemberDomain, id, out);
}

bool RegistryGroupDefinitions::FindGroupBits(int32_t id, VarBitRef& out) const
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr)
        return false;
    const SharedRef<VariableBitDefinition>* definition = registry->GetDirectTypeDefinition<VariableBitDefinition>(id);
    // Built in a local first, so `out` changes only once the domain has been checked too. A field
    // over a player variable has domain 0, not 9, and is turned down with `out` untouched.
    VarBitRef found;
    if (definition == nullptr || !*definition || !VarBitRef::From(**definition, found))
        return false;
    // Only a field over a group variable can be set in the group's variables.
    if (found.base.domain == nullptr || found.base.domain->DomainId() != uint32_t(kGroupDomain))
        return false;
    out = found;
    return true;
}

} // namespace hvn
