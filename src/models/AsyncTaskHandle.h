#pragma once

#include <cstdint>

namespace hvn {

class Animator;
class ThreadPool;
struct AnimationUpdateContext;
struct Matrix44;

// Starts and waits for an animator's per-frame update on the thread pool; the handle itself is
// the animator's `task`. At most one update of an animator runs at a time. Main thread only.
//
// A task the pool refuses (it is shutting down) counts as finished: it is never waited for and
// reports nothing. An exception that a real update ended with is raised again, once, by the next
// Start of that animator; Wait and Join raise nothing: they report it once (Report) instead.
class AsyncTaskHandle {
public:
    // Records frameId in the animator and clears its dirty flag, waits for the previous update
    // (raising its exception, and then submitting nothing), then submits Animator::Update with
    // the context and pass-through values to the pool (null: the process-wide "TPSingleton").
    // The context and the transform must outlive the update.
    static void Start(Animator& animator, int32_t frameId, const AnimationUpdateContext* context,
                      const Matrix44* passThrough, ThreadPool* pool = nullptr);
    // Waits for the last started update (a failure reported, not raised), then puts the
    // animator at rest: dirty, both channels inactive, not evaluated, not always animating,
    // render mode 2 and no layer mask.
    static void Wait(Animator& animator);
    // Waits for the last started update without touching the animator's state, so its results
    // can be read; a failure is reported, not raised. Answers false when that update failed.
    static bool Join(Animator& animator);
};

} // namespace hvn
