/*
 * Drives the input reporter once a tick and answers its questions about the window, settings,
 * connections and camera. A tick first makes the mouse recorder match the current variable store,
 * then runs the reporter, then lets go of the tick's press. Without connections neither the tick
 * nor a mode change reaches the reporter, and the host methods that use the connections rely on
 * that.
 */
#include "app/AppInputReporter.h"

#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "camera/ControlledCamera.h"
#include "login/LoginBlock.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "settings/ClientSettingsBlock.h"
#include "settings/GraphicsSettings.h"
#include "vars/MouseRecorder.h"
#include "vars/VarStore.h"

#include <SDL.h>

namespace hvn {

// An active camera decides alone; the stored flag counts only while there is none.
bool ReportCamera::CanReport() const
{
    return active != nullptr ? active->IsReady() : canReport;
}

void ReportCamera::ReadOrientation(Orientation& out) const
{
    Quaterniond eye;
    // The stored orientation also stands in when the active camera has no eye orientation to give.
    if (active == nullptr || !active->GetEyeOrientation(eye)) {
        out = orientation;
        return;
    }
    out = { eye.x, eye.y, eye.z, eye.w };
}

namespace {

SDL_Window* MainWindow(const KilnApp& app)
{
    const AppWindow* window = app.GetWindow();
    return window != nullptr && window->HasNativeWindow() ? window->Window() : nullptr;
}

} // namespace

AppInputReporter::AppInputReporter(KilnApp& app, Subsystems& subsystems)
    : m_app(app)
    , m_subsystems(subsystems)
    , m_reporter(*this)
{
    for (InterfaceEventRecord& record : m_events)
        record.done = 1;
    // The gate is set before the signals are connected, so the recorder never listens without it.
    m_secondRecorder.SetGate([this] { return GameConnected(); });
    m_secondRecorder.Connect(m_subsystems.inputSignals);
}

AppInputReporter::~AppInputReporter() = default;

void AppInputReporter::BindRecorder()
{
    VarStore* store = m_subsystems.varStore.get();
    if (store == m_recorderStore)
        return;
    // The reporter lets go of both recorders first, because the next assignment destroys the mouse
    // recorder it was using. The second recorder is handed back unchanged below.
    m_reporter.SetRecorders(nullptr, nullptr);
    m_mouseRecorder = store != nullptr ? std::make_unique<MouseRecorder>(store->mouse) : nullptr;
    m_recorderStore = store;
    m_reporter.SetRecorders(m_mouseRecorder.get(), &m_secondRecorder);
}

void AppInputReporter::Tick()
{
    if (!m_subsystems.connections)
        return;
    BindRecorder();
    m_reporter.Tick();
    // A press is reported in the tick that took it or never: one made outside the game is not
    // reported on entering it.
    if (m_mouseRecorder)
        m_mouseRecorder->PassTickPress();
}

bool AppInputReporter::GameConnected() const
{
    if (!m_subsystems.connections)
        return false;
    const SharedPtr<ServerConnection>& game = m_subsystems.connections->Game();
    return game && game->IsConnected();
}


void AppInputReporter::OnModeChanged(hvn::AppMode current, hvn::AppMode next)
{
    if (m_subsystems.connections)
        m_reporter.OnAppModeChange(int32_t(current), int32_t(next));
}

int32_t AppInputReporter::AppMode() const
{
    return int32_t(m_app.Mode());
}

ServerConnectionManager& AppInputReporter::Connections()
{
    // Every caller runs behind the check in Tick or OnModeChanged.
    return *m_subsystems.connections;
}

bool AppInputReporter::HasWindow() const
{
    return MainWindow(m_app) != nullptr;
}

int32_t AppInputReporter::WindowDisplayMode() const
{
    SDL_Window* window = MainWindow(m_app);
    // With no native window the answer is 2, the same as for a resizable window.
    if (window == nullptr)
        return 2;
    const uint32_t flags = SDL_GetWindowFlags(window);
    // SDL's desktop fullscreen flag contains this bit too, so both kinds of fullscreen give 3.
    // Fullscreen is tested first, so a fullscreen window that is also resizable still gives 3.
    if ((flags & SDL_WINDOW_FULLSCREEN) != 0)
        return 3;
    return (flags & SDL_WINDOW_RESIZABLE) != 0 ? 2 : 1;
}

bool AppInputReporter::WindowHasKeyboardFocus() const
{
    SDL_Window* window = MainWindow(m_app);
    return window != nullptr && SDL_GetKeyboardFocus() == window;
}

void AppInputReporter::RenderSize(int32_t& width, int32_t& height) const
{
    width = m_app.GetWindowSettings().width;
    height = m_app.GetWindowSettings().height;
}

int32_t AppInputReporter::AntialiasingMode() const
{
    GraphicsSettings* settings = m_subsystems.graphicsSettings.get();
    return settings != nullptr ? settings->AntialiasingMode().GetValueInt() : 0;
}

std::vector<uint8_t> AppInputReporter::GraphicsSettingsBlock() const
{
    // The block the game is told of after a change is the one the next login carries.
    LoginDetails* details = m_subsystems.loginDetails.get();
    if (details == nullptr)
        return {};
    // The new block is stored in the login details as well as returned. Without graphics settings
    // the block already stored there is returned as it is.
    if (GraphicsSettings* settings = m_subsystems.graphicsSettings.get())
        details->graphicsSettings = MakeClientSettingsBlock(*settings);
    return std::vector<uint8_t>(details->graphicsSettings.begin(), details->graphicsSettings.end());
}

const InterfaceEventRecord* AppInputReporter::InterfaceEvents(size_t& count) const
{
    count = m_events.size();
    return m_events.data();
}

} // namespace hvn
