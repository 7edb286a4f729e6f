/*
 * Wires the renderer, asset queue, archive store and definitions of a Subsystems into one
 * heap-held State, from which characters borrow their services and animation source. Create makes
 * the State and its pointers once; Animations adds sources later, when first asked or when the
 * registry's sequence manager has changed. Prepare hands both to a character, and BeginFrame
 * passes the frame on to the services. Subsystems is kept by reference and read again on later
 * calls, so it must outlive this object.
 */
#include "app/AppCharacterModels.h"

#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ModelArchive.h"
#include "core/FrameClock.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/SequenceDefinition.h"
#include "handlers/RegistryCharacterServices.h"
#include "models/requests/AnimationCaches.h"
#include "models/requests/DefinitionAnimationSource.h"
#include "models/requests/DefinitionModels.h"
#include "renderer/Renderer.h"
#include "scene/Character.h"

#include <optional>

namespace hvn {

namespace {

// The sequences (animation definitions) of the registry.
constexpr uint32_t kSequenceType = 12;

} // namespace

// The request context points into the state itself (the render context and the model files), so
// the state is made in place and never moves.
struct AppCharacterModels::State {
    State(ArchiveStore& store, ArchiveHandle& models) : files(store, models) {}

    // Members are destroyed in reverse order, so the sources go before the archives they were
    // built from, and the services before the context, render and files they reach. Keep this
    // order when adding members.
    ArchiveModelFiles files;
    ModelRenderContext render;
    ModelRequestContext context;
    std::optional<RegistryCharacterServices> services;
    std::unique_ptr<StoreAnimationArchives> archives;
    // The source of the current sequence manager last; earlier ones stay for their characters.
    std::vector<std::unique_ptr<DefinitionAnimationSource>> sources;
    // Tells which manager the last source was built for; it is only compared by address, never
    // read through.
    const SequenceDefinitionManager* sourceManager = nullptr;
};

std::unique_ptr<AppCharacterModels> AppCharacterModels::Create(Subsystems& subsystems)
{
    Renderer* renderer = subsystems.renderer.get();
    const ArchiveHandleTable* handles = subsystems.archiveHandles.get();
    ArchiveHandle* models = handles ? handles->Find(kModelArchive) : nullptr;
    if (renderer == nullptr || models == nullptr || !subsystems.definitions || !subsystems.assetQueue
        || !subsystems.archiveStore)
        return nullptr;
    auto state = std::make_unique<State>(*subsystems.archiveStore, *models);
    state->render.materials = &renderer->Materials();
    state->render.textures = subsystems.textureManager.get();
    state->context.renderer = &state->render;
    state->context.queue = subsystems.assetQueue.get();
    state->context.files = &state->files;
    // The registry is looked up at every question: the application may make it again.
    state->services.emplace([&subsystems] { return subsystems.definitions.get(); }, state->context, nullptr);
    state->services->SetOverlays(subsystems.overlayInstances.get());
    ArchiveHandle* bases = handles->Find(AnimationArchives::kBaseArchive);
    ArchiveHandle* frames = handles->Find(AnimationArchives::kFrameArchive);
    ArchiveHandle* skeletal = handles->Find(AnimationArchives::kSkeletalArchive);
    // All three archives are needed together. If one is missing, archives stays null and
    // Animations returns null, while the model services still work.
    if (bases != nullptr && frames != nullptr && skeletal != nullptr)
        state->archives = std::make_unique<StoreAnimationArchives>(*subsystems.archiveStore, *bases, *frames, *skeletal);
    // The constructor is private, so make_unique can't call it. Moving the unique_ptr leaves the
    // State at its address, which keeps the context's pointers valid.
    return std::unique_ptr<AppCharacterModels>(new AppCharacterModels(std::move(state), subsystems, renderer));
}

AppCharacterModels::AppCharacterModels(std::unique_ptr<State> state, Subsystems& subsystems, const Renderer* renderer)
    : m_state(std::move(state))
    , m_subsystems(subsystems)
    , m_renderer(renderer)
{
}

AppCharacterModels::~AppCharacterModels() = default;

const ModelRequestContext& AppCharacterModels::ModelRequests() const
{
    return m_state->context;
}

RegistryCharacterServices& AppCharacterModels::Services()
{
    return *m_state->services;
}

AnimationSource* AppCharacterModels::Animations()
{
    State& s = *m_state;
    ConfigDefinitions* registry = m_subsystems.definitions.get();
    if (!s.archives || registry == nullptr || !m_subsystems.assetQueue)
        return nullptr;
    // The cast gives null both for an absent manager and for one of another type.
    auto* sequences = dynamic_cast<SequenceDefinitionManager*>(registry->Manager(kSequenceType));
    if (sequences == nullptr)
        return nullptr;
    // Only the latest manager is matched: going from manager A to B and back to A leaves three
    // sources, and the first is not reused.
    if (sequences != s.sourceManager || s.sources.empty()) {
        s.sources.push_back(std::make_unique<DefinitionAnimationSource>(
            *sequences, AnimatedMeshContext::Of(*sequences, *m_subsystems.assetQueue, *s.archives)));
        s.sourceManager = sequences;
    }
    // Each source has its own allocation, so pointers handed out earlier survive growth of the
    // vector.
    return s.sources.back().get();
}

void AppCharacterModels::Prepare(Character& character, CompletionTicketRegistry* tickets)
{
    character.services = &*m_state->services;
    character.timing.clock = &FrameClock::Global();
    // Without a source the character still gets its services and clock, but EnableAnimation is not
    // called for it here.
    if (AnimationSource* source = Animations())
        character.EnableAnimation(*source, tickets, nullptr);
}

void AppCharacterModels::BeginFrame(int32_t frame, float seconds)
{
    m_state->services->BeginFrame(frame, seconds);
}

} // namespace hvn
