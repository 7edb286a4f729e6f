#pragma once

#include "core/ScreenProjection.h"
#include "core/String.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

struct Matrix44;

// One text label anchored at a world position, added by a server message and drawn each frame
// over the scene. The colour is 0xRRGGBBAA.
struct WorldTextLabel {
    String text;
    int32_t level = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint16_t value = 0;
    uint32_t colour = 0xFFFFFFFF;
};

// The labels in the order they were added; the frame draw never removes them.
// Main thread only.
using WorldTextList = std::vector<WorldTextLabel>;

// Calls `draw` for every label in list order that is in front of the camera and has text, with
// its screen position. Main thread only.
void ForEachVisibleLabel(const WorldTextList& labels, const Matrix44& view, const Matrix44& projection,
                         int32_t screenWidth, int32_t screenHeight,
                         const std::function<void(const WorldTextLabel& label, int32_t x, int32_t y)>& draw);

} // namespace hvn
