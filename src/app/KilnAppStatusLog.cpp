// The test-only status log of a run and the unattended press of the lobby's play button.
#include "app/KilnApp.h"

#include "core/Clock.h"
#include "handlers/HandlerContext.h"
#include "login/LauncherConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"

#include <cstdio>

namespace hvn {

void KilnApp::OpenStatusLog()
{
    if (m_testSettings.statusLogPath.empty())
        return;
    m_statusLog = StatusLog::Open(m_testSettings.statusLogPath);
    if (!m_statusLog) {
        std::fprintf(stderr, "kiln: cannot open the status log %s\n", m_testSettings.statusLogPath.c_str());
        return;
    }
    m_statusLog->Mode(m_mode);
    AddModeListener(m_statusLog.get());
}

void KilnApp::ShowLoadProgress(float percent)
{
    if (percent > m_highestLoadProgress)
        m_highestLoadProgress = percent;
    if (LauncherConnection* launcher = Launcher(); launcher != nullptr && !m_closeRequested)
        launcher->SetLoadProgress(m_highestLoadProgress);
    if (m_subsystems.loadingScreen)
        m_subsystems.loadingScreen->progress = m_highestLoadProgress;
    if (m_statusLog)
        m_statusLog->Progress(m_highestLoadProgress);
}

void KilnApp::ObserveStatus()
{
    if (!m_statusLog)
        return;
    if (const LoadingScreen* screen = m_subsystems.loadingScreen.get()) {
        m_statusLog->Text(screen->Message().CStr());
        m_statusLog->Progress(screen->progress);
        if (screen->errorCode != m_loadingErrorSaid) {
            m_loadingErrorSaid = screen->errorCode;
            if (screen->errorCode != LoadingScreen::kNoError) {
                const String text = String::CreateFormatted("loading screen error %d: %s", int(screen->errorCode),
                                                            screen->Message().CStr());
                m_statusLog->Error(text.CStr());
            }
        }
    }
    m_statusLog->Text(m_statusBox.MessageText().CStr());
    // The tick feeds the loading hold the map-square update's percentage: 100 once every square of
    // the window around the player is built, whether its files came over the network or from the cache.
    if (const HandlerContext* context = m_subsystems.handlerContext.get();
        context != nullptr && m_mode == AppMode::Game && context->world.loadingHold.lastValue >= 100)
        m_statusLog->WorldSquaresReady();
}

void KilnApp::StepTestPlay()
{
    if (!m_testSettings.playFromLobby || m_testPlayPressed || m_mode != AppMode::Lobby)
        return;
    WorldEndpointList* worlds = m_subsystems.worldEndpoints.get();
    ServerConnectionManager* connections = m_subsystems.connections.get();
    if (worlds == nullptr || connections == nullptr)
        return;
    // The lobby asks for the world list once, as its world selection does when it opens.
    if (!m_testWorldListAsked) {
        m_testWorldListAsked = true;
        worlds->RequestWorldList(*connections, MonotonicMilliseconds());
        std::fprintf(stderr, "kiln: test: asked for the world list\n");
        return;
    }
    if (worlds->ListReceivedTime() == 0)
        return;
    // The play button leaves the lobby for the game login of the chosen world.
    m_testPlayPressed = true;
    std::fprintf(stderr, "kiln: test: the world list arrived; pressing play\n");
    SetMode(AppMode::GameLogin);
}

} // namespace hvn
