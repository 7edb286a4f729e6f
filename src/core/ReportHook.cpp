/*
 * Routes reports to one process-wide current hook and builds report text with a call stack. The
 * chain is held by the hook owners: PushReportHook hands back the previous head, and PopReportHook
 * reinstates it. The head is atomic, so other threads can report while it changes.
 */
#include "core/ReportHook.h"

#include "core/CallStackText.h"
#include "core/FixedString.h"
#include "core/StackTrace.h"
#include "core/Thread.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace hvn {
namespace {

ReportHook g_defaultHook;
std::atomic<ReportHook*> g_head{&g_defaultHook};

} // namespace

void ReportHook::Report(const char* text, const char* file, int line, const char* format, va_list arguments)
{
    if (format) {
        // This consumes arguments; an override that formats them twice needs va_copy.
        std::vfprintf(stderr, format, arguments);
        std::fputc('\n', stderr);
    }
    if (text)
        std::fprintf(stderr, "%s(%d): %s\n", file, line, text);
    else
        std::fprintf(stderr, "%s(%d)\n", file, line);
}

ReportHook* CurrentReportHook()
{
    return g_head.load(std::memory_order_acquire);
}

ReportHook* PushReportHook(ReportHook* hook)
{
    return g_head.exchange(hook, std::memory_order_acq_rel);
}

void PopReportHook(ReportHook* previous)
{
    // The store is unconditional, so hooks have to be popped in the reverse order of pushing.
    g_head.store(previous ? previous : &g_defaultHook, std::memory_order_release);
}

void Report(const char* text, const char* file, int line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CurrentReportHook()->Dispatch(text, file, line, format, arguments);
    va_end(arguments);
}

String ThreadLabel()
{
    if (IsMainThread())
        return String("[MAIN]");
    const char* name = GetThreadName();
    if (name[0])
        return String::CreateFormatted("[%s]", name);
    // A thread with an empty name shows its id in hex, padded to four digits: 255 gives [00FF].
    return String::CreateFormatted("[%04llX]", static_cast<unsigned long long>(GetThreadId()));
}

String ComposeReportText(const char* text, const char* format, va_list arguments, int skip)
{
    StackTraceRecord trace;
    trace.count = CaptureStackTrace(skip + 1, kMaxStackFrames, trace.slots);
    // A negative count is treated as an empty trace, so the message is still composed.
    if (trace.count < 0)
        trace.count = 0;
    std::vector<StackFrameInfo> frames;
    ResolveStackTrace(frames, trace);

    String message;
    if (format)
        message.AppendFormatV(format, arguments);
    else
        message.AppendCString("Assertion failed!\n");

    FixedString<8192> composed;
    // The message goes in as an argument, so percent signs in it are not read as format codes.
    if (text)
        composed.AppendFormat("%s - %s\n", text, message.CStr());
    else
        composed.AppendFormat("%s\n", message.CStr());
    FixedString<8192> block;
    FormatStackBlock(block, frames);
    composed.Append(block);
    return String(composed);
}

} // namespace hvn
