#include "models/AsyncTaskHandle.h"

#include "core/ThreadPool.h"
#include "models/Animator.h"

#include <atomic>
#include <future>
#include <system_error>

namespace hvn {

namespace {

// Waits for the task and lets it go; raises what the task ended with, except the broken promise
// of a task that the pool never queued.
void Finish(std::future<void>& task)
{
    if (!task.valid())
        return;
    std::future<void> done = std::move(task);
    try {
        done.get();
    } catch (const std::future_error& error) {
        if (error.code() != std::make_error_code(std::future_errc::broken_promise))
            throw;
    }
}

} // namespace

void AsyncTaskHandle::Start(Animator& animator, int32_t frameId, const AnimationUpdateContext* context,
                            const Matrix44* passThrough, ThreadPool* pool)
{
    animator.lastFrameId = frameId;
    animator.dirty = false;
    Finish(animator.task);
    ThreadPool& target = pool != nullptr ? *pool : ThreadPool::Instance();
    Animator* subject = &animator;
    animator.task = target.Submit([subject, context, passThrough] { subject->Update(context, passThrough); });
}

void AsyncTaskHandle::Wait(Animator& animator)
{
    Finish(animator.task);
    animator.dirty = true;
    animator.SetActive(0, false);
    animator.SetActive(1, false);
    animator.stateFlags = uint8_t(animator.stateFlags & ~(Animator::kBaseActive | Animator::kOverlayActive));
    (void)animator.evaluated.exchange(false, std::memory_order_seq_cst);
    animator.alwaysAnimate = false;
    animator.renderMode = 2;
    animator.SetLayerMask(nullptr);
    animator.layerMask = nullptr;
}

} // namespace hvn
