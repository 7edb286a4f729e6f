#include "text/RegistryItemLabels.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"

namespace hvn {
namespace {
// The item definitions' slot in the registry's manager table.
constexpr uint32_t kItemType = 10;
} // namespace

bool RegistryItemLabels::IsReady() const
{
    return m_registry.IsReady();
}

bool RegistryItemLabels::FindItem(int32_t id, ItemLabelRecord& record) const
{
    const SharedRef<ItemDefinition>& item = *m_registry.GetForTypeIndex<ItemDefinition>(kItemType, id);
    if (!item)
        return false;
    record.name = &item->name;
    record.stackable = item->stackMode == 1;
    return true;
}

} // namespace hvn
