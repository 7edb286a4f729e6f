#include "storage/FileMoveReporter.h"

#include <atomic>

namespace hvn {

namespace {

std::atomic<FileMoveReporter*> g_fileMoveReporter {nullptr};

} // namespace

FileMoveReporter* FileMoveReporter::Current()
{
    return g_fileMoveReporter.load(std::memory_order_acquire);
}

void FileMoveReporter::Publish(FileMoveReporter* reporter)
{
    g_fileMoveReporter.store(reporter, std::memory_order_release);
}

} // namespace hvn
