#pragma once

#include <cstdint>

namespace hvn {

// Where failed script runs are reported: the client error reporter once the application wires it,
// a log until then, a recording stand-in in tests.
class ScriptErrorReporter {
public:
    static constexpr uint32_t kFlagsMask = 5;

    virtual ~ScriptErrorReporter() = default;
    // A failed run: the report text ("S 300 200 100 714"), the native stack of the error (may be
    // empty) and the flags. Main thread.
    virtual void Report(const char* text, const uint64_t* frames, uint64_t frameCount, uint32_t flags) = 0;
    // A crash inside a run ("E ..."). Called inside the fatal-signal handler: it must allocate
    // nothing, take no lock and write only with async-signal-safe calls.
    virtual void ReportCrash(const char* text, const uint64_t* frames, uint64_t frameCount, uint32_t flags) = 0;
};

// Writes reports to the report hook, and crash reports to standard error with write(2).
class LoggingScriptErrorReporter final : public ScriptErrorReporter {
public:
    void Report(const char* text, const uint64_t* frames, uint64_t frameCount, uint32_t flags) override;
    void ReportCrash(const char* text, const uint64_t* frames, uint64_t frameCount, uint32_t flags) override;
};

} // namespace hvn
