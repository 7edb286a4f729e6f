#pragma once

#include <cstdint>

namespace hvn {

// What the archive connection's last status means for the application.
enum class ArchiveFailure : uint8_t {
    None,
    OutOfDate,
    SessionExpired,
    ServerFull,
    ConnectionFailed,
};

// `attempts` is the attempt number and `code` the failure code of the worker's last status
// report. The out-of-date and session-expired codes count from the first attempt; the others only
// once at least four attempts have failed, so that a short outage goes unnoticed.
[[nodiscard]] ArchiveFailure ClassifyArchiveFailure(int32_t attempts, int32_t code);
// The error page opened when no loading screen shows the failure.
[[nodiscard]] const char* ArchiveFailurePage(ArchiveFailure failure);
// The loading screen's error code for the failure.
[[nodiscard]] int32_t ArchiveFailureLoadingError(ArchiveFailure failure);
// The start-up screen's line for the failure (empty for None).
[[nodiscard]] const char* ArchiveFailureMessage(ArchiveFailure failure);

} // namespace hvn
