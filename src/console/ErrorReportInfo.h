#pragma once

#include "core/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// What the application tells an error report about itself. Implemented by the application;
// the reporter reads it only on the main thread, through ErrorReportFields::Capture.
//
// Main thread only.
class ErrorReportInfo {
public:
    virtual ~ErrorReportInfo() = default;

    // The web service's base URL, "scheme://host:port"; empty when there is nowhere to send.
    [[nodiscard]] virtual String BaseUrl() = 0;
    [[nodiscard]] virtual String ClientToken() = 0;
    [[nodiscard]] virtual String SystemName() = 0;
    [[nodiscard]] virtual int32_t ClientId() = 0;
    // The local player's display name; empty without a local player.
    [[nodiscard]] virtual String UserName() = 0;
    // 2 for client id 7, 3 for client id 8, else 0.
    [[nodiscard]] virtual uint16_t ReportMode() = 0;
    // Replaces out with the extra-data block (client state at the time of the report).
    virtual void WriteExtraData(std::vector<uint8_t>& out) = 0;
};

// The report mode of a client id.
[[nodiscard]] uint16_t ReportModeForClient(int32_t clientId);

// The fields of an ErrorReportInfo copied into fixed storage, so that the fatal-signal handler
// can read them without allocating or calling into the application. Longer texts are cut.
struct ErrorReportFields {
    static constexpr size_t kExtraCapacity = 256;

    char baseUrl[256] = {};
    char clientToken[256] = {};
    char systemName[64] = {};
    char userName[128] = {};
    int32_t clientId = 0;
    uint16_t mode = 0;
    uint16_t extraLength = 0;
    uint8_t extra[kExtraCapacity] = {};

    // Main thread only.
    void Capture(ErrorReportInfo& info);
};

} // namespace hvn
