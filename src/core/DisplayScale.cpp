#include "core/DisplayScale.h"

namespace hvn {

void DisplayScale::WindowToCanvas(float& x, float& y, int32_t windowWidth, int32_t windowHeight) const
{
    if (!HasFixedCanvas()) {
        x *= m_scale;
        y *= m_scale;
        return;
    }
    // A minimised window reports no area, and a canvas without height has no aspect; either
    // would divide by zero.
    if (windowWidth <= 0 || windowHeight <= 0 || m_fixed.height <= 0)
        return;
    float w = float(windowWidth);
    float h = float(windowHeight);
    float aspect = float(m_fixed.width) / float(m_fixed.height);
    if (h * aspect > w) {
        // The canvas fills the width; the bars are above and below.
        y += (w / aspect - h) / 2.0f;
        x /= w;
        y /= w / aspect;
    } else {
        // The canvas fills the height; the bars are left and right.
        x += (h * aspect - w) / 2.0f;
        x /= h * aspect;
        y /= h;
    }
    x = x * float(m_fixed.width) + float(m_fixed.x);
    y = y * float(m_fixed.height) + float(m_fixed.y);
}

} // namespace hvn
