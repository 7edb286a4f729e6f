#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class InputRecorder;
class ServerConnection;
class ServerConnectionManager;

// One record of the interface manager's event table.
struct InterfaceEventRecord {
    // The low byte is reported.
    uint32_t code = 0;
    // Non-zero for a record that is not to be reported.
    uint8_t done = 0;
    // Frame-clock milliseconds.
    uint64_t time = 0;
};

// An orientation quaternion (x, y, z, w).
struct Orientation {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

// What the reporter reads of the application: its mode and connections, the window, the camera,
// the interface manager's event table and the graphics settings. Main thread only.
class InputReporterHost {
public:
    virtual ~InputReporterHost() = default;
    [[nodiscard]] virtual int32_t AppMode() const = 0;
    [[nodiscard]] virtual ServerConnectionManager& Connections() = 0;

    [[nodiscard]] virtual bool HasWindow() const = 0;
    // 1 fixed size, 2 resizable, 3 full screen.
    [[nodiscard]] virtual int32_t WindowDisplayMode() const = 0;
    // True when the application's window is the one with keyboard focus.
    [[nodiscard]] virtual bool WindowHasKeyboardFocus() const = 0;
    virtual void RenderSize(int32_t& width, int32_t& height) const = 0;
    [[nodiscard]] virtual int32_t AntialiasingMode() const = 0;
    // The serialised graphics settings block.
    [[nodiscard]] virtual std::vector<uint8_t> GraphicsSettingsBlock() const = 0;

    // The interface manager's event table (ten records), read only.
    [[nodiscard]] virtual const InterfaceEventRecord* InterfaceEvents(size_t& count) const = 0;

    // The camera's moved flag and its active controller.
    [[nodiscard]] virtual bool CameraMoved() const = 0;
    virtual void ClearCameraMoved() = 0;
    [[nodiscard]] virtual bool CameraCanReport() = 0;
    // Writes the controller's orientation into the given quaternion.
    virtual void CameraOrientation(Orientation& orientation) = 0;
};

// Tells the game server, while the player is in game, what the player does and how the client is
// set up: the recorders' input streams, interface events (message 1), camera angles (56),
// keyboard focus (55), the window's display mode and size (66) and the graphics settings (4).
// It owns no connection: every report is queued on the manager's connections.
//
// Main thread only.
class InputReporter {
public:
    static constexpr int kEventMessage = 1;
    static constexpr int kSettingsMessage = 4;
    static constexpr int kFocusMessage = 55;
    static constexpr int kCameraMessage = 56;
    static constexpr int kWindowMessage = 66;
    static constexpr int32_t kGameMode = 30;
    static constexpr int32_t kCameraInterval = 20;
    static constexpr uint64_t kMaxEventDelta = 0xFFFFFF;

    explicit InputReporter(InputReporterHost& host)
        : m_host(host)
    {
    }

    // The recorders flushed each in-game tick, in order; borrowed.
    void SetRecorders(InputRecorder* first, InputRecorder* second)
    {
        m_first = first;
        m_second = second;
    }

    // Once per tick, after the incoming pump, the login machines and the scripts.
    void Tick();
    // Message 66 on the active connection; nothing (and no new display mode stored) without one.
    // Answers 0 in every case, as the script operation that calls it expects.
    int32_t SendWindowStatus();
    // Entering the game reports the window once.
    void OnAppModeChange(int32_t previous, int32_t next);

    // Cleared by whatever changes the graphics settings; the next in-game tick sends them.
    void RequestSettings() { m_settingsSent = false; }
    // Every main login block that carries the settings sets it.
    void MarkSettingsSent() { m_settingsSent = true; }
    [[nodiscard]] bool SettingsSent() const { return m_settingsSent; }

    [[nodiscard]] uint8_t FocusState() const { return m_focusState; }
    [[nodiscard]] int32_t CameraCountdown() const { return m_cameraCountdown; }
    [[nodiscard]] int32_t ReportedDisplayMode() const { return m_reportedDisplayMode; }
    [[nodiscard]] uint64_t LastEventTime() const { return m_lastEventTime; }

    // The vertical and horizontal view angles of an orientation, in 1/16384 turn.
    static void OrientationToAngles(const Orientation& orientation, int32_t& vertical, int32_t& horizontal);
    // The horizontal value of message 56: (3072 - (H >> 3)) mod 2048.
    [[nodiscard]] static int32_t CameraHorizontalWord(int32_t horizontal) { return (3072 - (horizontal >> 3)) % 2048; }

private:
    void ReportEvents(ServerConnection& game);
    void ReportCamera(ServerConnection& game);

    InputReporterHost& m_host;
    InputRecorder* m_first = nullptr;
    InputRecorder* m_second = nullptr;
    uint8_t m_focusState = 1;
    uint64_t m_lastEventTime = 0;
    int32_t m_cameraCountdown = 0;
    int32_t m_reportedDisplayMode = 2;
    bool m_settingsSent = true;
};

} // namespace hvn
