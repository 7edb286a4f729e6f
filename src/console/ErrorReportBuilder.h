#pragma once
// The bytes of one client error report: its de-duplication key, the URL with the build, client
// and user identification, and the body "data=" with the Base64 packet (message, call stack as
// module offsets, extra data, mode). Pure functions; any thread. The fatal-signal handler uses
// only ReportKey and RebaseTrace, which do not allocate.

#include "core/CallStackText.h"
#include "core/PacketBuffer.h"
#include "core/String.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hvn {

struct ErrorReportFields;

// Report flags.
inline constexpr uint32_t kReportWithStack = 1;
inline constexpr uint32_t kReportDeduplicate = 4;
// What crash reports and failure reports use: stack and de-duplication.
inline constexpr uint32_t kReportCrashFlags = 7;

// A call stack made relative to its modules, as the report carries it.
struct RebasedTrace {
    int32_t count = 0;
    // The entry function's offset inside its module.
    uint64_t entryOffset = 0;
    // Return addresses relative to their modules; absolute where the loader knows no module.
    uint64_t offsets[kMaxStackFrames] = {};
};

// CRC-32 of the message, then for each captured frame: rotate right by 8, XOR the low 32 bits
// of the absolute address. A null or empty trace leaves the message's CRC.
[[nodiscard]] uint32_t ReportKey(std::string_view message, const StackTraceRecord* trace);

// Rebases the trace's addresses with the dynamic loader. No allocation.
void RebaseTrace(const StackTraceRecord& trace, RebasedTrace& out);

// The report URL for the fields at the given time (milliseconds since the epoch).
[[nodiscard]] String BuildReportUrl(const ErrorReportFields& fields, uint64_t timeStampMs);

// The packet: message (Windows-1252, NUL), stack part (when trace is not null and has frames),
// extra length and data, mode. Exactly as long as its fields.
[[nodiscard]] PacketBuffer BuildReportPacket(const ErrorReportFields& fields, std::string_view message,
                                             const RebasedTrace* trace);

// "data=" followed by the packet in Base64 with '*' and '-' for the last two digits, which a
// form parser does not turn into spaces.
[[nodiscard]] String BuildReportBody(const PacketBuffer& packet);

} // namespace hvn
