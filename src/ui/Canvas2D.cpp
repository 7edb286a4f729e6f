/*
 * Narrows the canvas clip rectangle by intersecting it with another, or replaces it outright.
 */
#include "ui/Canvas2D.h"

#include <algorithm>

namespace hvn {

void Canvas2D::MergeClipRect(int32_t x, int32_t y, int32_t width, int32_t height, bool replace)
{
    const ClipRect next { x, y, width, height };
    if (replace || !m_clip.Enabled()) {
        m_clip = next;
        return;
    }
    if (next == m_clip)
        return;
    const int32_t left = std::max(m_clip.x, x);
    const int32_t top = std::max(m_clip.y, y);
    const int32_t right = std::min(m_clip.x + m_clip.width, x + width);
    const int32_t bottom = std::min(m_clip.y + m_clip.height, y + height);
    // Rectangles that do not meet give a negative size: spans 0 to 10 and 20 to 25 yield left 20,
    // width -10.
    m_clip = ClipRect { left, top, right - left, bottom - top };
}

} // namespace hvn
