/*
 * Passes file-move reports to the one published reporter and drops them while none is published.
 */
#include "storage/FileMoveReporter.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace hvn {

namespace {

std::atomic<FileMoveReporter*> g_fileMoveReporter {nullptr};
// Reports hold it shared for as long as they use the reporter; publishing holds it exclusively.
std::shared_mutex g_reportMutex;

} // namespace

FileMoveReporter* FileMoveReporter::Current()
{
    // Takes no lock, so the reporter may be withdrawn as soon as this returns.
    return g_fileMoveReporter.load(std::memory_order_acquire);
}

void FileMoveReporter::Publish(FileMoveReporter* reporter)
{
    // Waits for running reports, so calling this from inside a send function would make the thread
    // wait for itself.
    std::unique_lock lock(g_reportMutex);
    g_fileMoveReporter.store(reporter, std::memory_order_release);
}

void FileMoveReporter::ReportMoveStarted(const String& source, const String& target)
{
    std::shared_lock lock(g_reportMutex);
    if (FileMoveReporter* reporter = g_fileMoveReporter.load(std::memory_order_acquire))
        reporter->SendFileMoveStarted(source, target);
}

void FileMoveReporter::ReportMoveFinished(uint16_t status, const String& source, const String& target)
{
    std::shared_lock lock(g_reportMutex);
    // Looked up afresh: if publishing came in between, the finish reaches another reporter than
    // the start did, or none.
    if (FileMoveReporter* reporter = g_fileMoveReporter.load(std::memory_order_acquire))
        reporter->SendFileMoveFinished(status, source, target);
}

} // namespace hvn
