#pragma once

// The once-per-process SQLite configuration shared by every thread that opens SQLite files.
// Any thread may call it; the first caller configures under a process-wide mutex.

namespace hvn {

class SqliteProcessSetup {
public:
    // Configures SQLite once (statistics off, no error log) and initialises it. A failure is not
    // retried by later callers: they get the same answer. Answers whether SQLite is usable.
    [[nodiscard]] static bool EnsureInitialised();
};

} // namespace hvn
