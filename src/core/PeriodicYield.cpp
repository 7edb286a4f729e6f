#include "core/PeriodicYield.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <atomic>
#include <ctime>
#include <mutex>

namespace hvn {

namespace {

static_assert(sizeof(timer_t) <= sizeof(void*), "the timer handle is kept in a pointer");

// Initial-exec so that the handler's access never allocates the thread's storage; atomic so that
// the thread reads a whole count even when its own handler interrupts the read.
[[gnu::tls_model("initial-exec")]] thread_local std::atomic<uint64_t> t_yields {0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler's count must be lock-free");

std::once_flag g_handlerOnce;
bool g_handlerInstalled = false;

void YieldHandler(int)
{
    const int saved = errno;
    (void)sched_yield();
    t_yields.fetch_add(1, std::memory_order_relaxed);
    errno = saved;
}

bool InstallHandler()
{
    std::call_once(g_handlerOnce, [] {
        struct sigaction action {};
        action.sa_handler = YieldHandler;
        // Interrupted reads and waits go on as if no signal had come.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        g_handlerInstalled = sigaction(SIGRTMIN + PeriodicYield::kSignalOffset, &action, nullptr) == 0;
    });
    return g_handlerInstalled;
}

timer_t TimerOf(void* stored)
{
    timer_t timer {};
    std::memcpy(&timer, &stored, sizeof(timer));
    return timer;
}

void SetTimer(void* stored, std::chrono::microseconds interval)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    itimerspec period {};
    period.it_interval.tv_sec = seconds.count();
    period.it_interval.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(interval - seconds).count();
    period.it_value = period.it_interval;
    (void)timer_settime(TimerOf(stored), 0, &period, nullptr);
}

} // namespace

PeriodicYield::~PeriodicYield()
{
    if (m_started)
        (void)timer_delete(TimerOf(m_timer));
}

bool PeriodicYield::Start(std::chrono::microseconds interval)
{
    if (m_started || interval.count() <= 0 || !InstallHandler())
        return false;
    sigevent event {};
    // To this thread alone: a process-wide timer signal would make whichever thread takes it yield.
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGRTMIN + kSignalOffset;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer {};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return false;
    std::memcpy(&m_timer, &timer, sizeof(timer));
    m_interval = interval;
    m_started = true;
    return true;
}

void PeriodicYield::Arm()
{
    if (!m_started || m_armed)
        return;
    SetTimer(m_timer, m_interval);
    m_armed = true;
}

void PeriodicYield::Disarm()
{
    if (!m_armed)
        return;
    SetTimer(m_timer, std::chrono::microseconds(0));
    m_armed = false;
}

uint64_t PeriodicYield::YieldsOnThisThread()
{
    return t_yields.load(std::memory_order_relaxed);
}

} // namespace hvn
