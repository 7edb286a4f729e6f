/*
 * Turns a component's pose and rectangle into the matrices that place its model in a clip area.
 * ModelMatrix poses the model, while the results of Scale, Place and DepthOf reach Projection
 * through a Frame. PoseAngle, ModelMatrix and Place each branch on the fine-pose flag, so one
 * picture must use the same flag throughout.
 */
#include "ui/ModelSpriteView.h"

#include "core/BoundingBox.h"
#include "core/Matrix33.h"

#include <bit>
#include <cmath>

namespace hvn {

namespace ModelSpriteView {

namespace {

// Must stay a power of two, because PoseAngle wraps with a mask; the factor below is 2 pi / 16384
// and has to change with it.
constexpr uint32_t kFineTurn = 16384;
constexpr float kRadiansPerFineUnit = 0.0003834952f;
constexpr uint32_t kSmallSquare = 512;
constexpr uint32_t kLargeSquare = 1024;

Matrix44 Rotation(const Matrix33& r)
{
    Matrix44 m;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m.m[4 * row + column] = r.At(row, column);
    return m;
}

Matrix44 Translation(float x, float y, float z)
{
    Matrix44 m;
    Matrix44::MakeTranslationMatrix(m, Vector3f {x, y, z});
    return m;
}

// Zero and negative sizes give 1; 600 gives 1024.
uint32_t PowerOfTwoAtLeast(int32_t pixels)
{
    return pixels <= 1 ? 1u : std::bit_ceil(uint32_t(pixels));
}

} // namespace

float PoseAngle(int32_t value, bool finePose)
{
    // Unsigned arithmetic wraps any value; the coarse unit is eight fine ones.
    const uint32_t units = finePose ? uint32_t(value) : uint32_t(value) * 8u;
    // Coarse -512 becomes -4096 fine units, masks to 12288 and folds back to -4096, which is
    // -pi/2. Exactly half a turn stays positive.
    int32_t a = int32_t(units & (kFineTurn - 1));
    if (a > int32_t(kFineTurn / 2))
        a -= int32_t(kFineTurn);
    return float(a) * kRadiansPerFineUnit;
}

Matrix44 ModelMatrix(const Pose& pose, int32_t centring)
{
    const bool fine = pose.finePose;
    Matrix44 m = Rotation(Matrix33::RotationZ(PoseAngle(pose.angleZ, fine)));
    Matrix44::Multiply(m, m, Rotation(Matrix33::RotationY(PoseAngle(pose.angleY, fine))));
    if (fine) {
        Matrix44::Multiply(m, m, Rotation(Matrix33::RotationX(PoseAngle(pose.angleX, fine))));
        // Applied after the rotations, so the offsets are not turned with the model.
        Matrix44::Multiply(m, m, Translation(float(pose.offsetX), float(pose.offsetY), float(pose.offsetZ)));
        return m;
    }
    const float viewX = 4.0f * float(pose.viewOffsetX);
    const float viewY = 4.0f * float(pose.viewOffsetY);
    // The view's y offset also moves the model in depth.
    Matrix44::Multiply(m, m, Translation(viewX, -(float(centring) + viewY), viewY));
    // The tilt follows the translation, so it swings the shifted model about the origin as well as
    // turning it.
    Matrix44::Multiply(m, m, Rotation(Matrix33::RotationX(-PoseAngle(pose.angleX, fine))));
    // Element 14 is the z translation for row vectors; adding after the tilt keeps this distance
    // unrotated. A zoom of 100 adds 400.
    m.m[14] += 4.0f * float(pose.zoom);
    return m;
}

int32_t Scale(int32_t size, int32_t referenceSize)
{
    if (referenceSize <= 0)
        return 512;
    // The product is 64-bit so large sizes cannot overflow it; 300 against 200 gives 768, one and
    // a half times 512.
    return int32_t(int64_t(size) * 512 / referenceSize);
}

TargetSize ChooseTargetSize(int32_t pixelWidth, int32_t pixelHeight)
{
    TargetSize size {PowerOfTwoAtLeast(pixelWidth), PowerOfTwoAtLeast(pixelHeight)};
    // Few sizes, so that components of different sizes share pooled targets.
    if (size.width <= kSmallSquare && size.height <= kSmallSquare)
        return {kSmallSquare, kSmallSquare};
    if (size.width <= kLargeSquare && size.height <= kLargeSquare)
        return {kLargeSquare, kLargeSquare};
    // Reached only when a side exceeds 1024: 1500 x 300 stays 2048 x 512, whereas 600 x 300 became
    // 1024 square above.
    return size;
}

Placement Place(const Pose& pose, int32_t x, int32_t y, int32_t width, int32_t height, int32_t left, int32_t top,
                int32_t scaleX, int32_t scaleY)
{
    Placement placement {x + width / 2 - left, y + height / 2 - top, pose.zoom};
    if (!pose.finePose) {
        placement.zoom = pose.zoom * 4;
        // The shift divides by 512 and rounds down, so scale 256 with offset -3 moves the centre
        // by -2, not -1.
        placement.centreX += int32_t((int64_t(scaleX) * pose.offsetX) >> 9);
        placement.centreY += int32_t((int64_t(scaleY) * pose.offsetY) >> 9);
    }
    return placement;
}

DepthRange DepthOf(const BoundingBox& placedBox, int32_t zoom)
{
    // The zero range returned here has equal planes, which Projection refuses.
    if (placedBox.IsEmpty())
        return {};
    return {placedBox.min.z - float(zoom), placedBox.max.z + float(zoom)};
}

bool Projection(const Frame& frame, Matrix44& projection, Matrix44& inverse)
{
    const float w = float(frame.clipWidth);
    const float h = float(frame.clipHeight);
    const float sx = float(frame.scaleX);
    const float sy = float(frame.scaleY);
    const float cx = float(frame.placement.centreX);
    const float cy = float(frame.placement.centreY);
    const float n = frame.depth.nearPlane;
    const float f = frame.depth.farPlane;
    // Any of these would fill the matrix with infinities or collapse it.
    if (frame.clipWidth <= 0 || frame.clipHeight <= 0 || frame.scaleX == 0 || frame.scaleY == 0 || !(f != n)
        || !std::isfinite(n) || !std::isfinite(f))
        return false;
    Matrix44 p;
    if (!frame.orthographic) {
        p.m[0] = 2.0f * sx / w;
        p.m[5] = 2.0f * sy / h;
        // This term is multiplied by depth and then divided by it, so the centre stays put at any
        // distance: cx 50 in a width of 200 gives -0.5.
        p.m[8] = 2.0f * cx / w - 1.0f;
        p.m[9] = 1.0f - 2.0f * cy / h;
        p.m[10] = (f + n) / (f - n);
        p.m[11] = 1.0f;
        p.m[14] = 2.0f * f * n / (n - f);
        p.m[15] = 0.0f;
    } else {
        const float z = float(frame.placement.zoom);
        if (frame.placement.zoom == 0)
            return false;
        // Clip edges in model units around the centre: width 400, cx 100, zoom 400 and scale 512
        // give -78.125 and 234.375.
        const float l = -cx * z / sx;
        const float r = (w - cx) * z / sx;
        const float t = -cy * z / sy;
        const float b = (h - cy) * z / sy;
        p.m[0] = 2.0f / (r - l);
        p.m[5] = 2.0f / (b - t);
        p.m[10] = 2.0f / (f - n);
        p.m[12] = (l + r) / (l - r);
        // t and b grow downwards while y grows upwards, so y = -t lands on +1 and y = -b on -1.
        p.m[13] = -(t + b) / (t - b);
        p.m[14] = (f + n) / (n - f);
    }
    // Inverse works in place, so it gets a copy, and the outputs are written only once it has
    // succeeded.
    Matrix44 inverted = p;
    if (!Matrix44::Inverse(inverted))
        return false;
    projection = p;
    inverse = inverted;
    return true;
}

} // namespace ModelSpriteView

} // namespace hvn
