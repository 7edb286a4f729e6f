#pragma once

#include "archive/PrefetchProgress.h"
#include "core/DisplayScale.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

class GraphicsSettings;
class HardwareProbe;
class OptionEffectSet;
class OptionRenderer;
class PrefetchTracker;

// The render resolution as the render-scale operations change it: the scale the renderer draws
// the world at, relative to the display value, and the automatic target. The application wraps
// the renderer's own object; tests use a fake. Main thread only.
class ScriptRenderResolution {
public:
    virtual ~ScriptRenderResolution() = default;
    [[nodiscard]] virtual float Scale() const = 0;
    virtual void SetScale(float scale) = 0;
    // Recomputes the render resolution and viewport from the window size and the scale.
    virtual void Update() = 0;
    virtual void SetAutomaticTarget(int32_t target) = 0;
    // A positive target sets the scale to target / display value (the target first divided by the
    // display factor when divideByFactor is set and the factor calls for it), then updates.
    virtual void SetTarget(int32_t target, bool divideByFactor) = 0;

    // Four viewport values in the order scripts give them (left, top, right, bottom).
    using Margins = DisplayScale::Insets;
    // Zero window margins in canvas units through the display scale: the window's edges.
    [[nodiscard]] virtual Margins WindowMarginsToCanvas() const = 0;
    // Stores the values in the render resolution (all 0 = none) and in the 2D canvas (all -1 =
    // none), then updates the render resolution and recomputes the canvas's viewport.
    virtual void SetViewportMargins(const Margins& resolution, const Margins& canvas) = 0;
};

// A display mode of the window's display.
struct ScriptDisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const ScriptDisplayMode&, const ScriptDisplayMode&) = default;
};

// The display-mode list the full-screen operations offer: the desktop mode and the same halved.
// Empty while the desktop size is unknown (no window).
struct ScriptDisplayModes {
    ScriptDisplayMode modes[2];
    uint32_t count = 0;

    [[nodiscard]] std::span<const ScriptDisplayMode> Entries() const { return { modes, count }; }
    // The position of a mode in the list, -1 when it is not there.
    [[nodiscard]] int32_t Find(ScriptDisplayMode mode) const;
};

// What the download screen reads of the background prefetch: its state (0..5, below 2 while it
// waits for indexes and counts missing groups), its download rate in MiB per second and its
// per-archive records.
struct ScriptPrefetchFigures {
    int32_t state = 0;
    float rate = 0.0f;
    std::span<const PrefetchRecord> records;

    [[nodiscard]] static ScriptPrefetchFigures Of(const PrefetchTracker& tracker);
};

// What the download screen reads of the hardware probe: its result value (0 while a run is under
// way), the samples of the run and the samples still queued.
struct ScriptProbeFigures {
    int32_t result = 1;
    size_t slots = 0;
    size_t queued = 0;

    [[nodiscard]] static ScriptProbeFigures Of(const HardwareProbe& probe);
};

// What the options, display and download-screen operations reach of the application: the graphics
// settings with the renderer and effect set their options apply through, the window, the client
// status report, the background prefetch, the hardware probe and the render resolution. Any
// object that does not exist yet answers null; the operations then keep the script's stacks as it
// expects and answer neutral values. The application implements it; tests use fakes over the real
// settings. Main thread only.
class ScriptGraphicsHost {
public:
    virtual ~ScriptGraphicsHost() = default;

    [[nodiscard]] virtual GraphicsSettings* Settings() = 0;
    [[nodiscard]] virtual OptionRenderer& Renderer() = 0;
    [[nodiscard]] virtual OptionEffectSet& Effects() = 0;

    // The window's full-screen mark.
    [[nodiscard]] virtual bool IsFullScreen() const = 0;
    // Enters desktop full screen (SDL_SetWindowFullscreen with SDL_WINDOW_FULLSCREEN_DESKTOP) or
    // leaves it (flags 0). The mark follows only a call that succeeded; answers that success.
    virtual bool SetWindowFullScreen(bool fullScreen) = 0;
    // The current desktop mode of the window's display; false without a window.
    virtual bool DesktopSize(int32_t& width, int32_t& height) const = 0;
    // Gives the size to the window's full-screen display mode.
    virtual void SetFullScreenDisplayMode(int32_t width, int32_t height) = 0;
    // The render context's answer to a changed window size while full screen.
    virtual void HandleWindowResize() = 0;
    // The window's size in pixels; false without a window.
    virtual bool WindowSize(int32_t& width, int32_t& height) const = 0;

    // Sends the window's display mode, size and antialiasing mode to the game server at once.
    virtual void SendWindowStatus() = 0;
    // Clears the flag that says the server has the current graphics settings.
    virtual void ClearStatusFlag() = 0;

    // The prefetch's figures; false while there is no prefetch.
    virtual bool PrefetchFigures(ScriptPrefetchFigures& figures) = 0;
    // Lets the prefetch go past counting, or holds it there.
    virtual void AllowPrefetch(bool allowed) = 0;
    // Starts the prefetch's walk and progress over.
    virtual void RestartPrefetch() = 0;
    // The probe's figures; false while there is no probe.
    virtual bool ProbeFigures(ScriptProbeFigures& figures) = 0;
    // Starts a probe run unless one is under way; nothing while there is no probe.
    virtual void StartProbe() = 0;
    // The sprite and model of the application's world markers (-1: none); an id equal to the one
    // held changes nothing. Nothing while there are no markers.
    virtual void SetMarkerSpriteAndModel(int32_t spriteId, int32_t modelId) = 0;
    [[nodiscard]] virtual ScriptRenderResolution* Resolution() = 0;
    // The system description's display value (0 until known) and display factor.
    [[nodiscard]] virtual int32_t DisplayValue() const = 0;
    [[nodiscard]] virtual float DisplayFactor() const = 0;

    // The display-mode list of the window's display.
    [[nodiscard]] ScriptDisplayModes DisplayModes() const;
};

} // namespace hvn
