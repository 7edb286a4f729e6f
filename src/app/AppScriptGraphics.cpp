/*
 * Carries out the scripts' display operations through SDL on the main window and passes the
 * application's current graphics objects to the base class. Refresh must run again after any of
 * those objects is built or released, because the base keeps what it was last given. The window
 * and the render resolution are instead looked up inside each operation. Operations that cannot
 * reach their object report false or a neutral value, or do nothing.
 */
#include "app/AppScriptGraphics.h"

#include "app/AppGraphicsTargets.h"
#include "app/AppHardwareProbe.h"
#include "app/AppInputReporter.h"
#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "gl/RenderContext.h"
#include "handlers/DestinationMarkers.h"
#include "gl/RenderDevice.h"
#include "renderer/RenderResolution.h"
#include "settings/GraphicsSettings.h"

#include <SDL.h>

namespace hvn {

namespace {

SDL_Window* ScriptMainWindow(const KilnApp& app)
{
    const AppWindow* window = app.GetWindow();
    return window != nullptr ? window->Window() : nullptr;
}

} // namespace

AppScriptGraphics::AppScriptGraphics(KilnApp& app, Subsystems& subsystems)
    : m_app(app)
    , m_subsystems(subsystems)
    , m_resolution(subsystems)
{
    Refresh();
}

void AppScriptGraphics::Refresh()
{
    AppGraphicsTargets* targets = m_subsystems.graphicsTargets.get();
    GraphicsSettings* settings = m_subsystems.graphicsSettings.get();
    // Settings and targets are handed over together or not at all. The nulls in the other branch
    // are needed to drop pointers from an earlier refresh whose objects may since have gone.
    if (targets != nullptr && settings != nullptr)
        SetSettings(settings, &targets->renderer, &targets->effects);
    else
        SetSettings(nullptr, nullptr, nullptr);
    SetPrefetch(m_subsystems.prefetch.get());
    SetReporter(m_subsystems.mouseEventReporter ? &m_subsystems.mouseEventReporter->Reporter() : nullptr);
    AppHardwareProbe* probe = m_subsystems.hardwareProbe.get();
    SetProbe(probe != nullptr ? &probe->Probe() : nullptr);
}

bool AppScriptGraphics::IsFullScreen() const
{
    const AppGraphicsTargets* targets = m_subsystems.graphicsTargets.get();
    return targets != nullptr ? targets->window.IsFullScreen() : m_fullScreen;
}

bool AppScriptGraphics::SetWindowFullScreen(bool fullScreen)
{
    SDL_Window* window = ScriptMainWindow(m_app);
    if (window == nullptr)
        return false;
    // SDL returns 0 on success. The marks below change only after that, so a refused switch leaves
    // them agreeing with the window.
    if (SDL_SetWindowFullscreen(window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        return false;
    // The local mark is updated even when targets exist, so IsFullScreen has this value to fall
    // back on if they are released later.
    m_fullScreen = fullScreen;
    if (AppGraphicsTargets* targets = m_subsystems.graphicsTargets.get())
        targets->window.MarkFullScreen(fullScreen);
    return true;
}

bool AppScriptGraphics::DesktopSize(int32_t& width, int32_t& height) const
{
    SDL_Window* window = ScriptMainWindow(m_app);
    if (window == nullptr)
        return false;
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode {};
    // SDL gives a negative display index on failure. Width and height are written only once both
    // calls have succeeded, so on false the caller's values are unchanged.
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &mode) != 0)
        return false;
    width = mode.w;
    height = mode.h;
    return true;
}

void AppScriptGraphics::SetFullScreenDisplayMode(int32_t width, int32_t height)
{
    SDL_Window* window = ScriptMainWindow(m_app);
    if (window == nullptr)
        return;
    // The rest of the mode (format, refresh rate) stays the window's current one.
    SDL_DisplayMode mode {};
    if (SDL_GetWindowDisplayMode(window, &mode) != 0)
        return;
    mode.w = width;
    mode.h = height;
    (void)SDL_SetWindowDisplayMode(window, &mode);
}

void AppScriptGraphics::HandleWindowResize()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device != nullptr ? device->MainContext() : nullptr;
    if (context != nullptr)
        context->HandleWindowResize(false);
}

bool AppScriptGraphics::WindowSize(int32_t& width, int32_t& height) const
{
    SDL_Window* window = ScriptMainWindow(m_app);
    if (window == nullptr)
        return false;
    int w = 0;
    int h = 0;
    // SDL reports this size in window coordinates, which on a high-density display can be smaller
    // than the drawable's size in pixels.
    SDL_GetWindowSize(window, &w, &h);
    width = w;
    height = h;
    return true;
}

ScriptRenderResolution* AppScriptGraphics::Resolution()
{
    // m_resolution is a member and exists at all times, so its target decides whether there is
    // anything to offer.
    return m_resolution.Target() != nullptr ? &m_resolution : nullptr;
}

int32_t AppScriptGraphics::DisplayValue() const
{
    const RenderResolution* resolution = m_resolution.Target();
    // The 0 given without a renderer cannot be used as a divisor, so callers that scale by this
    // value must test it first. With 4 units, a render-scale value of 2 asks for 2 / 4 = 0.5.
    return resolution != nullptr ? resolution->GetPlatform().units : 0;
}

float AppScriptGraphics::DisplayFactor() const
{
    const RenderResolution* resolution = m_resolution.Target();
    return resolution != nullptr ? resolution->GetPlatform().density : 1.0f;
}

void AppScriptGraphics::SetMarkerSpriteAndModel(int32_t spriteId, int32_t modelId)
{
    if (DestinationMarkers* markers = m_subsystems.destinationMarkers.get())
        markers->SetSpriteAndModel(spriteId, modelId);
}

} // namespace hvn
