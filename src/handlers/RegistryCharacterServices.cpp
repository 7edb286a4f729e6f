#include "handlers/RegistryCharacterServices.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionTypeManager.h"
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

const SharedSprite* SpriteCacheIcons::Sprite(int32_t spriteId)
{
    m_held = spriteId >= 0 ? m_sprites.Load(spriteId, true) : SharedPtr<SharedSprite> {};
    return m_held.Get();
}

} // namespace hvn
