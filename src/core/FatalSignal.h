#pragma once
// Fatal-signal handling: one handler for SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGHUP and SIGSYS,
// installed from the program's first initialiser entry and run on each thread's alternate signal
// stack, so a stack overflow still reaches it. It captures the faulting thread's call stack,
// hands a crash report to the innermost crash guard of the thread or to the crash hook, and then
// lets the signal take its default effect, which ends the process.
//
// The handler may interrupt any code, the allocator and code holding locks included, so it does
// only async-signal-safe work: it allocates nothing, takes no mutex and writes with write(2).
// Symbol names in its text are therefore not demangled. The one call outside the async-signal-safe
// list is the dynamic loader's address lookup (dladdr), whose lock is recursive and is held by
// other threads only briefly.

#include "core/CallStackText.h"
#include "core/String.h"

#include <csetjmp>
#include <cstdint>

namespace hvn {

// The report of one fatal signal. Filled by the handler without allocating.
class CrashReport {
public:
    CrashReport() = default;
    virtual ~CrashReport() = default;

    // Sets the message "Signal %s (%s)" (the system's text for the signal and our description)
    // and copies the trace. Async-signal-safe.
    void Fill(int signal, const StackTraceRecord& trace);

    // The message, followed by a newline and the resolved, demangled call-stack text when the
    // trace holds frames. Built on the first call and kept. Not for use inside a signal handler.
    virtual const char* Text();

    [[nodiscard]] const char* Message() const { return message_; }
    [[nodiscard]] const StackTraceRecord& Trace() const { return trace_; }

private:
    char message_[160] = {};
    String fullText_;
    StackTraceRecord trace_;
};

// A callback answering true makes the guarded code continue after its set-jump point.
using CrashGuardCallback = bool (*)(CrashReport& report, void* user0, void* user1);

// Pushed on a per-thread chain by code that must report, or survive, a fatal signal:
//   CrashGuard guard{...};
//   PushCrashGuard(guard);
//   if (sigsetjmp(guard.jump, 1) == 0) { ...guarded work... }
//   PopCrashGuard(guard);
// The callback runs inside the signal handler and must itself be async-signal-safe.
struct CrashGuard {
    CrashGuard* previous = nullptr;
    sigjmp_buf jump;
    CrashGuardCallback callback = nullptr;
    void* user0 = nullptr;
    void* user1 = nullptr;
};

void PushCrashGuard(CrashGuard& guard);
void PopCrashGuard(CrashGuard& guard);

// The application's crash hook, called by the handler for a thread without a guard. Null (the
// default) writes the report to standard error in the report hook's form "%s(%d): %s\n". The hook
// runs inside the signal handler and must itself be async-signal-safe.
using CrashHook = void (*)(CrashReport& report);
void SetCrashHook(CrashHook hook);

// Installs the handler for the six signals and registers RestoreDefaultSignalHandlers with
// atexit. Runs once from the program's first initialiser entry; later calls do nothing.
void InstallSignalHandlers();

// Gives the six signals their default actions back.
void RestoreDefaultSignalHandlers();

// The installed handler.
void SignalHandler(int signal);

// The description the crash report gives a signal number ("Unknown" for others).
[[nodiscard]] const char* SignalDescription(int signal);

} // namespace hvn
