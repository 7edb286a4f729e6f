#pragma once

#include <cstdint>

namespace hvn {

struct BoundingBox;
struct Matrix44;

// Where a world point lands on a screen of the given size in pixels, through
// M = view x projection (row vectors: p x V x P); y grows upwards from the bottom edge. False when
// the point is not in front of the camera (clip w not above 0). Any thread.
[[nodiscard]] bool ProjectToScreen(const Matrix44& viewProjection, float x, float y, float z, int32_t screenWidth,
                                        int32_t screenHeight, int32_t& screenX, int32_t& screenY);

// An entity's box on the screen as the upright line through its centre from its lowest to its
// highest point, with a half width in pixels measured at the farther end.
struct ScreenBounds {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
    int32_t halfWidth = 0;
    uint8_t valid = 0;

    // Fills out from the box's centre line at its smallest and largest y: false (and valid 0)
    // when either end lies behind the viewer or before the near plane. The half width is the
    // larger of the box's half extents on x and z, offset in clip space at the farther end (by
    // the projection's first column and its translation). Screen coordinates are
    // (ndc + 1) x size / 2 on both axes, truncated. Any thread.
    static bool Project(ScreenBounds& out, const Matrix44& projection, const Matrix44& viewProjection,
                        int32_t screenWidth, int32_t screenHeight, const BoundingBox& box);
};

// The box's vertical centre line on the screen, as ScreenBounds::Project (one implementation
// under the name the item objects' screen bounds use).
bool ProjectBoxCentreLine(ScreenBounds& out, const Matrix44& projection, const Matrix44& viewProjection,
                          int32_t screenWidth, int32_t screenHeight, const BoundingBox& box);

} // namespace hvn
