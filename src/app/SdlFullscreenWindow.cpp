/*
 * Carries out the steps of a full-screen switch through SDL calls, except for the mark, which the
 * option window keeps, and the resize, which goes to the main render context.
 */
#include "app/SdlFullscreenWindow.h"

#include "app/SettingsDevice.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <SDL.h>

namespace hvn {

std::vector<FullscreenWindow::Size> SdlFullscreenWindow::DisplayModes() const
{
    std::vector<Size> modes;
    const int display = SDL_GetWindowDisplayIndex(m_window);
    // A failed display lookup gives a count of 0, and a negative count from SDL also skips the
    // loop, so errors end in an empty list.
    const int count = display >= 0 ? SDL_GetNumDisplayModes(display) : 0;
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode {};
        if (SDL_GetDisplayMode(display, i, &mode) == 0)
            modes.push_back({mode.w, mode.h});
    }
    return modes;
}

bool SdlFullscreenWindow::IsMarkedFullscreen() const
{
    return m_mark.IsFullScreen();
}

void SdlFullscreenWindow::MarkFullscreen(bool fullscreen)
{
    m_mark.MarkFullScreen(fullscreen);
}

bool SdlFullscreenWindow::EnterDesktopFullscreen()
{
    return SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

void SdlFullscreenWindow::SetWantedSize(const Size& size)
{
    // Starts from the window's present display mode, so that only the width and height change and
    // the pixel format and refresh rate are kept.
    SDL_DisplayMode mode {};
    if (size.width > 0 && size.height > 0 && SDL_GetWindowDisplayMode(m_window, &mode) == 0) {
        mode.w = size.width;
        mode.h = size.height;
        (void)SDL_SetWindowDisplayMode(m_window, &mode);
    }
}

void SdlFullscreenWindow::HandleResize()
{
    RenderDevice* device = RenderDevice::Get();
    if (RenderContext* context = device ? device->MainContext() : nullptr)
        context->HandleWindowResize(false);
}

} // namespace hvn
