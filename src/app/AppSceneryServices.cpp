/*
 * Assembles what scenery needs to load its models and read variables, and keeps the pieces in one
 * heap-allocated state. Create first checks the subsystems it cannot do without and returns null
 * if one is missing. It then fills the state in order of dependency, as later pieces are given
 * earlier ones. The subsystems are borrowed and must outlive the result.
 */
#include "app/AppSceneryServices.h"

#include "app/AppSceneryAnimations.h"
#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ModelArchive.h"
#include "models/requests/AnimationCaches.h"
#include "models/requests/DefinitionModels.h"
#include "renderer/Renderer.h"
#include "scene/zone/RegistrySceneryModels.h"
#include "vars/ClientVariableReader.h"
#include "vars/VarStore.h"

#include <optional>

namespace hvn {

// The request context points into the state itself (the render context and the model files), so
// the state is made in place and never moves.
struct AppSceneryServices::State {
    State(ArchiveStore& store, ArchiveHandle& archive) : files(store, archive) {}

    // Declaration order matters: members are destroyed in reverse, so the models go before the
    // animations, context and files they were built with.
    ArchiveModelFiles files;
    ModelRenderContext render;
    ModelRequestContext context;
    std::optional<StoreAnimationArchives> animationArchives;
    std::optional<AppSceneryAnimations> animations;
    std::optional<ClientVariableReader> variables;
    std::optional<RegistrySceneryModels> models;
};

std::unique_ptr<AppSceneryServices> AppSceneryServices::Create(const Subsystems& subsystems)
{
    Renderer* renderer = subsystems.renderer.get();
    ArchiveHandle* archive = subsystems.archiveHandles ? subsystems.archiveHandles->Find(kModelArchive) : nullptr;
    if (renderer == nullptr || archive == nullptr || !subsystems.definitions || !subsystems.assetQueue
        || !subsystems.archiveStore)
        return nullptr;
    auto state = std::make_unique<State>(*subsystems.archiveStore, *archive);
    state->render.materials = &renderer->Materials();
    // The texture manager is not among the subsystems required above, so this pointer may be null.
    state->render.textures = subsystems.textureManager.get();
    state->context.renderer = &state->render;
    state->context.queue = subsystems.assetQueue.get();
    state->context.files = &state->files;
    // Without the animation archives animated scenery is shown still.
    ArchiveHandle* bases = subsystems.archiveHandles->Find(AnimationArchives::kBaseArchive);
    // The handle table needs no new test, since the model archive was found through it.
    ArchiveHandle* frames = subsystems.archiveHandles->Find(AnimationArchives::kFrameArchive);
    ArchiveHandle* skeletal = subsystems.archiveHandles->Find(AnimationArchives::kSkeletalArchive);
    AnimationSource* animations = nullptr;
    // All three archives are needed together; if one is missing, `animations` stays null and is
    // passed on that way.
    if (bases != nullptr && frames != nullptr && skeletal != nullptr) {
        state->animationArchives.emplace(*subsystems.archiveStore, *bases, *frames, *skeletal);
        // emplace returns a reference to the value inside the optional, whose address holds
        // because the state stays where it was allocated.
        animations = &state->animations.emplace(*subsystems.definitions, *subsystems.assetQueue,
                                                *state->animationArchives);
    }
    state->models.emplace(*subsystems.definitions, state->context, animations);
    // The variable store is made after the scene manager: the reader finds it when it reads.
    state->variables.emplace(*subsystems.definitions, [&subsystems]() -> VarDomain* {
        return subsystems.varStore ? &subsystems.varStore->clientVars : nullptr;
    });
    return std::unique_ptr<AppSceneryServices>(new AppSceneryServices(std::move(state), renderer));
}

AppSceneryServices::AppSceneryServices(std::unique_ptr<State> state, const Renderer* renderer)
    : m_state(std::move(state))
    , m_renderer(renderer)
{
}

// Defaulted here, where State is a complete type that the unique_ptr can delete.
AppSceneryServices::~AppSceneryServices() = default;

SceneryModelSource& AppSceneryServices::Models()
{
    return *m_state->models;
}

VariableReader* AppSceneryServices::Variables()
{
    // Create fills this optional before handing over the state, so it is dereferenced untested.
    // The pointer lasts as long as this object.
    return &*m_state->variables;
}

} // namespace hvn
