/*
 * Serves scenery models and definitions by passing each request on to the registry and the model
 * requesters, after checking that the renderer, its material table, the queue and the files are
 * there.
 */
#include "scene/zone/RegistrySceneryModels.h"

namespace hvn {

RegistrySceneryModels::RegistrySceneryModels(const ConfigDefinitions& registry, const ModelRequestContext& models,
                                             AnimationSource* animations)
    : m_definitions(registry)
    , m_models(models)
    , m_animations(animations)
{
}

bool RegistrySceneryModels::IsReady() const
{
    // The material table is read through the renderer pointer on each call, so the answer can
    // change during this object's life.
    return m_models.renderer != nullptr && m_models.renderer->materials != nullptr && m_models.queue != nullptr &&
           m_models.files != nullptr;
}

ArchiveStatus RegistrySceneryModels::RequestModel(AssetHandle& handle, const SceneryDefinition& definition,
                                                  uint8_t type, uint8_t rotation, bool creatorFlag)
{
    (void)creatorFlag;
    // Pending rather than NotFound: on NotFound PlacedObject::PrepareModel gives the object up and
    // settles it, whereas Pending makes it ask again in a later pass.
    if (!IsReady())
        return ArchiveStatus::Pending;
    // The build's placement value stays the definition's own: the creator flag only marks who
    // made the placement.
    return DefinitionModels::RequestSceneryModel(definition, m_models, handle, type, uint8_t(rotation & 3), 0);
}

ArchiveStatus RegistrySceneryModels::FindDefinition(int32_t objectId, SharedPtr<SceneryDefinition>& out)
{
    return m_definitions.Find(objectId, out);
}

} // namespace hvn
