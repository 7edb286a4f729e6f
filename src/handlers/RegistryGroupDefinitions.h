#pragma once

#include "vars/GroupState.h"

#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class ConfigDefinitions;
struct StatConfiguration;

// What the group messages need of the definitions, answered by the definition registry: the stat
// types of its stat configuration, the group variables (domain 9), the bit fields over them and
// the members' variables, which are player variables (domain 0). The registry is looked up at
// every question, since the application may rebuild it; without one nothing is found and there
// are no stat types.
//
// Main thread only.
class RegistryGroupDefinitions final : public GroupDefinitions {
public:
    static constexpr int32_t kGroupDomain = 9;
    static constexpr int32_t kMemberDomain = 0;

    using Lookup = std::function<const ConfigDefinitions*()>;
    explicit RegistryGroupDefinitions(Lookup registry)
        : m_registry(std::move(registry))
    {
    }

    // One stat type per stat of the configuration, in definition order: the stat's maximum as
    // the level cap, its thresholds table, and its step as the level of the first threshold
    // below it (the configuration's own cap rule counts levels from the step the same way).
    [[nodiscard]] size_t StatTypeCount() const override;
    [[nodiscard]] const StatType* GetStatType(size_t index) const override;
    [[nodiscard]] bool FindGroupVariable(int32_t id, VarRef& out) const override;
    [[nodiscard]] bool FindGroupBits(int32_t id, VarBitRef& out) const override;
    [[nodiscard]] bool FindMemberVariable(int32_t id, VarRef& out) const override;

private:
    [[nodiscard]] const std::vector<std::unique_ptr<StatType>>& StatTypes() const;
    [[nodiscard]] bool FindInDomain(int32_t domain, int32_t id, VarRef& out) const;

    Lookup m_registry;
    // Members keep pointers to their stat types: a configuration that changes gets new types
    // beside the old ones, which stay for the members still pointing at them.
    mutable const StatConfiguration* m_statSource = nullptr;
    mutable std::vector<std::unique_ptr<StatType>> m_statTypes;
    mutable std::vector<std::unique_ptr<StatType>> m_retired;
};

} // namespace hvn
