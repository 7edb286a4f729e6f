#pragma once

#include "app/FirstFrameFullscreen.h"

struct SDL_Window;

namespace hvn {

class SdlOptionWindow;

// The first-frame switch over an SDL window: the modes of the display the window is on, the
// option window's full-screen mark, SDL's desktop full screen, and the main render context's
// resize. Main thread only.
class SdlFullscreenWindow final : public FullscreenWindow {
public:
    SdlFullscreenWindow(SDL_Window* window, SdlOptionWindow& mark) : m_window(window), m_mark(mark) {}

    [[nodiscard]] std::vector<Size> DisplayModes() const override;
    [[nodiscard]] bool IsMarkedFullscreen() const override;
    void MarkFullscreen(bool fullscreen) override;
    [[nodiscard]] bool EnterDesktopFullscreen() override;
    // The size a later switch to exclusive full screen asks the display for.
    void SetWantedSize(const Size& size) override;
    void HandleResize() override;

private:
    SDL_Window* m_window;
    SdlOptionWindow& m_mark;
};

} // namespace hvn
