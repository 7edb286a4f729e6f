#pragma once
// Fatal-signal handling: one handler for SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGHUP and SIGSYS,
// installed from the program's first initialiser entry, run on each thread's alternate signal
// stack, that writes the crash report with the faulting thread's call stack and then lets the
// signal take its default effect.

namespace hvn {

// Installs the handler for the six signals and registers RestoreDefaultSignalHandlers with
// atexit. Runs once, before any static initialiser; calling it again does nothing.
void InstallSignalHandlers();

// Gives the six signals their default actions back.
void RestoreDefaultSignalHandlers();

// The installed handler.
void SignalHandler(int signal);

// The description the crash report gives a signal number ("Unknown" for others).
[[nodiscard]] const char* SignalDescription(int signal);

} // namespace hvn
