#pragma once

#include "app/AppMode.h"
#include "console/ClientConsoleHost.h"

namespace hvn {

class ClientConsole;
class KilnApp;

// The application's side of the client console: the window, the client parameters and the
// subsystem objects the console's commands use, and the mode listener that hands every mode
// change to the console (appended last at start-up, so it hears each change first).
//
// Main thread only.
class AppConsoleHost final : public ClientConsoleHost, public AppModeListener {
public:
    explicit AppConsoleHost(KilnApp& app);
    ~AppConsoleHost() override;
    AppConsoleHost(const AppConsoleHost&) = delete;
    AppConsoleHost& operator=(const AppConsoleHost&) = delete;

    // The console the mode changes go to; null: none.
    void SetConsole(ClientConsole* console) { m_console = console; }

    void OnModeChanged(AppMode current, AppMode next) override;

    // ConsoleHost.
    void WindowSize(int32_t& width, int32_t& height) const override;
    [[nodiscard]] const DisplayScale& Scale() const override;
    [[nodiscard]] int32_t LanguageId() const override;
    [[nodiscard]] int32_t Environment() const override;
    [[nodiscard]] uint64_t FrameMilliseconds() const override;

    // ClientConsoleHost.
    [[nodiscard]] int32_t ClientId() const override;
    [[nodiscard]] int32_t CurrentMode() const override;
    [[nodiscard]] const LocalPlayerInfo* LocalPlayer() const override;
    [[nodiscard]] ServerConnectionManager* Connections() const override;
    [[nodiscard]] LoginManager* Login() const override;
    [[nodiscard]] const SessionLogin* Session() const override;
    [[nodiscard]] WorldEndpointList* Endpoints() const override;
    [[nodiscard]] DirectLoginRecord* DirectLoginCredentials() const override;
    [[nodiscard]] SettingsStore* DirectLoginStore() const override;
    [[nodiscard]] ArchiveStore* Archives() const override;
    [[nodiscard]] const SystemInfo* System() const override;
    [[nodiscard]] std::optional<int32_t> ConsoleKeyJavaStyle() const override;
    void RunSavedDirectLogin(const std::function<void(const char* text, int32_t level)>& print) override;
    void ShowOverlays(OverlayView view) override;
    void DescribeRenderer(const std::function<void(std::string_view line)>& printLine) override;
    [[nodiscard]] bool PlayerVariable(uint32_t id, TypedValue& value) override;
    [[nodiscard]] bool PlayerVariableBit(uint32_t id, int32_t& value) override;
    void CameraCoordinates(AnyCoord& position, AnyCoord& lookAt) override;
    [[nodiscard]] SceneCaptureToggle ToggleSceneCapture() override;

private:
    KilnApp& m_app;
    ClientConsole* m_console = nullptr;
};

} // namespace hvn
