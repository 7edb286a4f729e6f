/*
 * Sends failed client runs to the report hook and crashes straight to standard error, leaving the
 * frame addresses out of both.
 */
#include "script/ScriptErrorReporter.h"

#include "core/ReportHook.h"

#include <cstring>
#include <unistd.h>

namespace hvn {

void LoggingScriptErrorReporter::Report(const char* text, const uint64_t*, uint64_t frameCount, uint32_t flags)
{
    hvn::Report(text, __FILE__, __LINE__, "client script failed (%llu frames, flags %u)",
                static_cast<unsigned long long>(frameCount), flags);
}

void LoggingScriptErrorReporter::ReportCrash(const char* text, const uint64_t*, uint64_t, uint32_t)
{
    // A constexpr static needs no set-up at run time; the length passed below leaves out its
    // terminator.
    static constexpr char kLead[] = "client script crashed: ";
    ssize_t ignored = write(STDERR_FILENO, kLead, sizeof(kLead) - 1);
    ignored = write(STDERR_FILENO, text, strlen(text));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
}

} // namespace hvn
