/*
 * Answers scenery's animation lookups through a source built over the registry's sequence manager.
 * Definition and Frames both begin with Source, which builds that object on first need and again
 * whenever the manager has changed.
 */
#include "app/AppSceneryAnimations.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/SequenceDefinition.h"
#include "models/requests/AnimatedMeshRequests.h"
#include "models/requests/DefinitionAnimationSource.h"

namespace hvn {

AppSceneryAnimations::AppSceneryAnimations(const ConfigDefinitions& registry, AssetRequestQueue& queue,
                                           AnimationArchives& archives)
    : m_registry(registry)
    , m_queue(queue)
    , m_archives(archives)
{
}

// Defined here because the header only forward-declares DefinitionAnimationSource, and the
// unique_ptr needs the complete type to delete it.
AppSceneryAnimations::~AppSceneryAnimations() = default;

DefinitionAnimationSource* AppSceneryAnimations::Source()
{
    auto* sequences = dynamic_cast<SequenceDefinitionManager*>(m_registry.Manager(kSequenceType));
    if (sequences == nullptr)
        return nullptr;
    // The remembered manager is only compared by address, never dereferenced. On a change the old
    // source is released before its successor is built, so the two do not exist together.
    if (sequences != m_sequences || !m_source) {
        m_source.reset();
        m_source = std::make_unique<DefinitionAnimationSource>(
            *sequences, AnimatedMeshContext::Of(*sequences, m_queue, m_archives));
        m_sequences = sequences;
    }
    return m_source.get();
}

SharedPtr<SequenceDefinition> AppSceneryAnimations::Definition(int32_t animationId)
{
    DefinitionAnimationSource* source = Source();
    return source != nullptr ? source->Definition(animationId) : SharedPtr<SequenceDefinition>();
}

SharedPtr<const FrameTimeline> AppSceneryAnimations::Frames(const SequenceDefinition& definition, int32_t frameKey,
                                                            const SharedPtr<Model>& frameModel)
{
    DefinitionAnimationSource* source = Source();
    return source != nullptr ? source->Frames(definition, frameKey, frameModel) : SharedPtr<const FrameTimeline>();
}

} // namespace hvn
