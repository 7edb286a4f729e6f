#pragma once

// The record that script operations answer when an id they look up is absent: 1000 in its
// second word, an empty text, and an optional payload with the routine that releases it. One
// process-wide record, built before the entry point; its payload is released at exit by the
// exit routine "AtExitRunCleanup" (app/ExitRoutines.h).
//
// Main thread only.

#include "core/String.h"

#include <cstdint>

namespace hvn {

struct ScriptLookupRecord {
    static constexpr int32_t kAbsentValue = 1000;

    int32_t key = 0;
    int32_t value = kAbsentValue;
    String text;
    void* payload = nullptr;
    void (*cleanup)(void* payload) = nullptr;

    // Hands the payload to its routine when both are set, and forgets both: a second call does
    // nothing.
    void RunCleanup();
};

// The process-wide record.
[[nodiscard]] ScriptLookupRecord& DefaultScriptLookupRecord();

} // namespace hvn
