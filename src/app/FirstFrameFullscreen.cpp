/*
 * Settles the saved full-screen size against the display's modes, then either switches the window
 * or lets an already marked one resize.
 */
#include "app/FirstFrameFullscreen.h"

#include <algorithm>

namespace hvn {

bool ApplyFirstFrameFullscreen(uint64_t drawnFrame, int32_t windowMode, FullscreenWindow::Size& savedSize,
                               FullscreenWindow& window)
{
    if (drawnFrame != 1 || windowMode != kFullscreenWindowMode)
        return false;
    const std::vector<FullscreenWindow::Size> modes = window.DisplayModes();
    // With modes 2560x1440 and 1920x1080, a saved 1600x900 becomes 2560x1440, and the caller's
    // copy changes too.
    if (std::find(modes.begin(), modes.end(), savedSize) == modes.end())
        savedSize = modes.empty() ? FullscreenWindow::Size {} : modes.front();
    window.SetWantedSize(savedSize);
    if (window.IsMarkedFullscreen()) {
        window.HandleResize();
        return true;
    }
    window.MarkFullscreen(true);
    if (!window.EnterDesktopFullscreen())
        window.MarkFullscreen(false);
    // Also true when the switch was refused.
    return true;
}

} // namespace hvn
