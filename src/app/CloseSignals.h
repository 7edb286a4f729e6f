#pragma once
// SIGINT and SIGTERM ask the client to close the way closing its window does (through the
// launcher's confirmation when one is attached); a second one while that close is under way
// ends the process at once, with the signal's default action.

namespace hvn {

// Installs the handlers. Main thread, before SDL starts (SDL then leaves them alone).
void InstallCloseSignals();

// Main thread: the number of the signal that asked for a close since the last call, or 0.
[[nodiscard]] int TakeCloseSignal();

} // namespace hvn
