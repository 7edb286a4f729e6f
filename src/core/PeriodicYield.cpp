/*
 * Makes a thread yield its processor at intervals, either from a timer signal's handler or from
 * checkpoints that a job calls itself. Start installs the shared handler and creates a timer aimed
 * at the calling thread; Arm and Disarm then set and clear its period. Both ways add to the same
 * per-thread count, and a spell's state is thread-local too.
 */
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

// The thread's started timer, for PeriodicYield::Pause.
thread_local PeriodicYield* t_timer = nullptr;

// The cooperative spell: the interval, and the steady clock's nanoseconds at which the next
// Checkpoint yields (0: no spell).
thread_local int64_t t_spellInterval = 0;
thread_local int64_t t_nextYield = 0;

int64_t SteadyNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::once_flag g_handlerOnce;
bool g_handlerInstalled = false;

void YieldHandler(int)
{
    // The signal can land between a failed call and the interrupted code's look at errno, so the
    // handler must leave errno unchanged.
    const int saved = errno;
    (void)sched_yield();
    t_yields.fetch_add(1, std::memory_order_relaxed);
    errno = saved;
}

bool InstallHandler()
{
    // A signal's action is shared by the whole process, so one installation serves every thread. A
    // failure is remembered too, and each later Start then answers false.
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
    // tv_nsec must stay below one second: 1500000 microseconds become 1 s and 500000000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    itimerspec period {};
    period.it_interval.tv_sec = seconds.count();
    period.it_interval.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(interval - seconds).count();
    // The first signal comes after one full interval. A zero it_value stops the timer, which is
    // how Disarm uses this function.
    period.it_value = period.it_interval;
    (void)timer_settime(TimerOf(stored), 0, &period, nullptr);
}

} // namespace

PeriodicYield::~PeriodicYield()
{
    // Keeps a later Pause from following a pointer to a destroyed object.
    if (t_timer == this)
        t_timer = nullptr;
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
    // SIGEV_THREAD_ID wants the kernel's thread id, not a pthread_t.
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer {};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return false;
    std::memcpy(&m_timer, &timer, sizeof(timer));
    m_interval = interval;
    m_started = true;
    t_timer = this;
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

PeriodicYield::Pause::Pause()
{
    // A nested Pause finds the timer already disarmed and records nothing, so only the outer one
    // re-arms it.
    if (t_timer != nullptr && t_timer->Armed()) {
        m_paused = t_timer;
        m_paused->Disarm();
    }
}

PeriodicYield::Pause::~Pause()
{
    // If the timer was destroyed or another started meanwhile, t_timer differs and m_paused is not
    // followed.
    if (m_paused != nullptr && t_timer == m_paused)
        m_paused->Arm();
}

void CooperativeYield::Begin(std::chrono::microseconds interval)
{
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
    // A non-positive interval also ends a spell already running.
    if (nanoseconds <= 0) {
        End();
        return;
    }
    t_spellInterval = nanoseconds;
    t_nextYield = SteadyNanoseconds() + nanoseconds;
}

void CooperativeYield::Checkpoint()
{
    if (t_spellInterval == 0)
        return;
    const int64_t now = SteadyNanoseconds();
    if (now < t_nextYield)
        return;
    (void)sched_yield();
    t_yields.fetch_add(1, std::memory_order_relaxed);
    // The clock is read afresh so that time spent off the processor does not count. With an
    // interval of 500, a yield lasting from 700 to 900 makes the next one due at 1400, not 1200.
    t_nextYield = SteadyNanoseconds() + t_spellInterval;
}

void CooperativeYield::End()
{
    t_spellInterval = 0;
    t_nextYield = 0;
}

bool CooperativeYield::Active()
{
    return t_spellInterval != 0;
}

} // namespace hvn
