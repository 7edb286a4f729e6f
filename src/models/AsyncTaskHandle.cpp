#include "models/AsyncTaskHandle.h"

#include "core/ReportHook.h"
#include "core/ThreadPool.h"
#include "models/Animator.h"

#include <atomic>
#include <exception>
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

// Finish for the callers that go on whatever the update did: the failure is reported once (the
// task's shared state is gone afterwards) and the answer is false.
bool FinishReporting(std::future<void>& task)
{
    try {
        Finish(task);
    } catch (const std::exception& error) {
        Report("animator update failed", __FILE__, __LINE__, "%s", error.what());
        return false;
    } catch (...) {
        Report("animator update failed", __FILE__, __LINE__, "%s", "not a standard exception");
        return false;
    }
    return true;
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

bool AsyncTaskHandle::Join(Animator& animator)
{
    return FinishReporting(animator.task);
}

void AsyncTaskHandle::Wait(Animator& animator)
{
    (void)FinishReporting(animator.task);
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
