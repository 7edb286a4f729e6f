#pragma once

#include "script/ScriptNumeric.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

struct ScriptStatus;
class ScriptVMState;

// What a scene gives the projection of world points to the screen: the current camera's combined
// view-projection matrix as four columns (the ones that multiply x, y, z and 1) and the row of the
// view matrix that gives a point's depth.
struct ScreenProjectionView {
    std::array<std::array<float, 4>, 4> columns {};
    std::array<float, 4> depthRow {};
};

// Where a world point lands on the screen, in the viewport's pixels (left, top, width, height),
// with a height offset added to the point's height. `depth` is the view depth truncated toward
// zero; 1 for a point behind the camera or on its plane (whose screen values are then the point's
// own x + 1 and height + 1, meaningless as pixels), -1 without a scene (the viewport's top-left).
struct ScreenProjection {
    int32_t x = 0;
    int32_t y = 0;
    int32_t depth = 0;
};
// Inline: the operations and the per-entity loops of the screen position reads call it for every
// point.
[[nodiscard]] inline ScreenProjection ProjectToScreen(const ScreenProjectionView* view,
                                                      const std::array<int32_t, 4>& viewport, float x, float y,
                                                      float z, int32_t heightOffset)
{
    const float height = y + float(heightOffset);
    ScreenProjection out;
    float nx = 0.0f;
    float ny = 0.0f;
    if (view == nullptr) {
        out.depth = -1;
    } else {
        const auto& m = view->columns;
        auto clip = [&](size_t row) { return m[0][row] * x + m[2][row] * z + m[3][row] + m[1][row] * height; };
        const float w = clip(3);
        // A point on the camera's plane divides by nothing: it goes with the points behind.
        if (!(w > 0.0f)) {
            out.depth = 1;
            nx = x + 1.0f;
            ny = height + 1.0f;
        } else {
            const auto& d = view->depthRow;
            out.depth = ScriptFloatToInt(d[0] * x + d[2] * z + (d[1] * height + d[3]));
            nx = clip(0) / w + 1.0f;
            ny = 1.0f - clip(1) / w;
        }
    }
    out.x = ScriptFloatToInt(float(viewport[2]) * 0.5f * nx + float(viewport[0]));
    out.y = ScriptFloatToInt(float(viewport[3]) * 0.5f * ny + float(viewport[1]));
    return out;
}


// The projection operations' shared step: pops the height offset from the int stack and pushes
// screen x (in its place), screen y and the depth. A script error when the int stack holds no
// offset. Main thread.
[[nodiscard]] const ScriptStatus* PushScreenProjection(ScriptVMState& state, const ScreenProjectionView* view,
                                                       const std::array<int32_t, 4>& viewport, float x, float y,
                                                       float z);

// The tiles a step of `steps` along the camera's horizontal view direction (u, v) moves by, snapped
// to the eight compass directions: diagonal when the smaller of the two components is more than
// 0.35 of the larger, else along the larger alone. Steps of 0 or less go the other way.
struct TileStep {
    int32_t dx = 0;
    int32_t dz = 0;
};
[[nodiscard]] TileStep StepAlongView(float u, float v, int32_t steps);

} // namespace hvn
