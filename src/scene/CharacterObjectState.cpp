/*
 * Connects a character's animation state to the host that owns its model, movement and expected
 * list. When an animation ends, the host hears of it first, and the resting place is recorded only
 * if movement has stopped. Both load calls run one shared path that brackets the host's model
 * request and fills the cache of the layer being loaded.
 */
#include "scene/CharacterObjectState.h"

#include "definitions/SequenceDefinition.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/MovementController.h"

#include <algorithm>

namespace hvn {

CharacterObjectState::CharacterObjectState(CharacterStateHost& host, AnimationSource& source,
                                           CompletionTicketRegistry* tickets, FrameComposer* composer)
    : SceneObjectState(source, tickets, composer)
    , m_host(host)
    , m_animations(source)
{
}

// The expected list is read after OnActionEnded, so changes the host makes there are seen. One
// matching id empties the whole list: with 4 and 7 expected, the end of 7 drops both.
void CharacterObjectState::OnAnimationEnded(int32_t animationId)
{
    m_host.OnActionEnded();
    std::vector<int32_t>& expected = m_host.ExpectedSequences();
    if (std::find(expected.begin(), expected.end(), animationId) != expected.end())
        expected.clear();
    if (!m_host.TimedMovementOver())
        return;
    MovementController* movement = m_host.StepController();
    const bool stopped = movement == nullptr || movement->IsEmpty()
                         || movement->Newest()->moveType == MoveType::Default;
    if (!stopped)
        return;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    m_host.CurrentPosition(x, y, z);
    m_host.SetRestingRecord({ 0, x, y, z });
    if (movement != nullptr)
        movement->ClearCatchUp();
}

bool CharacterObjectState::ContinueAction(int32_t animationId)
{
    return m_host.ContinueSequence(animationId);
}

bool CharacterObjectState::LoadBaseAnimation(AnimationLoadResult& result, int32_t animationId)
{
    return LoadModels(m_primary, result, animationId);
}

bool CharacterObjectState::LoadActionAnimation(AnimationLoadResult& result, int32_t animationId)
{
    return LoadModels(m_secondary, result, animationId);
}

// The definition is checked before the request begins, and FillFromRequest holds the early
// returns, so every begin reaches its end.
bool CharacterObjectState::LoadModels(ModelCache& cache, AnimationLoadResult& result, int32_t animationId)
{
    if (!m_animations.Definition(animationId))
        return false;
    m_host.BeginModelRequest();
    const bool answered = FillFromRequest(cache, result);
    m_host.EndModelRequest();
    return answered;
}

// A false return leaves cache and result untouched. An empty handle is a valid answer: the result
// then carries no model and frame key 0.
bool CharacterObjectState::FillFromRequest(ModelCache& cache, AnimationLoadResult& result)
{
    AssetHandle* handle = nullptr;
    if (m_host.FetchModel(handle) != ArchiveStatus::Ready || handle == nullptr)
        return false;
    if (handle->HoldsAnything()) {
        if (!handle->IsReady()) {
            if (handle->HoldsAnything())
                return false;
        }
    }
    if (!handle->HoldsAnything()) {
        // The character shows no model: neither do its animations.
        cache = ModelCache();
    } else if (handle->GetModel().Get() != cache.handle.GetModel().Get()) {
        cache.handle = *handle;
        (void)CreateModelInstance(cache.instance, *handle->GetModel(), ModelCopyMode::ShareGeometry);
    }
    result.model = cache.instance;
    result.frameModel = cache.handle.GetModel();
    result.frameKey = result.frameModel ? result.frameModel->serial : 0;
    return true;
}

} // namespace hvn
