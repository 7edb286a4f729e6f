#pragma once

#include "handlers/EffectController.h"
#include "handlers/EffectServices.h"
#include "handlers/PathEffectList.h"
#include "handlers/RegistryEffectServices.h"
#include "models/AnimationPlayer.h"
#include "models/ModelInstance.h"
#include "models/particles/ParticleDefinitionSet.h"
#include "models/particles/ParticleFrameStage.h"
#include "renderer/particles/ParticleBatchSelector.h"

#include <memory>
#include <optional>

namespace hvn {

class AppCharacterModels;
class AppWorldEntityViews;
class StaticTableSource;
struct Subsystems;

// The spot effects and projectiles of the running client: the effect services over the
// registry's effect definitions (type 13), the character models' request context and animation
// source, the scene's completion tickets and the application's overlay list; the spot-effect controller
// and the projectile list the zone and tile messages fill. Effect models are filed into the world
// render's main view through AppWorldEntityViews (which lists them), every other view straight
// into its own lists. The effects' models feed particle batches over the particle definitions of
// archive 27 (emitters group 0, effectors group 1), which load, and whose systems step on
// "TPSingleton", in StepParticles once a frame. Made with the character models of a renderer and
// remade with them; the effects stand on the current scene's nodes, so they are cleared before
// its scenes reset.
//
// Main thread only.
class AppWorldEffects final : public EffectServices {
public:
    // Null without character models.
    [[nodiscard]] static std::unique_ptr<AppWorldEffects> Create(Subsystems& subsystems, AppWorldEntityViews& views);
    ~AppWorldEffects() override;
    AppWorldEffects(const AppWorldEffects&) = delete;
    AppWorldEffects& operator=(const AppWorldEffects&) = delete;

    [[nodiscard]] EffectController& SpotEffects() { return *m_spotEffects; }
    [[nodiscard]] PathEffectList& Projectiles() { return *m_projectiles; }
    // The application's overlay list, which the effects fill at each tick.
    [[nodiscard]] OverlayInstanceList& Overlays() { return m_overlays; }
    [[nodiscard]] const AppCharacterModels* BuiltFor() const { return m_builtFor; }
    // The frame the next updates belong to.
    void BeginFrame(int32_t frame, uint64_t nowMilliseconds) { m_registry->BeginFrame(frame, nowMilliseconds); }
    // The frame's particle work before anything draws: loads the particle definitions while they
    // are missing, then steps the systems of every particle batch by dt seconds on the pool.
    void StepParticles(float dt) { m_particleStage.RunListedBatches(dt); }
    [[nodiscard]] ParticleDefinitionSet& ParticleDefinitions() { return m_particleDefinitions; }
    [[nodiscard]] const ParticleFrameStage& ParticleStage() const { return m_particleStage; }
    // Every spot effect and projectile goes.
    void Clear();
    // The application mode changed: the projectiles and the spot effects hear it.
    void OnAppModeChange(int32_t oldMode, int32_t newMode);

    // EffectServices: the registry's services, but the main view's models go through the views.
    [[nodiscard]] SharedPtr<EffectDefinition> GetEffectDefinition(int32_t effectId) override;
    [[nodiscard]] SharedPtr<Model> RequestModel(const EffectDefinition& definition, ArchiveStatus& status) override;
    [[nodiscard]] SharedPtr<Model> CreateModelInstance(const Model& model) override;
    [[nodiscard]] AnimationSource& Animations() override;
    [[nodiscard]] CompletionTicketRegistry* Tickets() override;
    [[nodiscard]] int32_t FrameCounter() const override;
    [[nodiscard]] uint64_t NowMilliseconds() const override;
    void UpdateAttachedEffects(Model& model, EffectParticleList& systems, const Matrix44& world, Animator* animator,
                               bool finished) override;
    void AddOverlayInstance(const SharedPtr<Model>& model) override;
    [[nodiscard]] uint32_t ViewFlags(const RenderSubmission& submission) const override;
    void SubmitModel(Model& model, const Matrix44& world, RenderSubmission& submission) override;

private:
    // The character models' animation source as it is at each call: empty while it has none.
    class CharacterAnimations final : public AnimationSource {
    public:
        explicit CharacterAnimations(Subsystems& subsystems) : m_subsystems(subsystems) {}
        [[nodiscard]] SharedPtr<SequenceDefinition> Definition(int32_t animationId) override;
        [[nodiscard]] SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t frameKey,
                                                            const SharedPtr<Model>& frameModel) override;

    private:
        Subsystems& m_subsystems;
    };

    AppWorldEffects(Subsystems& subsystems, AppWorldEntityViews& views, const AppCharacterModels& models);

    AppWorldEntityViews& m_views;
    const AppCharacterModels* m_builtFor;
    // Declared before the effects, whose batches list themselves with the definitions.
    std::unique_ptr<StaticTableSource> m_particleSource;
    ParticleDefinitionSet m_particleDefinitions;
    ParticleBatchSelector m_particleBatches;
    ParticleFrameStage m_particleStage;
    CharacterAnimations m_animations;
    // The application's (Subsystems::overlayInstances), which outlives the effects.
    OverlayInstanceList& m_overlays;
    std::optional<RegistryEffectServices> m_registry;
    std::unique_ptr<EffectController> m_spotEffects;
    std::unique_ptr<PathEffectList> m_projectiles;
};

} // namespace hvn
