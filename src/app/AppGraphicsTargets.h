#pragma once

#include "app/SettingsDevice.h"
#include "settings/RecordingOptionTargets.h"

struct SDL_Window;

namespace hvn {

struct DeviceCapabilities;

// What the graphics options drive in the running client: the real main window for the window
// mode, and recording stand-ins for the renderer, its shader effects and texture managers, which
// keep the state the options write until those parts exist. The calls are kept only until the
// next tick (nothing reads them in the running client), so the record never grows.
//
// Main thread only.
struct AppGraphicsTargets {
    // The capabilities come from the device probe; without a device the ranges stay at their
    // defaults. The window may be null (no option then leaves full screen).
    AppGraphicsTargets(const DeviceCapabilities* device, SDL_Window* window, bool fullScreen);
    AppGraphicsTargets(const AppGraphicsTargets&) = delete;
    AppGraphicsTargets& operator=(const AppGraphicsTargets&) = delete;

    void ForgetCalls() { calls.clear(); }

    CallLog calls;
    SdlOptionWindow window;
    RecordingOptionRenderer renderer;
    RecordingEffectSet effects;
};

// A frame cap option's value as the application's caps take it: 300 frames per second or more
// means uncapped (0).
[[nodiscard]] int32_t FrameCapFromOption(int32_t framesPerSecond);

}
