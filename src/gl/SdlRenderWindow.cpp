/*
 * Reads a window's X11 id and its pixel size from SDL afresh at each call, answering zero or false
 * when there is nothing to report.
 */
#include "gl/SdlRenderWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace hvn {

uintptr_t SdlRenderWindow::NativeWindowHandle() const
{
    if (!m_window)
        return 0;
    SDL_SysWMinfo info;
    // SDL fills the structure only if it carries the version the caller was compiled against.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(m_window, &info) != SDL_TRUE)
        return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return static_cast<uintptr_t>(info.info.x11.window);
#endif
    return 0;
}

bool SdlRenderWindow::UpdateDrawableSize(int32_t& width, int32_t& height)
{
    if (!m_window)
        return false;
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(m_window, &w, &h);
    if (w == width && h == height)
        return false;
    width = w;
    height = h;
    return true;
}

}
