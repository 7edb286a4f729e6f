#pragma once

#include <cstdint>

namespace hvn {

// The relation between window pixels and the interface canvas: either a plain factor (canvas =
// window × scale) or a fixed canvas rectangle fitted into the window with its aspect kept and
// centred, with bars above and below or left and right.
//
// Main thread only.
class DisplayScale {
public:
    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    // A fixed canvas counts only when its width is at least 1.
    void SetFixedCanvas(Rect canvas) { m_fixed = canvas; }
    [[nodiscard]] const Rect& FixedCanvas() const { return m_fixed; }
    [[nodiscard]] bool HasFixedCanvas() const { return m_fixed.width >= 1; }
    // Canvas units per window pixel.
    void SetScale(float scale) { m_scale = scale; }
    [[nodiscard]] float Scale() const { return m_scale; }

    // Maps a window position, in a window of windowWidth × windowHeight pixels, to the canvas
    // in place. Nothing is fitted into a window without area or into a canvas without height:
    // the position is then left as it is.
    void WindowToCanvas(float& x, float& y, int32_t windowWidth, int32_t windowHeight) const;

private:
    Rect m_fixed;
    float m_scale = 1.0f;
};

} // namespace hvn
