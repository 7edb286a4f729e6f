#pragma once

#include "console/ErrorReportInfo.h"

namespace hvn {

class KilnApp;
class SystemInfo;

// The application's answers for error reports: the web service of the current world endpoint
// (of the client parameters before the endpoint list exists), the client token and id, the
// machine's name, the local player's name and the client state of the extra data. The scene's
// area and the player's position are given as absent.
//
// Main thread only.
class AppErrorReportInfo final : public ErrorReportInfo {
public:
    AppErrorReportInfo(KilnApp& app, const SystemInfo* systemInfo);

    String BaseUrl() override;
    String ClientToken() override;
    String SystemName() override;
    int32_t ClientId() override;
    String UserName() override;
    uint16_t ReportMode() override;
    void WriteExtraData(std::vector<uint8_t>& out) override;

private:
    KilnApp& m_app;
    const SystemInfo* m_systemInfo;
};

} // namespace hvn
