/*
 * Runs the spot effects and projectiles by answering the service calls they make. Both lists are
 * built with this object as their services, so their requests for definitions, models, tickets and
 * clock values come back here and are passed on to the registry services in m_registry. Drawing
 * takes another path: ViewFlags and SubmitModel go through the entity views, which tell the main
 * view from the others. Animations are looked up through the subsystems at each call, so they
 * follow the character models of the moment.
 */
#include "app/AppWorldEffects.h"

#include "app/AppCharacterModels.h"
#include "app/AppWorldEntityViews.h"
#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/StaticTableSource.h"
#include "core/ThreadPool.h"
#include "definitions/ConfigDefinitions.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/RenderSubmission.h"

namespace hvn {

namespace {

// The particle definitions' archive: emitters in group 0, effectors in group 1.
constexpr uint32_t kParticleArchive = 27;

// Null without an archive store; the particle definitions are then built over a null source.
std::unique_ptr<StaticTableSource> ParticleTableSource(Subsystems& subsystems)
{
    if (!subsystems.archiveStore)
        return nullptr;
    return std::make_unique<StoreTableSource>(*subsystems.archiveStore);
}

ArchiveHandle* ParticleArchive(Subsystems& subsystems)
{
    return subsystems.archiveHandles ? subsystems.archiveHandles->Find(kParticleArchive) : nullptr;
}

} // namespace

// Finds the models and their source afresh and keeps neither, so remaking the character models
// leaves no stale pointer here. An empty answer may mean that there is no source yet.
SharedPtr<SequenceDefinition> AppWorldEffects::CharacterAnimations::Definition(int32_t animationId)
{
    AppCharacterModels* models = m_subsystems.characterModels.get();
    AnimationSource* source = models != nullptr ? models->Animations() : nullptr;
    return source != nullptr ? source->Definition(animationId) : SharedPtr<SequenceDefinition>();
}

// Repeats the lookup of Definition, so a definition obtained earlier is handed to whichever source
// is current now.
SharedPtr<const FrameTimeline> AppWorldEffects::CharacterAnimations::Frames(const SequenceDefinition& definition,
                                                                           int32_t frameKey,
                                                                           const SharedPtr<Model>& frameModel)
{
    AppCharacterModels* models = m_subsystems.characterModels.get();
    AnimationSource* source = models != nullptr ? models->Animations() : nullptr;
    return source != nullptr ? source->Frames(definition, frameKey, frameModel) : SharedPtr<const FrameTimeline>();
}

std::unique_ptr<AppWorldEffects> AppWorldEffects::Create(Subsystems& subsystems, AppWorldEntityViews& views)
{
    const AppCharacterModels* models = subsystems.characterModels.get();
    if (models == nullptr)
        return nullptr;
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<AppWorldEffects>(new AppWorldEffects(subsystems, views, *models));
}

// Needs subsystems.overlayInstances to be set, since it is dereferenced untested. Members
// initialise in the order of their declaration: the source must precede the definitions, and the
// definitions the batches and the stage that refer to them. The address of the models is kept so
// that BuiltFor can be compared with the current ones.
AppWorldEffects::AppWorldEffects(Subsystems& subsystems, AppWorldEntityViews& views, const AppCharacterModels& models)
    : m_views(views)
    , m_builtFor(&models)
    , m_particleSource(ParticleTableSource(subsystems))
    , m_particleDefinitions(m_particleSource.get(), ParticleArchive(subsystems), ParticleArchiveSettings {})
    , m_particleBatches(m_particleDefinitions)
    , m_particleStage(m_particleDefinitions, ThreadPool::Instance(), ThreadPool::SingletonWorkerCount())
    , m_animations(subsystems)
    , m_overlays(*subsystems.overlayInstances)
{
    // The registry is looked up at every question: the application may make it again.
    m_registry.emplace([&subsystems] { return subsystems.definitions.get(); }, models.ModelRequests(), m_animations,
                       m_overlays, subsystems.completionTickets.get(), &m_particleBatches);
    // Made after m_registry is filled, because any service call from the two lists lands in it.
    m_spotEffects = std::make_unique<EffectController>(this);
    m_projectiles = std::make_unique<PathEffectList>(this);
}

AppWorldEffects::~AppWorldEffects()
{
    // Done in the body, while all members still stand and virtual calls still reach this class's
    // overrides.
    Clear();
}

void AppWorldEffects::Clear()
{
    m_projectiles->Clear();
    m_spotEffects->Clear();
}

void AppWorldEffects::OnAppModeChange(int32_t oldMode, int32_t newMode)
{
    m_projectiles->OnAppModeChange(oldMode, newMode);
    m_spotEffects->OnAppModeChange(oldMode, newMode);
}

SharedPtr<EffectDefinition> AppWorldEffects::GetEffectDefinition(int32_t effectId)
{
    return m_registry->GetEffectDefinition(effectId);
}

SharedPtr<Model> AppWorldEffects::RequestModel(const EffectDefinition& definition, ArchiveStatus& status)
{
    return m_registry->RequestModel(definition, status);
}

SharedPtr<Model> AppWorldEffects::CreateModelInstance(const Model& model)
{
    return m_registry->CreateModelInstance(model);
}

// The same adapter that the registry services were given, so both routes find the same animations.
AnimationSource& AppWorldEffects::Animations()
{
    return m_animations;
}

CompletionTicketRegistry* AppWorldEffects::Tickets()
{
    return m_registry->Tickets();
}

int32_t AppWorldEffects::FrameCounter() const
{
    return m_registry->FrameCounter();
}

uint64_t AppWorldEffects::NowMilliseconds() const
{
    return m_registry->NowMilliseconds();
}

void AppWorldEffects::UpdateAttachedEffects(Model& model, EffectParticleList& systems, const Matrix44& world,
                                            Animator* animator, bool finished)
{
    m_registry->UpdateAttachedEffects(model, systems, world, animator, finished);
}

void AppWorldEffects::AddOverlayInstance(const SharedPtr<Model>& model)
{
    m_registry->AddOverlayInstance(model);
}

uint32_t AppWorldEffects::ViewFlags(const RenderSubmission& submission) const
{
    // The main view's own flags; every other view counts as a secondary one, as for the other
    // entities the server adds.
    WorldViewInfo view;
    // Resolve fails when the submission has no draw target; its own flags are then the answer.
    if (!m_views.Resolve(submission, view))
        return submission.flags;
    // Drops the overlay bit that Resolve gives the main view. A submission without the forward
    // pass answers with the secondary bit even if its own flags lack it.
    return view.flags & (kViewFlagSecondary | kViewFlagShadow);
}

void AppWorldEffects::SubmitModel(Model& model, const Matrix44& world, RenderSubmission& submission)
{
    // The matrix must be on the model first, since Submit receives the model alone.
    RenderInstance::SetWorldMatrix(model, world);
    m_views.Submit(model, submission);
}

} // namespace hvn
