/*
 * Projects world labels to screen positions and hands the visible ones to the callback.
 */
#include "app/WorldText.h"

#include "core/Matrix44.h"

namespace hvn {

void ForEachVisibleLabel(const WorldTextList& labels, const Matrix44& view, const Matrix44& projection,
                         int32_t screenWidth, int32_t screenHeight,
                         const std::function<void(const WorldTextLabel& label, int32_t x, int32_t y)>& draw)
{
    Matrix44 viewProjection;
    // Combined once before the loop, since the same view and projection serve the whole list.
    Matrix44::Multiply(viewProjection, view, projection);
    for (const WorldTextLabel& label : labels) {
        int32_t screenX = 0;
        int32_t screenY = 0;
        if (label.text.IsEmpty())
            continue;
        // The screen position is passed on only when the projection succeeds; otherwise the label
        // is skipped.
        if (ProjectToScreen(viewProjection, label.x, label.y, label.z, screenWidth, screenHeight, screenX, screenY))
            draw(label, screenX, screenY);
    }
}

} // namespace hvn
