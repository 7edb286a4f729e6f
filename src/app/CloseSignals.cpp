#include "app/CloseSignals.h"

#include <atomic>
#include <csignal>

namespace hvn {

namespace {

// Written by the handler, which may run on any thread; only lock-free atomics are safe there.
std::atomic<int> g_closeSignals { 0 };
std::atomic<int> g_lastSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

// Main thread only: how many of the signals TakeCloseSignal has answered.
int g_takenSignals = 0;

void OnCloseSignal(int signal)
{
    g_lastSignal.store(signal, std::memory_order_relaxed);
    if (g_closeSignals.fetch_add(1, std::memory_order_release) >= 1) {
        // The second request: end now. The signal is blocked while this handler runs, so the
        // raised one is delivered with its default action as soon as the handler returns.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

} // namespace

void InstallCloseSignals()
{
    struct sigaction action {};
    action.sa_handler = &OnCloseSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls (a FIFO read, a socket wait) carry on as before.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int TakeCloseSignal()
{
    int count = g_closeSignals.load(std::memory_order_acquire);
    if (count == g_takenSignals)
        return 0;
    g_takenSignals = count;
    return g_lastSignal.load(std::memory_order_relaxed);
}

} // namespace hvn
