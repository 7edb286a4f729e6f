#pragma once

#include "handlers/EffectServices.h"
#include "models/ParticleBatch.h"
#include "models/requests/DefinitionModels.h"

#include <cstdint>
#include <functional>

namespace hvn {

class AnimationSource;
class CompletionTicketRegistry;
class ConfigDefinitions;
class OverlayInstanceList;

// The particle batches one effect's model feeds. The frame steps their systems; the effect lives
// on after its animation until they have no particle left.
class ModelParticleBatches final : public EffectParticleSystem {
public:
    // The particles the batches' systems held after their last step (hidden emitters left out),
    // held at the largest int32.
    [[nodiscard]] int32_t LiveCount() const override;
    // Draws every batch through the submission's draw target (nothing without one).
    void Submit(RenderSubmission& submission) override;

    ParticleBatchList batches;
};

// The effect services of the running client: effect definitions (type 13) from the definition
// registry, their models built directly from the models archive and cached with the type, the
// entity's own instances of them (geometry shared), the animation source, the scene's completion
// tickets, the tick's overlay list, the model emitters fed into particle batches, and the
// hand-over of models to the draw target of the view being collected (RenderSubmission).
//
// The registry is looked up at every question, since the application may rebuild it.
//
// Main thread only.
class RegistryEffectServices final : public EffectServices {
public:
    // The effect definitions' type in the registry.
    static constexpr uint32_t kEffectType = 13;

    using Lookup = std::function<ConfigDefinitions*()>;

    // `tickets` may be null (nothing waits on a ticket), `particleBatches` too (no emitter is
    // fed). Everything given is borrowed and must outlive the services.
    RegistryEffectServices(Lookup registry, const ModelRequestContext& models, AnimationSource& animations,
                           OverlayInstanceList& overlay, CompletionTicketRegistry* tickets,
                           ParticleBatchFinder* particleBatches);

    // The frame the next updates belong to: the application's frame counter and the frame clock.
    void BeginFrame(int32_t frame, uint64_t nowMilliseconds)
    {
        m_frame = frame;
        m_now = nowMilliseconds;
    }
    [[nodiscard]] SharedPtr<EffectDefinition> GetEffectDefinition(int32_t effectId) override;
    [[nodiscard]] SharedPtr<Model> RequestModel(const EffectDefinition& definition, ArchiveStatus& status) override;
    [[nodiscard]] SharedPtr<Model> CreateModelInstance(const Model& model) override;
    [[nodiscard]] AnimationSource& Animations() override { return m_animations; }
    [[nodiscard]] CompletionTicketRegistry* Tickets() override { return m_tickets; }
    [[nodiscard]] int32_t FrameCounter() const override { return m_frame; }
    [[nodiscard]] uint64_t NowMilliseconds() const override { return m_now; }
    // The first call gives the list its one ModelParticleBatches entry. A finished effect's
    // emitters are no longer fed.
    void UpdateAttachedEffects(Model& model, EffectParticleList& systems, const Matrix44& world, Animator* animator,
                               bool finished) override;
    void AddOverlayInstance(const SharedPtr<Model>& model) override;
    // The submission's view flags.
    [[nodiscard]] uint32_t ViewFlags(const RenderSubmission& submission) const override;
    // The model placed at `world` and handed to the submission's draw target (when it has one).
    void SubmitModel(Model& model, const Matrix44& world, RenderSubmission& submission) override;

private:
    Lookup m_registry;
    ModelRequestContext m_models;
    AnimationSource& m_animations;
    OverlayInstanceList& m_overlay;
    CompletionTicketRegistry* m_tickets;
    ParticleBatchFinder* m_particleBatches;
    int32_t m_frame = 0;
    uint64_t m_now = 0;
};

} // namespace hvn
