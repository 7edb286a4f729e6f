#pragma once

#include "console/ErrorReportInfo.h"

namespace hvn {

class KilnApp;
class SystemInfo;

// The application's answers for error reports: the web service from the client parameters,
// the client token, the machine's name and the client state of the extra data. Fields of the
// state whose subsystems do not exist yet (scene, local player, renderer, graphics settings)
// are given as absent.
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
