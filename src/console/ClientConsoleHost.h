#pragma once

#include "console/ConsoleHost.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace hvn {

class ArchiveStore;
class DirectLoginRecord;
class LoginManager;
class ServerConnectionManager;
class SessionLogin;
class SettingsStore;
class SystemInfo;
class WorldEndpointList;
struct AnyCoord;
struct EndpointParams;
struct LocalPlayerInfo;
struct TypedValue;

// The developer overlays' three views that the frame-rate commands switch between.
enum class OverlayView : uint8_t {
    Frames,     // frame rate, graphs, memory and disk cache; not interactive
    FramesFull, // the same, interactive
    FramesSmall // the frame rate alone
};

// What switching the 360-degree scene capture ended in.
enum class SceneCaptureToggle : uint8_t {
    SwitchedOff,
    SwitchedOn,
    // Its render targets could not be made, and it was switched off again.
    Failed,
    // There is no scene manager or renderer to capture with.
    Unavailable,
};

// What the client console asks of the application beyond the plain console's needs: the client
// id and mode, the logged-in player, the servers, the login, the "directlogin" store, the
// archives and the renderer. Every object answer is borrowed and may be null while start-up has
// not made it or shutdown has released it; the console then does nothing with it.
//
// Main thread only.
class ClientConsoleHost : public ConsoleHost {
public:
    [[nodiscard]] virtual int32_t ClientId() const = 0;
    [[nodiscard]] virtual int32_t CurrentMode() const = 0;
    [[nodiscard]] virtual const LocalPlayerInfo* LocalPlayer() const = 0;
    [[nodiscard]] virtual ServerConnectionManager* Connections() const = 0;
    [[nodiscard]] virtual LoginManager* Login() const = 0;
    [[nodiscard]] virtual const SessionLogin* Session() const = 0;
    [[nodiscard]] virtual WorldEndpointList* Endpoints() const = 0;
    // The saved direct-login record and the "directlogin" store it keeps its user name in.
    [[nodiscard]] virtual DirectLoginRecord* DirectLoginCredentials() const = 0;
    [[nodiscard]] virtual SettingsStore* DirectLoginStore() const = 0;
    [[nodiscard]] virtual ArchiveStore* Archives() const = 0;
    [[nodiscard]] virtual const SystemInfo* System() const = 0;
    // The graphics option "ConsoleKeyJavaStyle"; none while the graphics settings do not exist.
    [[nodiscard]] virtual std::optional<int32_t> ConsoleKeyJavaStyle() const = 0;
    // The direct login with the saved record (the console key with Shift), printing its lines.
    virtual void RunSavedDirectLogin(const std::function<void(const char* text, int32_t level)>& print) = 0;
    // Switches the developer overlays to a view, flipping their enabled flag.
    virtual void ShowOverlays(OverlayView view) = 0;
    // Prints the description of the current GL context line by line.
    virtual void DescribeRenderer(const std::function<void(std::string_view line)>& printLine) = 0;
    // The player variable of an id; false while the definition registry is not ready or when it
    // defines no player variable of that id.
    [[nodiscard]] virtual bool PlayerVariable(uint32_t id, TypedValue& value) = 0;
    // The value of the player variable bit of an id; false likewise.
    [[nodiscard]] virtual bool PlayerVariableBit(uint32_t id, int32_t& value) = 0;
    // The position and look-at point of the camera that drives the world view; each is left as
    // it is when the camera cannot tell.
    virtual void CameraCoordinates(AnyCoord& position, AnyCoord& lookAt) = 0;
    // Switches the 360-degree scene capture of the scene manager's half-size target.
    [[nodiscard]] virtual SceneCaptureToggle ToggleSceneCapture() = 0;
};

} // namespace hvn
