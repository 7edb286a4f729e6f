#pragma once

#include "app/AppMode.h"
#include "net/InputReporter.h"
#include "vars/TaggedInputRecorder.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class ControlledCamera;
class KilnApp;
class MouseRecorder;
struct Subsystems;

// What the reports read of the world camera: its moved flag, whether it can report, and its
// eye orientation. The world frame points `active` at the camera it looks through; until then
// the stored answers stand in for it.
struct ReportCamera {
    bool moved = false;
    bool canReport = true;
    Orientation orientation;
    ControlledCamera* active = nullptr;

    [[nodiscard]] bool CanReport() const;
    void ReadOrientation(Orientation& out) const;
};

// The application's client reports: the reporter with the mouse recorder over the variable
// store's mouse rings, the reporter's view of the window, settings and connections, and the
// stand-ins for the interface manager's event table and the camera, whose subsystems do not keep
// them yet. The event table holds its ten records, all marked done, until then.
//
// Main thread only.
class AppInputReporter final : public InputReporterHost, public AppModeListener {
public:
    static constexpr size_t kInterfaceEventCount = 10;

    AppInputReporter(KilnApp& app, Subsystems& subsystems);
    ~AppInputReporter() override;
    AppInputReporter(const AppInputReporter&) = delete;
    AppInputReporter& operator=(const AppInputReporter&) = delete;

    // The tick's report, late in the tick; nothing before the connections exist.
    void Tick();

    [[nodiscard]] InputReporter& Reporter() { return m_reporter; }
    // The second recorder hears the application's mouse signals; it keeps what they give it only
    // while the game connection is connected, so nothing made before the game is reported in it.
    [[nodiscard]] TaggedInputRecorder& SecondRecorder() { return m_secondRecorder; }

    [[nodiscard]] ReportCamera& Camera() { return m_camera; }
    [[nodiscard]] std::array<InterfaceEventRecord, kInterfaceEventCount>& EventTable() { return m_events; }

    // AppModeListener.
    void OnModeChanged(hvn::AppMode current, hvn::AppMode next) override;

    // InputReporterHost.
    [[nodiscard]] int32_t AppMode() const override;
    [[nodiscard]] ServerConnectionManager& Connections() override;
    [[nodiscard]] bool HasWindow() const override;
    [[nodiscard]] int32_t WindowDisplayMode() const override;
    [[nodiscard]] bool WindowHasKeyboardFocus() const override;
    void RenderSize(int32_t& width, int32_t& height) const override;
    [[nodiscard]] int32_t AntialiasingMode() const override;
    [[nodiscard]] std::vector<uint8_t> GraphicsSettingsBlock() const override;
    [[nodiscard]] const InterfaceEventRecord* InterfaceEvents(size_t& count) const override;
    [[nodiscard]] bool CameraMoved() const override { return m_camera.moved; }
    void ClearCameraMoved() override { m_camera.moved = false; }
    [[nodiscard]] bool CameraCanReport() override { return m_camera.CanReport(); }
    void CameraOrientation(Orientation& orientation) override { m_camera.ReadOrientation(orientation); }

private:
    // The recorder follows the variable store, which is made after the reporter and may be
    // made again.
    void BindRecorder();

    KilnApp& m_app;
    Subsystems& m_subsystems;
    InputReporter m_reporter;
    [[nodiscard]] bool GameConnected() const;

    std::unique_ptr<MouseRecorder> m_mouseRecorder;
    TaggedInputRecorder m_secondRecorder;
    const void* m_recorderStore = nullptr;
    std::array<InterfaceEventRecord, kInterfaceEventCount> m_events {};
    ReportCamera m_camera;
};

} // namespace hvn
