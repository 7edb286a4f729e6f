#include "core/WakeSignal.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hvn {

namespace {

// Without an event counter a wait looks again this often: a wake-up is then late by at most this.
constexpr std::chrono::milliseconds kFallbackSlice{2};

} // namespace

WakeSignal::WakeSignal()
    : m_descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

WakeSignal::~WakeSignal()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

void WakeSignal::Notify()
{
    if (m_descriptor < 0)
        return;
    // Pairs with the same step in WaitFor: the two steps change one counter, so one of them
    // comes first and the later one sees all that came before the earlier. Either the waiter's
    // last look at `ready` sees what the caller changed, or this sees the waiter about to sleep
    // and wakes it.
    m_order.fetch_add(1, std::memory_order_acq_rel);
    if (!m_sleeping.load(std::memory_order_relaxed))
        return;
    uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) is as good as a write.
    (void)!write(m_descriptor, &one, sizeof one);
}

bool WakeSignal::WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                         const std::function<bool()>& ready)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        m_sleeping.store(true, std::memory_order_relaxed);
        m_order.fetch_add(1, std::memory_order_acq_rel);
        if (ready()) {
            m_sleeping.store(false, std::memory_order_relaxed);
            return true;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            m_sleeping.store(false, std::memory_order_relaxed);
            return false;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        lock.unlock();
        if (m_descriptor >= 0) {
            // A wake-up given after `ready` was asked has raised the counter, so the poll returns
            // at once; the counter is emptied before `ready` is asked again.
            pollfd fd{ m_descriptor, POLLIN, 0 };
            if (poll(&fd, 1, int(std::min<int64_t>(left.count(), INT32_MAX))) > 0) {
                uint64_t count = 0;
                (void)!read(m_descriptor, &count, sizeof count);
            }
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, kFallbackSlice));
        }
        lock.lock();
    }
}

} // namespace hvn
