// One client error report with a 100-frame trace: its key, packet, Base64 body and URL, beside
// zlib's crc32 plus the Base64 of the same packet bytes, which is the least any report costs.
// A third line runs the crash hook's path (the pending-report file) and counts the allocations
// it makes, which must stay 0. The last lines print kiln time / reference time.

#include "BenchRatio.h"

#include "console/ErrorReportBuilder.h"
#include "console/ErrorReportInfo.h"
#include "console/ErrorReportTransport.h"
#include "console/ErrorReporter.h"
#include "core/Allocator.h"
#include "core/Base64.h"
#include "core/String.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>
#include <zlib.h>

namespace {

const char kMessage[] = "Signal Segmentation fault (Invalid pointer access)";

// Builds a trace of kMaxStackFrames slots without walking a real stack, so its length and contents
// do not depend on the call depth at which the benchmark runs.
hvn::StackTraceRecord HundredFrames()
{
    hvn::StackTraceRecord trace;
    trace.count = hvn::kMaxStackFrames;
    // Addresses inside this program, so the loader has a module for each.
    auto base = reinterpret_cast<uint64_t>(&HundredFrames);
    // Slot i lies 16 * i bytes past the start of this function: slot 0 is base itself and slot 3
    // is base + 48.
    for (int32_t i = 0; i < trace.count; ++i)
        trace.slots[i] = base + uint64_t(i) * 16;
    return trace;
}

hvn::ErrorReportFields Fields()
{
    hvn::ErrorReportFields fields;
    // strcpy checks no bounds, so each destination field must have room for its literal and the
    // terminating null.
    std::strcpy(fields.baseUrl, "http://127.0.0.1:80");
    std::strcpy(fields.clientToken, "0123456789abcdef0123456789abcdef");
    std::strcpy(fields.systemName, "KILN-Linux");
    std::strcpy(fields.userName, "Some Player");
    // Only the length is set here. It matches the 40 bytes that NoInfo::WriteExtraData supplies on
    // the crash hook's path.
    fields.extraLength = 40;
    return fields;
}

// The trace and the fields are prepared before the loop, so an iteration times only the key, the
// rebasing, the packet, the body and the URL.
void Ours(benchmark::State& state)
{
    hvn::StackTraceRecord trace = HundredFrames();
    hvn::ErrorReportFields fields = Fields();
    for (auto _ : state) {
        // The key is taken from the raw trace, while the packet below carries the rebased one.
        uint32_t key = hvn::ReportKey(kMessage, &trace);
        hvn::RebasedTrace rebased;
        hvn::RebaseTrace(trace, rebased);
        hvn::PacketBuffer packet = hvn::BuildReportPacket(fields, kMessage, &rebased);
        hvn::String body = hvn::BuildReportBody(packet);
        // A constant second argument gives the URL the same input in every iteration.
        hvn::String url = hvn::BuildReportUrl(fields, 1700000000000ull);
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(body.CStr());
        benchmark::DoNotOptimize(url.CStr());
    }
}

// The packet is built once outside the loop, which leaves only the checksum and the encoding in
// the timing.
void Reference(benchmark::State& state)
{
    hvn::StackTraceRecord trace = HundredFrames();
    hvn::ErrorReportFields fields = Fields();
    hvn::RebasedTrace rebased;
    hvn::RebaseTrace(trace, rebased);
    hvn::PacketBuffer packet = hvn::BuildReportPacket(fields, kMessage, &rebased);
    for (auto _ : state) {
        uLong crc = crc32(0L, packet.Data(), static_cast<uInt>(packet.Length()));
        // Constructed anew each turn, so no buffer is carried over from the previous encode.
        hvn::String body;
        hvn::Base64Encode(body, packet.Data(), packet.Length(), hvn::Base64Codec::Instance().StandardAlphabet());
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(body.CStr());
    }
}

class NoInfo final : public hvn::ErrorReportInfo {
public:
    hvn::String BaseUrl() override { return hvn::String("http://127.0.0.1:80"); }
    hvn::String ClientToken() override { return hvn::String("token"); }
    hvn::String SystemName() override { return hvn::String("KILN-Linux"); }
    int32_t ClientId() override { return 0; }
    hvn::String UserName() override { return hvn::String(); }
    uint16_t ReportMode() override { return 0; }
    // assign replaces whatever the vector held with exactly 40 bytes.
    void WriteExtraData(std::vector<uint8_t>& out) override { out.assign(40, 1); }
};

class NoTransport final : public hvn::ErrorReportTransport {
public:
    void Post(const hvn::String&, const hvn::String&) override {}
};

void HookPath(benchmark::State& state)
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/kiln-report-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    NoInfo info;
    NoTransport transport;
    hvn::ErrorReporter reporter(info, transport, folder);
    hvn::StackTraceRecord trace = HundredFrames();
    (void)reporter.WritePendingReport(kMessage, &trace, hvn::kReportCrashFlags);
    // Read after one report has already been written, so what only the first call allocates is
    // left out.
    uint64_t before = hvn::SystemAllocator::AllocationCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(reporter.WritePendingReport(kMessage, &trace, hvn::kReportCrashFlags));
    // This is the sum over all iterations, not an average: one allocation per report over 1,000
    // iterations would show as 1000.
    state.counters["allocations"] = double(hvn::SystemAllocator::AllocationCount() - before);
    ::unlink(reporter.PendingPath());
    ::rmdir(folder);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("report_100_frames", Ours, Reference);
    // This path has no reference to be paired with, so it is registered by itself.
    benchmark::RegisterBenchmark("crash_hook_pending_file", HookPath)->Unit(benchmark::kMicrosecond);
    return hvn::bench::RunPairs(argc, argv);
}
