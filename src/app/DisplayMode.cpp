/*
 * Looks up the display the window is on and reads its current mode, adding sizes only after both
 * lookups succeed.
 */
#include "app/DisplayMode.h"

#include "app/NativeWindow.h"

#include <SDL2/SDL.h>

namespace hvn {

bool GetDisplayMode(const NativeWindow* window, std::vector<DisplaySize>& modes)
{
    if (!window || !window->Window())
        return false;
    int display = SDL_GetWindowDisplayIndex(window->Window());
    if (display < 0)
        return false;
    SDL_DisplayMode mode {};
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0)
        return false;
    modes.push_back({mode.w, mode.h});
    // Integer division drops an odd pixel: 1366 x 767 gives 683 x 383.
    modes.push_back({mode.w / 2, mode.h / 2});
    return true;
}

} // namespace hvn
