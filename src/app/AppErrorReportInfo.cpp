#include "app/AppErrorReportInfo.h"

#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "console/ErrorExtraData.h"
#include "console/SystemInfo.h"

namespace hvn {

AppErrorReportInfo::AppErrorReportInfo(KilnApp& app, const SystemInfo* systemInfo)
    : m_app(app)
    , m_systemInfo(systemInfo)
{
}

String AppErrorReportInfo::BaseUrl()
{
    // FIXME: the current world endpoint's address takes precedence once the endpoint list exists.
    const ClientParams& params = m_app.Params();
    const String& host = params.GetText(ClientParams::kServerAddress);
    if (host.IsEmpty())
        return String();
    unsigned port = m_app.IsLiveEnvironment()
        ? 80u
        : 7000u + static_cast<uint16_t>(params.GetInt(ClientParams::kRequiredNumber));
    return String::CreateFormatted("%s%s:%u", params.secure ? "https://" : "http://", host.CStr(), port);
}

String AppErrorReportInfo::ClientToken()
{
    return m_app.Params().GetText(29);
}

String AppErrorReportInfo::SystemName()
{
    return m_systemInfo ? m_systemInfo->osName : String();
}

int32_t AppErrorReportInfo::ClientId()
{
    // FIXME: the application's client id once the login gives it one; 0 until then.
    return 0;
}

String AppErrorReportInfo::UserName()
{
    // FIXME: the local player's display name once the local player record exists.
    return String();
}

uint16_t AppErrorReportInfo::ReportMode()
{
    return ReportModeForClient(ClientId());
}

void AppErrorReportInfo::WriteExtraData(std::vector<uint8_t>& out)
{
    ErrorExtraState state;
    // 2 stands for no window.
    const AppWindow* window = m_app.GetWindow();
    state.windowMode = uint8_t(window ? window->DisplayModeCode() : 2);
    state.heapMiB = HeapMiB();
    state.appMode = static_cast<uint8_t>(static_cast<uint32_t>(m_app.Mode()) & 0xFF);
    state.memoryMiB = m_systemInfo ? static_cast<uint16_t>(m_systemInfo->memorySize & 0xFFFF) : 0;
    const String& token = m_app.Params().GetText(29);
    state.clientToken = std::string_view(token.CStr(), token.Length());
    WriteErrorExtraData(state, out);
}

} // namespace hvn
