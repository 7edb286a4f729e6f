/*
 * Supplies effects with their definitions, models, model instances and particle batches, and
 * passes finished models on for drawing. An effect's data runs from definition to cached model to
 * its own instance; each update then feeds the instance's emitters into batches, and drawing hands
 * both to the submission's target. Lookups that cannot be met yet come back empty, and model
 * requests also report a status that separates waiting from never.
 */
#include "handlers/RegistryEffectServices.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/ModelDefinitions.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneObjectState.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace hvn {

int32_t ModelParticleBatches::LiveCount() const
{
    // Summed in 64 bits so that the total cannot wrap before it is limited: two batches of
    // 1,500,000,000 make 3,000,000,000, which is returned as 2,147,483,647, where a plain cast to
    // int32 would turn negative.
    uint64_t total = 0;
    for (const SharedPtr<ParticleBatch>& batch : batches) {
        if (batch)
            total += batch->LiveParticles();
    }
    return int32_t(std::min<uint64_t>(total, uint64_t(INT32_MAX)));
}

void ModelParticleBatches::Submit(RenderSubmission& submission)
{
    if (submission.target == nullptr)
        return;
    for (const SharedPtr<ParticleBatch>& batch : batches) {
        // The result is dropped on purpose, so the remaining batches are handed over whatever this
        // one returns.
        if (batch)
            (void)submission.target->DrawAttached(*batch);
    }
}

RegistryEffectServices::RegistryEffectServices(Lookup registry, const ModelRequestContext& models,
                                               AnimationSource& animations, OverlayInstanceList& overlay,
                                               CompletionTicketRegistry* tickets, ParticleBatchFinder* particleBatches)
    : m_registry(std::move(registry))
    , m_models(models)
    , m_animations(animations)
    , m_overlay(overlay)
    , m_tickets(tickets)
    , m_particleBatches(particleBatches)
{
}

SharedPtr<EffectDefinition> RegistryEffectServices::GetEffectDefinition(int32_t effectId)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr || !registry->IsReady() || effectId < 0)
        return {};
    const SharedRef<EffectDefinition>* definition = registry->GetForTypeIndex<EffectDefinition>(kEffectType, effectId);
    return definition != nullptr ? *definition : SharedPtr<EffectDefinition>();
}

SharedPtr<Model> RegistryEffectServices::RequestModel(const EffectDefinition& definition, ArchiveStatus& status)
{
    ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    DefinitionTypeManager* manager = registry != nullptr ? registry->Manager(kEffectType) : nullptr;
    // This test comes before the one on the model id, so a definition without a model also reports
    // Pending until the registry and its type are there, and NotFound from then on. The check for
    // an empty list guards the access to the first resource set below.
    if (manager == nullptr || manager->FrontEnd().resources.empty() || m_models.files == nullptr) {
        status = ArchiveStatus::Pending;
        return {};
    }
    // A definition without a model can never be shown.
    if (definition.modelId < 0) {
        status = ArchiveStatus::NotFound;
        return {};
    }
    return DefinitionModels::GetDirectModel(definition, manager->FrontEnd().resources[0], m_models, status);
}

SharedPtr<Model> RegistryEffectServices::CreateModelInstance(const Model& model)
{
    SharedPtr<Model> instance;
    // A copy that could not be finalised is not drawable: the entity asks again next frame.
    if (!hvn::CreateModelInstance(instance, model, ModelCopyMode::ShareGeometry))
        return {};
    return instance;
}

void RegistryEffectServices::UpdateAttachedEffects(Model& model, EffectParticleList& systems, const Matrix44& world,
                                                   Animator* animator, bool finished)
{
    // Returning early leaves the batches already in the list untouched, so LiveCount can still
    // report their remaining particles after the animation has ended.
    if (m_particleBatches == nullptr || finished)
        return;
    if (systems.empty()) {
        systems.push_back(std::make_unique<ModelParticleBatches>());
    }
    // The cast is unchecked and relies on the list's first entry having been made by the lines
    // above. Nothing else may put another kind of particle system at the front.
    auto* batches = static_cast<ModelParticleBatches*>(systems.front().get());
    model.UpdateAttachedEffects(*m_particleBatches, batches->batches, world, animator, {});
}

void RegistryEffectServices::AddOverlayInstance(const SharedPtr<Model>& model)
{
    m_overlay.Add(model);
}

uint32_t RegistryEffectServices::ViewFlags(const RenderSubmission& submission) const
{
    return submission.flags;
}

void RegistryEffectServices::SubmitModel(Model& model, const Matrix44& world, RenderSubmission& submission)
{
    // The matrix is set before the draw call so that the target receives the model already in
    // place; it is set even when there is no target.
    RenderInstance::SetWorldMatrix(model, world);
    if (submission.target != nullptr)
        submission.target->DrawModel(model);
}

} // namespace hvn
