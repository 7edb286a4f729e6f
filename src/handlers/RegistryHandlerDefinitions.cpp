/*
 * Looks up variables, bit fields, container sizes and item views for the message handlers, each
 * straight from the current registry with nothing cached here. Failure is reported as false, or as
 * 0 for a container size. Container and item questions also wait for the registry to be ready,
 * while the variable lookups leave that to the registry.
 */
#include "handlers/RegistryHandlerDefinitions.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/ContainerDefinition.h"
#include "definitions/ItemDefinition.h"
#include "definitions/VariableDefinition.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"

namespace hvn {

namespace {

constexpr uint32_t kContainerType = 5;
constexpr uint32_t kItemType = 10;

} // namespace

bool RegistryHandlerDefinitions::FindVariable(int32_t domain, int32_t id, VarRef& out)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr)
        return false;
    const SharedRef<VariableDefinition>* definition = registry->GetByDomain<VariableDefinition>(domain, id);
    if (definition == nullptr || !*definition)
        return false;
    out = VarRef::From(**definition);
    // A variable whose type lacks a base type is refused, although `out` has been written by then;
    // use it only after a true answer.
    return out.type != nullptr && out.type->baseType != nullptr;
}

// The domain under the field is not restricted here, unlike in the group definitions, where only
// fields over group variables pass.
bool RegistryHandlerDefinitions::FindVarBit(int32_t id, VarBitRef& out)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr)
        return false;
    const SharedRef<VariableBitDefinition>* definition = registry->GetDirectTypeDefinition<VariableBitDefinition>(id);
    return definition != nullptr && *definition && VarBitRef::From(**definition, out);
}

// A result of 0 can mean that the registry is not ready, that the id is unknown or that the
// capacity itself is 0; the caller cannot tell these apart.
int32_t RegistryHandlerDefinitions::ContainerSize(int32_t id)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr || !registry->IsReady())
        return 0;
    // A dynamic_cast of a null pointer gives null, so a missing manager and one of another type
    // are both caught by the single test below.
    const auto* manager = dynamic_cast<const TypedDefinitionManager<ContainerDefinition>*>(registry->Manager(kContainerType));
    if (manager == nullptr)
        return 0;
    const SharedRef<ContainerDefinition>* definition = manager->Get(id, nullptr);
    return definition != nullptr && *definition ? (*definition)->capacity : 0;
}

bool RegistryHandlerDefinitions::FindItemView(int32_t itemId, ItemView& out)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr || !registry->IsReady() || itemId < 0)
        return false;
    const SharedRef<ItemDefinition>* definition = registry->GetForTypeIndex<ItemDefinition>(kItemType, itemId);
    if (definition == nullptr || !*definition)
        return false;
    // The values are copied out one by one, so the view stays usable after the definition is gone.
    // On a false answer none of them has been written.
    const ItemDefinition& item = **definition;
    out.xAngle = item.spriteRotationX;
    out.yAngle = item.spriteRotationY;
    out.zoom = item.spriteZoom;
    out.xOffset = item.spriteOffsetX;
    out.yOffset = item.spriteOffsetY;
    out.zAngle = item.spriteRotationZ;
    return true;
}

} // namespace hvn
