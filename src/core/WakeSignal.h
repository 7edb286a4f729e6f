#pragma once
// A wake-up for one waiting thread that the waking thread gives without taking any lock.
//
// A condition variable is safe only when the waker takes the waiter's mutex first; when the waiter
// holds that mutex through long steps of its own, every wake-up given by the frame thread waits for
// the step to end. Here the wake-up is a counter in the kernel, raised only while the waiter is
// about to sleep or sleeping: a change made before the waiter's last look is seen by that look,
// one made after it raises the counter, so none is lost, and giving one never waits for anybody.

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <mutex>

namespace hvn {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Wakes the waiter, or its next wait when it is not waiting. The caller changes what the
    // waiter tests before calling. Any thread; never blocks.
    void Notify();

    // Waiting thread, with `lock` held: returns when `ready` (tested with the lock held) answers
    // true or when the timeout has passed, and answers ready's last answer. The lock is released
    // while the thread sleeps and held again when it returns.
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                 const std::function<bool()>& ready);

private:
    // An event counter; -1 when the system had none to give, and the waiter then looks at `ready`
    // again every few milliseconds instead.
    int m_descriptor = -1;
    // Set while the waiter asks `ready` for the last time and sleeps: only then does a wake-up
    // need the system call, so a stream of wake-ups given while it works costs next to nothing.
    std::atomic<bool> m_sleeping{false};
    // Changed by both sides between their change and their look at the other's: the order of
    // these changes is what makes one side see the other's (a fence would do, but the thread
    // checker cannot follow fences).
    std::atomic<uint32_t> m_order{0};
};

} // namespace hvn
