#pragma once

#include "gl/RenderWindow.h"

struct SDL_Window;

namespace hvn {

// A plain SDL window as a render window: its X11 window goes to EGL, its size in pixels is the
// drawable size. Does not own the window. Main thread only.
class SdlRenderWindow final : public RenderWindow {
public:
    explicit SdlRenderWindow(SDL_Window* window)
        : m_window(window)
    {
    }

    [[nodiscard]] uintptr_t NativeWindowHandle() const override;
    [[nodiscard]] bool UpdateDrawableSize(int32_t& width, int32_t& height) override;

private:
    SDL_Window* m_window;
};

}
