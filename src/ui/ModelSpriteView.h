#pragma once

#include "core/Matrix44.h"

#include <cstdint>

namespace hvn {

struct BoundingBox;

// The camera of a model component's picture: the pose matrix of the model, the size of the
// off-screen targets it is drawn into, and the projection that places the model in the clip area
// the interface allows. Pure functions; any thread.
namespace ModelSpriteView {

// The component's pose as its fields hold it.
struct Pose {
    int32_t angleX = 0;
    int32_t angleY = 0;
    int32_t angleZ = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t offsetZ = 0;
    int32_t viewOffsetX = 0;
    int32_t viewOffsetY = 0;
    int32_t zoom = 100;
    // Angles in 16,384ths of a turn and the offsets a 3D translation; else 2,048ths and the
    // offsets shift the picture.
    bool finePose = false;
};

// An angle as radians in (-pi, pi]: 16,384 units a turn with fine pose, else 2,048; any value
// wraps, negative ones too.
[[nodiscard]] float PoseAngle(int32_t value, bool finePose);

// The model matrix (row vectors). Fine pose: rotations about z, y and x, then the offsets as a
// translation. Otherwise rotations about z and y, the view offsets (times 4, the item centring
// `centring` lifting the model), the rotation about x (negated) and 4 x zoom along the view axis.
[[nodiscard]] Matrix44 ModelMatrix(const Pose& pose, int32_t centring);

// The pose scale along one axis: size x 512 / reference size, 512 without a reference size.
[[nodiscard]] int32_t Scale(int32_t size, int32_t referenceSize);

struct TargetSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
// Powers of two covering the picture's pixels, 512 or 1024 square when both sides fit.
[[nodiscard]] TargetSize ChooseTargetSize(int32_t pixelWidth, int32_t pixelHeight);

// Where the model's axis meets the clip area and the effective zoom.
struct Placement {
    int32_t centreX = 0;
    int32_t centreY = 0;
    int32_t zoom = 0;
};
// The component at (x, y) of `width` x `height` inside a clip area whose top-left is (left,
// top): the component's centre relative to the clip area. Without fine pose the zoom is four
// times the pose's and the offsets shift the centre by scale x offset / 512.
[[nodiscard]] Placement Place(const Pose& pose, int32_t x, int32_t y, int32_t width, int32_t height, int32_t left,
                              int32_t top, int32_t scaleX, int32_t scaleY);

struct DepthRange {
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
};
// The placed box's depth, widened by the pose's own zoom on both sides.
[[nodiscard]] DepthRange DepthOf(const BoundingBox& placedBox, int32_t zoom);

// Everything the projection reads: the clip area's size, the pose scales, the placement and the
// depth range.
struct Frame {
    int32_t clipWidth = 0;
    int32_t clipHeight = 0;
    int32_t scaleX = 512;
    int32_t scaleY = 512;
    Placement placement;
    DepthRange depth;
    bool orthographic = false;
};
// The projection (row vectors) and its inverse. Perspective draws a point at depth d at
// (cx + sx x / d, cy - sy y / d) of the clip area; orthographic covers sx / zoom pixels per model
// unit. False, with nothing written, when there is nothing to draw this frame: an empty clip
// area, a zero scale or zoom (orthographic), an empty or zero depth range, or a projection that
// cannot be inverted.
[[nodiscard]] bool Projection(const Frame& frame, Matrix44& projection, Matrix44& inverse);

} // namespace ModelSpriteView

} // namespace hvn
