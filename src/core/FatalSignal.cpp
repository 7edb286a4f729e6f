#include "core/FatalSignal.h"

#include "core/Thread.h"

#include <cstdlib>
#include <cstring>

#include <signal.h>

namespace hvn {
namespace {

// Always handled and reset in this order.
constexpr int kFatalSignals[] = {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGHUP, SIGSYS};

// One action record shared by installation and reset; the previous actions are not kept.
struct sigaction g_action;

bool g_installed = false;

void ApplyAction()
{
    for (int signal : kFatalSignals)
        sigaction(signal, &g_action, nullptr);
}

} // namespace

const char* SignalDescription(int signal)
{
    switch (signal) {
    case SIGHUP: return "Hangup detected";
    case SIGILL: return "Illegal instruction";
    case SIGBUS: return "Bus error (bad memory access)";
    case SIGFPE: return "Floating point exception";
    case SIGSEGV: return "Invalid pointer access";
    case SIGSYS: return "Bad system call";
    default: return "Unknown";
    }
}

void InstallSignalHandlers()
{
    if (g_installed)
        return;
    g_installed = true;
    RecordMainThread();
    std::memset(&g_action, 0, sizeof(g_action));
    g_action.sa_handler = SignalHandler;
    sigemptyset(&g_action.sa_mask);
    g_action.sa_flags = SA_ONSTACK | SA_NODEFER;
    ApplyAction();
    // Registered before any other exit-time routine, so it runs after all of them.
    std::atexit(RestoreDefaultSignalHandlers);
}

void RestoreDefaultSignalHandlers()
{
    std::memset(&g_action, 0, sizeof(g_action));
    ApplyAction();
}

void SignalHandler(int signal)
{
    RestoreDefaultSignalHandlers();
    raise(signal);
}

} // namespace hvn

// The program's first initialiser entry: it runs before the static initialisers of every
// translation unit, so the handler is in place before any of them can fault.
extern "C" void kiln_fatal_signal_preinit()
{
    hvn::InstallSignalHandlers();
}

__attribute__((section(".preinit_array"), used)) static void (*const g_preinitEntry)() = kiln_fatal_signal_preinit;
