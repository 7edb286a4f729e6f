// The test-only status log of a run and the unattended press of the lobby's play button.
#include "app/KilnApp.h"

#include "app/AppInterfaces.h"
#include "handlers/HandlerContext.h"
#include "login/LauncherConnection.h"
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
    if (m_testSettings.playButtonUid <= 0)
        return;
    // Once per visit of the lobby: a client sent back to the login screen (a game login that
    // failed) comes through the lobby again and plays again.
    if (m_mode != AppMode::Lobby) {
        m_testPlayPressed = false;
        return;
    }
    if (m_testPlayPressed)
        return;
    const WorldEndpointList* worlds = m_subsystems.worldEndpoints.get();
    AppInterfaces* interfaces = m_subsystems.interfaces.get();
    // A player presses play once the lobby shows a world to play in: its world selection has
    // asked for the list and the list has come.
    if (worlds == nullptr || interfaces == nullptr || worlds->ListReceivedTime() == 0)
        return;
    const int32_t uid = int32_t(m_testSettings.playButtonUid);
    if (!interfaces->Store().LoadedInterface(uid >> 16))
        return;
    ArchiveStatus status = ArchiveStatus::Pending;
    ComponentPtr button = interfaces->Store().GetComponent(status, uid);
    if (!button) {
        if (status != ArchiveStatus::Pending && !m_testPlayButtonMissingSaid) {
            m_testPlayButtonMissingSaid = true;
            std::fprintf(stderr, "kiln: test: the lobby has no play button %d:%d\n", uid >> 16, uid & 0xffff);
        }
        return;
    }
    m_testPlayPressed = true;
    std::fprintf(stderr, "kiln: test: the world list arrived; pressing play\n");
    // The operation a left click chooses: the top entry of the button's menu, its first option.
    interfaces->Manager().ExecuteComponentOp(button, uid, 0xffff, 1, String());
}

} // namespace hvn
