/*
 * Turns the players of an object's animation layers into requests on one animator, whose update
 * may still be running as a task. Compose and Unbind join that task before they touch the animator
 * or the model's tie to it, and the destructor joins it before the handle goes. Bind only hands
 * the animator to a model and does not wait.
 */
#include "scene/AnimatorFrameComposer.h"

#include "models/AnimatedMesh.h"
#include "models/AsyncTaskHandle.h"
#include "models/Model.h"
#include "models/ModelBufferSlots.h"

namespace hvn {

AnimatorFrameComposer::AnimatorFrameComposer() : m_animator(MakeAnimator()) {}

AnimatorFrameComposer::~AnimatorFrameComposer()
{
    Wait();
}

void AnimatorFrameComposer::Wait()
{
    if (m_animator && m_animator->task.valid())
        (void)AsyncTaskHandle::Join(*m_animator);
}

void AnimatorFrameComposer::Compose(const AnimatedModel& player, int32_t layerIndex, bool flag)
{
    if (!m_animator)
        return;
    Wait();
    Animator& animator = *m_animator;
    const uint32_t channel = layerIndex == 0 ? 0 : 1;
    if (channel == 0) {
        // The overlay keeps its request, so that its fade-out starts from where it stood.
        animator.SetActive(1, false);
    } else if (flag) {
        // Unlike the overlay above, the base also loses its request, so the action has nothing
        // beneath it to blend with.
        animator.Request(0, AnimationRequest {});
        animator.SetActive(0, false);
    }
    AnimationRequest request;
    // On failure the channel keeps its old request and is only switched off.
    const bool playable = ModelBufferSlots::RequestOf(player, request);
    if (playable)
        animator.Request(channel, request);
    animator.SetActive(channel, playable);
}

void AnimatorFrameComposer::Bind(Model& model)
{
    if (m_animator)
        model.BindAsyncTask(m_animator.Get());
}

void AnimatorFrameComposer::Unbind(Model& model)
{
    Wait();
    model.DetachAnimator();
}

} // namespace hvn
