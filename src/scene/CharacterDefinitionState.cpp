/*
 * Refreshes the definition a character shows: the lookup supplies the one for its id, the host
 * picks a variant if there is a variant table, and the host then applies the result or is
 * disposed.
 */
#include "scene/CharacterDefinitionState.h"

#include "definitions/ConfigDefinitions.h"

namespace hvn {

SharedPtr<TransformableDefinition> RegistryCharacterDefinitions::FindCharacterDefinition(int32_t id) const
{
    if (m_registry == nullptr || !m_registry->IsReady())
        return {};
    return *m_registry->GetForTypeIndex<TransformableDefinition>(kCharacterType, id);
}

void CharacterDefinitionState::RefreshDefinition(const CharacterDefinitionLookup& lookup, CharacterDefinitionHost& host)
{
    if (id == -1)
        return;
    definition = lookup.FindCharacterDefinition(id);
    if (!definition)
        return;
    if (definition->variantTable.Size() != 0) {
        bool noVariant = false;
        active = host.ResolveVariantDefinition(definition, noVariant);
        // By now active already holds whatever the host returned, even when no variant was
        // selected.
        if (noVariant) {
            host.Dispose();
            return;
        }
    } else {
        active = definition;
    }
    host.ApplyDefinition();
}

} // namespace hvn
