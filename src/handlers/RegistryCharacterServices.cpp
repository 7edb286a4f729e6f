/*
 * Answers what characters ask about models, movement sets, body parts, items and palettes from the
 * definition registry, which is fetched anew on each call. A question that comes too early gets
 * Pending for a model, or an empty or null result for a lookup, so the caller can ask again later.
 * An override model is first looked up by id and then takes the same path as an ordinary
 * definition's primary model. The icon source at the end stands apart and works on the sprite
 * cache alone.
 */
#include "handlers/RegistryCharacterServices.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/TransformableDefinition.h"
#include "textures/sprites/SpriteCache.h"

#include <utility>

namespace hvn {

RegistryCharacterServices::RegistryCharacterServices(Lookup registry, const ModelRequestContext& models,
                                                     ParticleBatchFinder* particleBatches)
    : m_registry(std::move(registry))
    , m_models(models)
    , m_particleBatches(particleBatches)
{
}

ArchiveStatus RegistryCharacterServices::RequestDefinitionModel(const TransformableDefinition& definition,
                                                                bool alternative, AssetHandle& handle)
{
    // Calling an empty std::function throws, so the lookup is tested before it is called; an unset
    // one counts as no registry.
    ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    DefinitionTypeManager* manager = registry != nullptr ? registry->Manager(kCharacterType) : nullptr;
    if (manager == nullptr || m_models.files == nullptr)
        return ArchiveStatus::Pending;
    std::vector<ResourceSet>& sets = manager->FrontEnd().resources;
    // The two lists are cached under the same keys, so each needs a set of its own.
    if (sets.size() < 2)
        return ArchiveStatus::Pending;
    const DefinitionModels::TransformResolver itself = [](const TransformableDefinition& d) { return &d; };
    if (alternative)
        return DefinitionModels::RequestTransformableAltModel(definition, sets[1], m_models, handle, nullptr, itself);
    return DefinitionModels::RequestTransformableModel(definition, sets[0], m_models, handle, nullptr, itself);
}

// A pass without targets counts as no pass. `out` is written only when the answer is true, and the
// view passed in plays no part in the choice.
bool RegistryCharacterServices::ResolveScreen(SceneView*, CharacterScreenView& out)
{
    if (m_screen == nullptr || m_screen->targets == nullptr)
        return false;
    out = *m_screen;
    return true;
}

SharedPtr<AnimationSetDefinition> RegistryCharacterServices::FindMovementSet(int32_t id)
{
    ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr || !registry->IsReady() || id < 0 || registry->Manager(kMovementSetType) == nullptr)
        return {};
    return *registry->GetForTypeIndex<AnimationSetDefinition>(kMovementSetType, id);
}

// The common gate of FindBodyPart, FindItem and RequestOverrideModel. The null test has to come
// first because the other two tests go through the pointer; ids are left for the callers to check.
ConfigDefinitions* RegistryCharacterServices::ReadyRegistry(uint32_t type) const
{
    ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr || !registry->IsReady() || registry->Manager(type) == nullptr)
        return nullptr;
    return registry;
}

SharedPtr<ModelSetDefinition> RegistryCharacterServices::FindBodyPart(int32_t id)
{
    ConfigDefinitions* registry = ReadyRegistry(kBodyPartType);
    if (registry == nullptr || id < 0)
        return {};
    return *registry->GetForTypeIndex<ModelSetDefinition>(kBodyPartType, id);
}

SharedPtr<ItemDefinition> RegistryCharacterServices::FindItem(int32_t id)
{
    ConfigDefinitions* registry = ReadyRegistry(kItemType);
    if (registry == nullptr || id < 0)
        return {};
    return *registry->GetForTypeIndex<ItemDefinition>(kItemType, id);
}

const GlobalRecord3::ListTable* RegistryCharacterServices::Palette(int32_t list)
{
    ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr || !registry->IsReady() || !registry->Globals().record3)
        return nullptr;
    const GlobalRecord3& record = *registry->Globals().record3;
    // Lists 1 and 2 exist; 0, 3 or another number gives null. The pointer leads into the
    // registry's own record, so ask again instead of keeping it across a rebuild.
    return list == 1 ? &record.listTable1 : list == 2 ? &record.listTable2 : nullptr;
}

AppearancePartCache* RegistryCharacterServices::SharedParts()
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    // A registry that has gone away counts as a change too: going from one registry to none and
    // then to another clears the parts twice. The remembered pointer is only compared, not
    // followed, so it may outlast its registry.
    if (registry != m_partsRegistry) {
        m_parts.Clear();
        m_partsRegistry = registry;
    }
    return &m_parts;
}

ArchiveStatus RegistryCharacterServices::RequestOverrideModel(int32_t id, AssetHandle& out)
{
    ConfigDefinitions* registry = ReadyRegistry(kCharacterType);
    if (registry == nullptr || id < 0)
        return ArchiveStatus::Pending;
    const SharedPtr<TransformableDefinition> definition =
        *registry->GetForTypeIndex<TransformableDefinition>(kCharacterType, id);
    if (!definition)
        return ArchiveStatus::Pending;
    // Passing false picks the primary list, so an override shares the first resource set with
    // characters that show the same definition normally.
    return RequestDefinitionModel(*definition, false, out);
}

const SharedSprite* SpriteCacheIcons::Sprite(int32_t spriteId)
{
    // Assigning lets go of the sprite held before, so a pointer from an earlier call must not be
    // used after this one. Asking for 5 and then -1 drops the hold on 5 and returns null.
    m_held = spriteId >= 0 ? m_sprites.Load(spriteId, true) : SharedPtr<SharedSprite> {};
    return m_held.Get();
}

} // namespace hvn
