#include "app/WorldText.h"

#include "core/Matrix44.h"
#include "core/Vector4f.h"

namespace hvn {

bool ProjectToScreen(const Matrix44& viewProjection, float x, float y, float z, int32_t screenWidth,
                     int32_t screenHeight, int32_t& screenX, int32_t& screenY)
{
    const Vector4f clip = Matrix44::Transform(Vector4f {x, y, z, 1.0f}, viewProjection);
    if (!(clip.w > 0.0f))
        return false;
    screenX = int32_t((clip.x / clip.w + 1.0f) * 0.5f * float(screenWidth));
    screenY = int32_t((clip.y / clip.w + 1.0f) * 0.5f * float(screenHeight));
    return true;
}

void ForEachVisibleLabel(const WorldTextList& labels, const Matrix44& view, const Matrix44& projection,
                         int32_t screenWidth, int32_t screenHeight,
                         const std::function<void(const WorldTextLabel& label, int32_t x, int32_t y)>& draw)
{
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, view, projection);
    for (const WorldTextLabel& label : labels) {
        int32_t screenX = 0;
        int32_t screenY = 0;
        if (label.text.IsEmpty())
            continue;
        if (ProjectToScreen(viewProjection, label.x, label.y, label.z, screenWidth, screenHeight, screenX, screenY))
            draw(label, screenX, screenY);
    }
}

} // namespace hvn
