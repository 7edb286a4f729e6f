#pragma once

#include "settings/GraphicsCapabilities.h"
#include "settings/OptionRenderer.h"

struct SDL_Window;

namespace hvn {

struct DeviceCapabilities;

// The figures the graphics settings read, copied out of the device probe's record.
[[nodiscard]] GraphicsCapabilities MakeGraphicsCapabilities(const DeviceCapabilities& device);

// The application's main window as the window-mode option drives it. Main thread only.
class SdlOptionWindow final : public OptionWindow {
public:
    explicit SdlOptionWindow(SDL_Window* window, bool fullScreen)
        : m_window(window)
        , m_fullScreen(fullScreen)
    {
    }
    bool IsFullScreen() const override { return m_fullScreen; }
    // The window stays marked full-screen when SDL refuses the switch.
    void LeaveFullScreen() override;
    void MarkFullScreen(bool fullScreen) { m_fullScreen = fullScreen; }

private:
    SDL_Window* m_window;
    bool m_fullScreen;
};

}
