#pragma once

#include "text/ItemLabel.h"

namespace hvn {

class ConfigDefinitions;

// The item labels' view of the definition registry: ready with the registry, and an item's name
// and stackable flag from the item definitions. The registry outlives this view. Main thread.
class RegistryItemLabels final : public ItemLabelDefinitions {
public:
    explicit RegistryItemLabels(const ConfigDefinitions& registry) : m_registry(registry) {}

    [[nodiscard]] bool IsReady() const override;
    [[nodiscard]] bool FindItem(int32_t id, ItemLabelRecord& record) const override;

private:
    const ConfigDefinitions& m_registry;
};

} // namespace hvn
