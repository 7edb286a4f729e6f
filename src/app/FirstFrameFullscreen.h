#pragma once

#include <cstdint>
#include <vector>

namespace hvn {

// The window side of the first-frame switch to full screen: the display's modes and the
// window's marks. The client's implementation speaks to SDL; tests record the calls.
// Main thread only.
class FullscreenWindow {
public:
    struct Size {
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Size&) const = default;
    };

    virtual ~FullscreenWindow() = default;
    // The display's modes, mode 0 first.
    [[nodiscard]] virtual std::vector<Size> DisplayModes() const = 0;
    [[nodiscard]] virtual bool IsMarkedFullscreen() const = 0;
    virtual void MarkFullscreen(bool fullscreen) = 0;
    // Full screen at the desktop's resolution; false when the window system refused.
    [[nodiscard]] virtual bool EnterDesktopFullscreen() = 0;
    virtual void SetWantedSize(const Size& size) = 0;
    // The main render context follows the window's new size (not forced).
    virtual void HandleResize() = 0;
};

// Window mode 3 is full screen.
inline constexpr int32_t kFullscreenWindowMode = 3;

// On the first drawn frame in full-screen window mode: the saved full-screen size becomes mode
// 0's when no display mode has exactly that size (0 x 0 without modes) and is the window's
// wanted size; a window not yet marked is marked and switched (the mark is cleared again when
// the switch fails, so a later change can try again); a marked one only follows its new size.
// True when the frame was such a frame. Main thread only.
bool ApplyFirstFrameFullscreen(uint64_t drawnFrame, int32_t windowMode, FullscreenWindow::Size& savedSize,
                               FullscreenWindow& window);

} // namespace hvn
