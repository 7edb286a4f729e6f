#include "core/FatalSignal.h"

#include "core/Allocator.h"
#include "core/FixedString.h"
#include "core/StackTrace.h"
#include "core/Thread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace hvn {
namespace {

// Always handled and reset in this order.
constexpr int kFatalSignals[] = {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGHUP, SIGSYS};

// The frames dropped from the capture: the capture routine, this handler, the signal-return
// trampoline and the interrupted function.
constexpr int32_t kHandlerSkip = 4;

// One action record shared by installation and reset; the previous actions are not kept.
struct sigaction g_action;

std::atomic<bool> g_installed{false};
std::atomic<CrashHook> g_crashHook{nullptr};

// The kernel id of the thread inside the handler, 0 when none. It stands in for a crash mutex:
// a mutex cannot be taken safely in a signal handler, and the owner's id lets a fault inside the
// handler itself go straight to the default action instead of waiting on itself for ever.
std::atomic<uint64_t> g_crashOwner{0};

thread_local CrashGuard* t_innermostGuard = nullptr;

// Working storage of the handler. Static, because the alternate stack holds only 64 KiB, and
// only the one thread that owns g_crashOwner touches it.
StackTraceRecord g_trace;
CrashReport g_report;
StackFrameInfo g_frames[kMaxStackFrames];
char g_text[kMaxStackFrames * 800 + 1024];

void ApplyAction()
{
    for (int signal : kFatalSignals)
        sigaction(signal, &g_action, nullptr);
}

void WriteAll(int descriptor, const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(descriptor, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

// The report hook's form "%s(%d): %s\n", built without allocating.
void WriteReportToStandardError(CrashReport& report)
{
    StackTextBuilder out(g_text, sizeof(g_text));
    out.Append(__FILE__);
    out.AppendChar('(');
    out.AppendDecimal(__LINE__);
    out.Append("): ");
    out.Append(report.Message());
    const StackTraceRecord& trace = report.Trace();
    if (trace.count > 0) {
        size_t count = static_cast<size_t>(trace.count);
        ResolveStackFrames(g_frames, count, trace, Demangle::No);
        out.AppendChar('\n');
        FormatStackBlock(out, g_frames, CutAtEntryFunction(g_frames, count));
    }
    out.AppendChar('\n');
    WriteAll(STDERR_FILENO, out.Text(), out.Length());
}

void EndWithDefaultAction(int signal)
{
    RestoreDefaultSignalHandlers();
    raise(signal);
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

void CrashReport::Fill(int signal, const StackTraceRecord& trace)
{
    StackTextBuilder message(message_, sizeof(message_));
    message.Append("Signal ");
    // sigdescr_np gives the same text as strsignal but reads a constant table, so it is safe here.
    const char* system = sigdescr_np(signal);
    message.Append(system ? system : "Unknown signal");
    message.Append(" (");
    message.Append(SignalDescription(signal));
    message.AppendChar(')');
    trace_ = trace;
}

const char* CrashReport::Text()
{
    if (trace_.count < 1)
        return message_;
    if (fullText_.IsEmpty()) {
        std::vector<StackFrameInfo> frames;
        ResolveStackTrace(frames, trace_);
        FixedString<8192> block;
        FormatStackBlock(block, frames);
        fullText_.AppendCString(message_);
        fullText_.PushBack('\n');
        fullText_.Append(block);
    }
    return fullText_.CStr();
}

void PushCrashGuard(CrashGuard& guard)
{
    guard.previous = t_innermostGuard;
    t_innermostGuard = &guard;
}

void PopCrashGuard(CrashGuard& guard)
{
    if (t_innermostGuard == &guard)
        t_innermostGuard = guard.previous;
}

void SetCrashHook(CrashHook hook)
{
    g_crashHook.store(hook, std::memory_order_release);
}

void InstallSignalHandlers()
{
    if (g_installed.exchange(true))
        return;
    // Every later initialiser allocates through the program allocator, so it comes first. Its
    // exit teardown is registered before ours and therefore runs after the signals are reset.
    InitProgramAllocator();
    RecordMainThread();
    // The first stack walk of a process may load and index the unwind tables; do it now rather
    // than inside the handler.
    uint64_t warmUp[4];
    (void)CaptureStackTrace(0, 4, warmUp);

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
    uint64_t self = GetThreadId();
    uint64_t owner = 0;
    if (!g_crashOwner.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
        if (owner == self) {
            // A fault while this thread writes its report: no second report.
            EndWithDefaultAction(signal);
            return;
        }
        // Another thread is reporting; it ends the process.
        for (;;)
            pause();
    }

    g_trace.count = CaptureStackTrace(kHandlerSkip, kMaxStackFrames, g_trace.slots);
    if (g_trace.count < 0)
        g_trace.count = 0;
    g_report.Fill(signal, g_trace);

    if (CrashGuard* guard = t_innermostGuard) {
        if (guard->callback && guard->callback(g_report, guard->user0, guard->user1)) {
            g_crashOwner.store(0, std::memory_order_release);
            siglongjmp(guard->jump, 1);
        }
    } else if (CrashHook hook = g_crashHook.load(std::memory_order_acquire)) {
        hook(g_report);
    } else {
        WriteReportToStandardError(g_report);
    }

    EndWithDefaultAction(signal);
    // Only reached when the default action did not end the process.
    g_crashOwner.store(0, std::memory_order_release);
}

} // namespace hvn

// The program's first initialiser entry: it runs before the static initialisers of every
// translation unit, so the handler is in place before any of them can fault.
extern "C" void kiln_fatal_signal_preinit()
{
    hvn::InstallSignalHandlers();
}

__attribute__((section(".preinit_array"), used)) static void (*const g_preinitEntry)() = kiln_fatal_signal_preinit;
