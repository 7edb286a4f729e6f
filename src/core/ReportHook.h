#pragma once
// The process-wide chain of report hooks. Reports (failed checks, error texts) go to the newest
// hook; the default hook at the bottom of the chain writes them to standard error.

#include "core/String.h"

#include <cstdarg>

namespace hvn {

// Hooks are pushed and popped by their owners on the main thread; any thread may report.
class ReportHook {
public:
    virtual ~ReportHook() = default;

    // Handles one report: an optional text, the reporting source position and an optional
    // printf-style message. The default writes the message (when there is a format) and a newline,
    // then "%s(%d): %s\n" (file, line, text), or "%s(%d)\n" without a text, to standard error.
    virtual void Report(const char* text, const char* file, int line, const char* format, va_list arguments);

    // The entry the chain calls; it hands the report to Report.
    virtual void Dispatch(const char* text, const char* file, int line, const char* format, va_list arguments)
    {
        Report(text, file, line, format, arguments);
    }
};

// The newest hook; the default hook when none was pushed.
[[nodiscard]] ReportHook* CurrentReportHook();

// Makes hook the newest and answers the previous head, which the owner restores with
// PopReportHook when it goes away.
[[nodiscard]] ReportHook* PushReportHook(ReportHook* hook);
void PopReportHook(ReportHook* previous);

// Hands a report to the newest hook.
void Report(const char* text, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// "[MAIN]" on the main thread, "[name]" on a named thread, else "[%04X]" with the kernel id.
[[nodiscard]] String ThreadLabel();

// The text an application hook composes: "%s - %s\n" (text, message) or "%s\n" (message) without
// a text, where the message is the formatted format ("Assertion failed!\n" without one), followed
// by the call-stack block of the calling thread. skip drops the innermost frames of the caller's
// own reporting functions.
[[nodiscard]] String ComposeReportText(const char* text, const char* format, va_list arguments, int skip);

} // namespace hvn
