#pragma once

#include "console/ErrorReportBuilder.h"
#include "console/ErrorReportInfo.h"
#include "core/CallStackText.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace hvn {

class ErrorReportTransport;

// Sends client error reports to the web service, each report with flag 4 at most once per run.
//
// A fatal signal cannot send: the handler may interrupt the allocator or a lock holder, and a
// silent service would hold the crash open. The handler therefore writes the report's inputs to
// a pending file (WritePendingReport), and the next start posts it (PostPendingReports) with the
// same builder, so the service receives the same bytes as from a direct report.
//
// Report: any thread. RefreshSnapshot, PostPendingReports: main thread. WritePendingReport: any
// thread, also inside a signal handler.
class ErrorReporter {
public:
    // pendingFolder holds the pending files of crashed runs; empty means crashes write none.
    ErrorReporter(ErrorReportInfo& info, ErrorReportTransport& transport, const std::string& pendingFolder);
    ErrorReporter(const ErrorReporter&) = delete;
    ErrorReporter& operator=(const ErrorReporter&) = delete;

    // Builds and hands one report to the transport. Flag 1 includes the trace (when it has
    // frames); flag 4 drops a report whose key went out before. A report made while the base
    // URL is empty is not sent and its key is not kept, so a later one with the same key goes.
    void Report(const char* message, const StackTraceRecord* trace, uint32_t flags);

    // Copies the application's fields into the storage the signal handler reads. Each tick.
    void RefreshSnapshot();

    // Writes the report to this process's pending file (mode 0600) with open and write: no
    // allocation, no lock. False when there is no folder or the write failed.
    bool WritePendingReport(const char* message, const StackTraceRecord* trace, uint32_t flags);

    // Posts the pending files of earlier runs and removes them. A short, damaged or foreign file
    // is removed unsent; a sound one is kept while the base URL is empty. Answers the number posted.
    size_t PostPendingReports();

    // The pending file this process writes (empty without a folder).
    [[nodiscard]] const char* PendingPath() const { return m_pendingPath; }

private:
    [[nodiscard]] const ErrorReportFields& Published() const;
    void Send(const ErrorReportFields& fields, std::string_view message, const RebasedTrace* trace,
              uint64_t timeStampMs);

    ErrorReportInfo& m_info;
    ErrorReportTransport& m_transport;
    std::string m_pendingFolder;
    char m_pendingPath[512] = {};

    // Two copies of the fields: the main thread fills the one not published, then publishes it,
    // so a reader never sees one half-written.
    ErrorReportFields m_snapshots[2];
    std::atomic<int32_t> m_published{0};

    std::mutex m_sentMutex;
    std::set<uint32_t> m_sentKeys;
};

// The pending-report record: the inputs of one report as the handler saw them.
struct PendingErrorReport {
    ErrorReportFields fields;
    uint64_t timeStampMs = 0;
    uint32_t flags = 0;
    char message[4096] = {};
    RebasedTrace trace;

    // Writes the record into out; answers its length, 0 when it does not fit. No allocation.
    [[nodiscard]] size_t Encode(uint8_t* out, size_t capacity) const;
    // Reads a whole record; false for a short, damaged or foreign one.
    [[nodiscard]] bool Decode(const uint8_t* bytes, size_t n);
};

} // namespace hvn
