#pragma once

// The process-wide objects that outlive the application object: the routines that release them
// once the entry function has returned (or the process exits on another path, such as a start
// that failed before the application could shut them down). The routines run in the reverse of
// the table's order, each once; a routine whose object does not exist, or was already released
// by the application's own shutdown, does nothing.
//
// The table is the one place to add a process-wide singleton that must be released at exit.
// Routines free memory and stop threads; none makes a GL call, since the device and its
// contexts may be gone by then.

#include <cstddef>
#include <span>

namespace hvn {

struct ExitRoutine {
    const char* name;
    void (*run)();
};

// The routines in registration order; they run last to first.
[[nodiscard]] std::span<const ExitRoutine> ExitRoutineTable();

// Registers the routines to run at process exit; later calls do nothing. Main thread, before
// any of the objects exist.
void InstallExitRoutines();

// Runs the routines last to first; a second call does nothing. Then calls the hook, if one is
// set. Called at process exit; tests may call it directly.
void RunExitRoutines();

// Called once after the last routine has run (null: none), with the routines' count.
void SetAfterExitRoutinesHook(void (*hook)(size_t routinesRun));

} // namespace hvn
