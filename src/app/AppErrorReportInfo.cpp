/*
 * Gathers the application's answers for an error report by asking the application's objects at the
 * moment of each call. Window, settings, renderer, scene and login details may each be absent, and
 * the answers then fall back to an empty string, 0 or the record's default, so a report can be
 * built at an early stage of start-up. WriteExtraData collects the client state in one record and
 * hands it to WriteErrorExtraData, which fills the output bytes.
 */
#include "app/AppErrorReportInfo.h"

#include "app/AppWindow.h"
#include "app/AppWorldHost.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "console/ErrorExtraData.h"
#include "console/SystemInfo.h"
#include "handlers/HandlerContext.h"
#include "login/LoginBlock.h"
#include "login/PlayerRecords.h"
#include "renderer/Renderer.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "settings/GraphicsSettings.h"
#include "net/WorldEndpointList.h"

namespace hvn {

AppErrorReportInfo::AppErrorReportInfo(KilnApp& app, const SystemInfo* systemInfo)
    : m_app(app)
    , m_systemInfo(systemInfo)
{
}

String AppErrorReportInfo::BaseUrl()
{
    // Once the endpoint list exists its current (game) endpoint decides, and without one there
    // is nowhere to send; before it, the client parameters do.
    if (const WorldEndpointList* endpoints = m_app.GetWorldEndpoints()) {
        const SharedPtr<WorldEndpoint>& current = endpoints->Game();
        return current ? current->BuildBaseUrl() : String();
    }
    const ClientParams& params = m_app.Params();
    const String& host = params.GetText(ClientParams::kServerAddress);
    if (host.IsEmpty())
        return String();
    // Outside the live environment the port is 7000 plus the parameter cut to 16 bits, so a value
    // of 5 gives 7005.
    unsigned port = m_app.IsLiveEnvironment()
        ? 80u
        : 7000u + static_cast<uint16_t>(params.GetInt(ClientParams::kRequiredNumber));
    return String::CreateFormatted("%s%s:%u", params.secure ? "https://" : "http://", host.CStr(), port);
}

String AppErrorReportInfo::ClientToken()
{
    // WriteExtraData reads the same parameter index for the extra data, so the two must change
    // together.
    return m_app.Params().GetText(29);
}

String AppErrorReportInfo::SystemName()
{
    return m_systemInfo ? m_systemInfo->osName : String();
}

int32_t AppErrorReportInfo::ClientId()
{
    // The client id the login bodies carry; 0 before the login details are made.
    const LoginDetails* details = m_app.SubsystemObjects().loginDetails.get();
    return details ? int32_t(details->clientId) : 0;
}

String AppErrorReportInfo::UserName()
{
    const Subsystems& s = m_app.SubsystemObjects();
    const LocalPlayerInfo* player = s.playerRecords ? s.playerRecords->player.get() : nullptr;
    if (!player)
        return String();
    // Stands in for the name lookup until the handler context has one: it answers null for every
    // id, so GetDisplayName can be called either way.
    const PlayerNameLookup noTable = [](int32_t) -> const String* { return nullptr; };
    return GetDisplayName(*player, s.handlerContext && s.handlerContext->playerNames ? s.handlerContext->playerNames
                                                                                      : noTable);
}

uint16_t AppErrorReportInfo::ReportMode()
{
    // Before the login details exist this passes client id 0, so the mode for 0 applies.
    return ReportModeForClient(ClientId());
}

void AppErrorReportInfo::WriteExtraData(std::vector<uint8_t>& out)
{
    ErrorExtraState state;
    // 2 stands for no window.
    const AppWindow* window = m_app.GetWindow();
    state.windowMode = uint8_t(window ? window->DisplayModeCode() : 2);
    if (GraphicsSettings* settings = m_app.GetGraphicsSettings()) {
        // The settings' levels are reduced to on or off: a value of 4 and a value of 1 both give
        // true.
        state.antialiasing = settings->AntialiasingMode().GetValue() != 0;
        state.reflections = settings->Reflections().GetValue() != 0;
        state.bloom = settings->Bloom().GetValue() != 0;
    }
    if (const Renderer* renderer = m_app.SubsystemObjects().renderer.get()) {
        state.viewWidth = uint16_t(renderer->Targets().Width());
        state.viewHeight = uint16_t(renderer->Targets().Height());
    }
    // The square window the current scene has built around its focus, and where the local
    // player's character stands.
    if (SceneManager* scenes = m_app.GetSceneManager()) {
        const SceneRef scene = scenes->GetCurrentScene();
        if (scene) {
            const int32_t* bounds = scene->windowBounds;
            // The middle two bounds change places: bounds of 10, 20, 50, 60 become an area of 10,
            // 50, 20, 60.
            state.sceneArea = ErrorExtraState::Area { bounds[0], bounds[2], bounds[1], bounds[3] };
        }
    }
    if (AppWorldHost* world = m_app.SubsystemObjects().worldHost.get()) {
        const WorldFocusCharacter character = world->FocusCharacter();
        if (character.present)
            state.position = ErrorExtraState::Position { character.level, double(character.worldPosition.x),
                                                         double(character.worldPosition.z) };
    }
    state.heapMiB = HeapMiB();
    state.appMode = static_cast<uint8_t>(static_cast<uint32_t>(m_app.Mode()) & 0xFF);
    // Sizes up to 65535 pass unchanged through the 16-bit mask; 0 is also the answer without
    // system information.
    state.memoryMiB = m_systemInfo ? static_cast<uint16_t>(m_systemInfo->memorySize & 0xFFFF) : 0;
    const String& token = m_app.Params().GetText(29);
    // The view points into token, which lives until the function ends and so outlasts the write
    // below.
    state.clientToken = std::string_view(token.CStr(), token.Length());
    WriteErrorExtraData(state, out);
}

} // namespace hvn
