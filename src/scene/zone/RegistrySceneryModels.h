#pragma once

#include "models/requests/DefinitionModels.h"
#include "scene/square/SceneLookups.h"
#include "scene/zone/SceneryModelSource.h"

namespace hvn {

class AnimationSource;
class ConfigDefinitions;

// The scenery zones' model source over the definition registry and the model requesters: object
// definitions (type 6) from the registry, each placement's model built by the asset queue from
// the models archive. Models can be built once the renderer's side of model builds is there with
// its material table. Main thread only; everything it is given is borrowed.
class RegistrySceneryModels final : public SceneryModelSource {
public:
    // `animations` may be null: objects are then shown without animating.
    RegistrySceneryModels(const ConfigDefinitions& registry, const ModelRequestContext& models,
                          AnimationSource* animations);

    [[nodiscard]] bool IsReady() const override;
    // The definition's model for the placement type and the rotation's quarter turns (map data
    // may carry any rotation byte).
    [[nodiscard]] ArchiveStatus RequestModel(AssetHandle& handle, const SceneryDefinition& definition, uint8_t type,
                                             uint8_t rotation, bool creatorFlag) override;
    [[nodiscard]] ArchiveStatus FindDefinition(int32_t objectId, SharedPtr<SceneryDefinition>& out) override;
    [[nodiscard]] AnimationSource* Animations() override { return m_animations; }
    [[nodiscard]] const ModelRenderContext* Renderer() const override { return m_models.renderer; }

private:
    ConfigSceneryDefinitions m_definitions;
    ModelRequestContext m_models;
    AnimationSource* m_animations;
};

} // namespace hvn
