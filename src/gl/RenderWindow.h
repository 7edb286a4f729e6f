#pragma once

#include <cstdint>

namespace hvn {

// The window a render context draws into, as the device layer sees it. The application's window
// object implements it; `SdlRenderWindow` adapts a plain SDL window. Main thread only.
class RenderWindow {
public:
    virtual ~RenderWindow() = default;

    // The native window handed to eglCreateWindowSurface (an X11 window id on this platform);
    // 0 when the window has none.
    [[nodiscard]] virtual uintptr_t NativeWindowHandle() const = 0;
    // Writes the drawable size in pixels; answers false when it equals the size passed in, so
    // that a resize walk happens only on a real change.
    [[nodiscard]] virtual bool UpdateDrawableSize(int32_t& width, int32_t& height) = 0;
};

}
