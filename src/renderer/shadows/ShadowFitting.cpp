/*
 * Fits a shadow cascade to a slice of the camera's view depth, and reduces a camera depth image to
 * a coarse receiver grid in the cascade's light space. FitCascadeSlice makes the first fit from
 * the camera and sun matrices alone. GatherLightSpaceBounds and then NarrowBoundsToItems can
 * tighten its light box to submitted items. They change bounds only, so the projection must be
 * rebuilt afterwards and snapped to texels last, since a rebuild discards the snapped translation.
 * No state is kept between calls; results leave through reference parameters and return values.
 */
#include "renderer/shadows/ShadowFitting.h"

#include "renderer/passes/RenderItemLists.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace hvn {

namespace {

// Doubles as the mark of an empty box: GatherLightSpaceBounds starts from it and
// NarrowBoundsToItems compares against it exactly, so both must use the same value.
constexpr float kFloatMax = FLT_MAX;
// |up . forward| above this makes the world up unusable for the sphere fit's look-at.
constexpr double kParallelLimit = 0.9999998807907104;
// Bits of an item's flags. The caster and receiver bits are independent: an item with both widens
// both boxes, and one with neither widens none.
constexpr uint32_t kFittingCasterFlag = 1;
constexpr uint32_t kFittingReceiverFlag = 2;
constexpr uint32_t kEnlargeFlag = 0x10;
constexpr float kEnlargeScale = 1.25f;

float Distance(const Vector3f& a, const Vector3f& b)
{
    const Vector3f d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

float Axis(const Vector3f& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The sphere around the eight slice corners: the smallest of the box-centred, the centroid and
// the grown sphere, earlier candidates winning ties.
void BoundingSphere(const std::array<Vector3f, 8>& corners, Vector3f& centre, float& radius)
{
    Vector3f boxMin {kFloatMax, kFloatMax, kFloatMax};
    Vector3f boxMax {-kFloatMax, -kFloatMax, -kFloatMax};
    Vector3f sum {};
    std::array<int, 3> lowest {0, 0, 0};
    std::array<int, 3> highest {0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const Vector3f& p = corners[size_t(i)];
        boxMin = {std::min(boxMin.x, p.x), std::min(boxMin.y, p.y), std::min(boxMin.z, p.z)};
        boxMax = {std::max(boxMax.x, p.x), std::max(boxMax.y, p.y), std::max(boxMax.z, p.z)};
        sum = sum + p;
        for (int axis = 0; axis < 3; ++axis) {
            // The strict comparisons keep the first corner on a tie, so equal corners always give
            // the same starting pair.
            if (Axis(p, axis) < Axis(corners[size_t(lowest[size_t(axis)])], axis))
                lowest[size_t(axis)] = i;
            if (Axis(p, axis) > Axis(corners[size_t(highest[size_t(axis)])], axis))
                highest[size_t(axis)] = i;
        }
    }
    const Vector3f boxCentre = (boxMin + boxMax) * 0.5f;
    const Vector3f centroid = sum * (1.0f / 8.0f);

    // The grown sphere starts from the two extreme corners of the axis with the largest spread,
    // which then form its first diameter.
    int widest = 0;
    float widestSpan = corners[size_t(highest[0])].x - corners[size_t(lowest[0])].x;
    for (int axis = 1; axis < 3; ++axis) {
        const float span = Axis(corners[size_t(highest[size_t(axis)])], axis) -
                           Axis(corners[size_t(lowest[size_t(axis)])], axis);
        if (span > widestSpan) {
            widest = axis;
            widestSpan = span;
        }
    }
    const Vector3f& a = corners[size_t(lowest[size_t(widest)])];
    const Vector3f& b = corners[size_t(highest[size_t(widest)])];
    Vector3f grownCentre = (a + b) * 0.5f;
    float grownRadius = Distance(a, b) * 0.5f;

    float boxRadius = 0.0f;
    float centroidRadius = 0.0f;
    for (const Vector3f& p : corners) {
        boxRadius = std::max(boxRadius, Distance(p, boxCentre));
        centroidRadius = std::max(centroidRadius, Distance(p, centroid));
        const float d = Distance(p, grownCentre);
        if (d > grownRadius) {
            // Grows the sphere just enough to reach p while still enclosing the old one. With
            // radius 2 and d = 4, grow is 1: the radius becomes 3 and the centre moves 1 towards
            // p, leaving p exactly on the surface. d cannot be 0 here because it exceeds a radius
            // that is never negative.
            const float grow = (d - grownRadius) * 0.5f;
            grownRadius += grow;
            grownCentre = grownCentre + (p - grownCentre) * (grow / d);
        }
    }

    centre = boxCentre;
    radius = boxRadius;
    if (centroidRadius < radius) {
        centre = centroid;
        radius = centroidRadius;
    }
    if (grownRadius < radius) {
        centre = grownCentre;
        radius = grownRadius;
    }
}

}

bool BuildCascadeProjection(Matrix44& out, const Vector4f& min, const Vector4f& max, bool depthMinusOneToOne)
{
    // Written so that NaN widths fail too.
    if (!(max.x - min.x > 0.0f) || !(max.y - min.y > 0.0f) || !(max.z - min.z > 0.0f))
        return false;
    Matrix44 p;
    std::fill(std::begin(p.m), std::end(p.m), 0.0f);
    // Matrices here transform row vectors, so the translation sits in m[12] to m[14]. For x from
    // -10 to 30 the scale is 0.05 and the translation 20 / -40 = -0.5, which takes -10 to -1 and
    // 30 to 1.
    p.m[0] = 2.0f / (max.x - min.x);
    p.m[5] = 2.0f / (max.y - min.y);
    p.m[12] = (min.x + max.x) / (min.x - max.x);
    p.m[13] = (min.y + max.y) / (min.y - max.y);
    if (depthMinusOneToOne) {
        p.m[10] = 2.0f / (max.z - min.z);
        p.m[14] = (min.z + max.z) / (min.z - max.z);
    } else {
        // For z from -150 to 50 this gives scale 0.005 and translation 0.75, so -150 lands on 0
        // and 50 on 1.
        p.m[10] = 1.0f / (max.z - min.z);
        p.m[14] = min.z / (min.z - max.z);
    }
    p.m[15] = 1.0f;
    out = p;
    return true;
}

void FitCascadeSlice(CascadeFit& fit, const CameraMatrices& camera, const Matrix44& sunView, float nearSplit,
                     float farSplit, const CascadeFitSettings& settings)
{
    fit.nearSplit = nearSplit;
    fit.farSplit = farSplit;
    // The inversion works in place, hence the copies: the camera's own matrices stay untouched.
    Matrix44 inverseView = camera.view;
    (void)Matrix44::Inverse(inverseView);
    Matrix44 inverseProjection = camera.projection;
    (void)Matrix44::Inverse(inverseProjection);

    // Unprojects the middle of each frustum edge at clip depth 1. Only the ratios x/z and y/z are
    // used below, and w cancels out of them, so no perspective divide is needed. Taking each side
    // separately also handles off-centre projections.
    const Vector4f right = Matrix44::Transform(Vector4f {1.0f, 0.0f, 1.0f, 1.0f}, inverseProjection);
    const Vector4f left = Matrix44::Transform(Vector4f {-1.0f, 0.0f, 1.0f, 1.0f}, inverseProjection);
    const Vector4f top = Matrix44::Transform(Vector4f {0.0f, 1.0f, 1.0f, 1.0f}, inverseProjection);
    const Vector4f bottom = Matrix44::Transform(Vector4f {0.0f, -1.0f, 1.0f, 1.0f}, inverseProjection);
    const float slopeRight = right.x / right.z;
    const float slopeLeft = left.x / left.z;
    const float slopeTop = top.y / top.z;
    const float slopeBottom = bottom.y / bottom.z;

    std::array<Vector3f, 8> corners;
    for (int k = 0; k < 2; ++k) {
        // A slope times a view depth gives the position of that side: slope 0.5 at depth 100 puts
        // the corner at x = 50. The corners are in view space, looking along positive z.
        const float d = k == 0 ? nearSplit : farSplit;
        corners[size_t(4 * k + 0)] = {slopeRight * d, slopeTop * d, d};
        corners[size_t(4 * k + 1)] = {slopeLeft * d, slopeTop * d, d};
        corners[size_t(4 * k + 2)] = {slopeLeft * d, slopeBottom * d, d};
        corners[size_t(4 * k + 3)] = {slopeRight * d, slopeBottom * d, d};
    }

    Vector3f centre;
    BoundingSphere(corners, centre, fit.sphereRadius);
    // The sphere is found in view space, so its radius depends on the projection and the splits
    // but not on where the camera stands or looks. Only the centre has to be taken to world space.
    fit.sphereCentre = Matrix44::TransformPoint(centre, inverseView);

    Matrix44 toLight;
    // Goes from view space to world and on to the sun's light space in one matrix; with row
    // vectors the left factor applies first.
    Matrix44::Multiply(toLight, inverseView, sunView);
    Vector3f lightMin {kFloatMax, kFloatMax, kFloatMax};
    Vector3f lightMax {-kFloatMax, -kFloatMax, -kFloatMax};
    for (const Vector3f& corner : corners) {
        const Vector3f p = Matrix44::TransformPoint(corner, toLight);
        lightMin = {std::min(lightMin.x, p.x), std::min(lightMin.y, p.y), std::min(lightMin.z, p.z)};
        lightMax = {std::max(lightMax.x, p.x), std::max(lightMax.y, p.y), std::max(lightMax.z, p.z)};
    }

    if (settings.mode == 2) {
        // The third column of the sun view is the world direction of its z axis, used as the look
        // direction of the sphere fit.
        const double forward[3] = {sunView.m[2], sunView.m[6], sunView.m[10]};
        double up[3] = {0.0, 1.0, 0.0};
        // A look direction parallel to the up vector leaves the sideways axis undefined, so a sun
        // straight above or below switches to world x as up.
        if (std::fabs(forward[1]) > kParallelLimit) {
            up[0] = 1.0;
            up[1] = 0.0;
        }
        const double eye[3] = {fit.sphereCentre.x, fit.sphereCentre.y, fit.sphereCentre.z};
        const double target[3] = {eye[0] + forward[0], eye[1] + forward[1], eye[2] + forward[2]};
        Matrix44::LookAtPrecise(fit.lightView, eye, target, up);
        // The eye is the sphere centre, so the box is symmetric around the light view's origin.
        // Its width stays the same as the camera turns, which keeps the world size of a shadow
        // texel steady.
        const float r = fit.sphereRadius;
        fit.lightBoxMin = {-r, -r, -r, 1.0f};
        fit.lightBoxMax = {r, r, r, 1.0f};
    } else {
        fit.lightView = sunView;
        fit.lightBoxMin = {lightMin.x, lightMin.y, lightMin.z, 1.0f};
        fit.lightBoxMax = {lightMax.x, lightMax.y, lightMax.z, 1.0f};
    }
    // Has to follow both branches, which overwrite the box, and precede the projection built from
    // it. With a radius of 100 and an extension of -150, near z goes from -100 to -250 and the
    // depth range becomes 350.
    fit.lightBoxMin.z += settings.casterDepthExtension;
    (void)BuildCascadeProjection(fit.projection, fit.lightBoxMin, fit.lightBoxMax, settings.depthMinusOneToOne);
    // When the box has no width on some axis, the projection keeps its previous value, and the
    // frustum and view transforms are derived from that one.
    Frustum::FromMatrices(fit.frustum, fit.lightView, fit.projection);
    CameraMatrices::Set(fit.viewTransforms, fit.lightView, fit.projection);

    OrientedBox box;
    // Uses the slice's own light bounds rather than lightBoxMin and lightBoxMax, so neither the
    // sphere fit nor the depth extension affects this box.
    box.centre = {(lightMin.x + lightMax.x) * 0.5f, (lightMin.y + lightMax.y) * 0.5f, (lightMin.z + lightMax.z) * 0.5f,
                  1.0f};
    box.halfExtents = {(lightMax.x - lightMin.x) * 0.5f, (lightMax.y - lightMin.y) * 0.5f,
                       (lightMax.z - lightMin.z) * 0.5f, 0.0f};
    // The bounds were measured with sunView, so its inverse must take them back to world space; in
    // mode 2 fit.lightView is a different matrix.
    Matrix44 inverseSun = sunView;
    (void)Matrix44::Inverse(inverseSun);
    OrientedBox::Transform(box, inverseSun);
    fit.casterBox = box;
}

Matrix44 SnapProjectionToTexels(Matrix44& projection, const Matrix44& view, float viewportTexels)
{
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, view, projection);
    // Clip space is 2 units wide, so half the viewport size converts a clip translation to texels.
    // A size of zero or less skips the snap and the plain product is returned.
    const float half = 0.5f * viewportTexels;
    if (half > 0.0f) {
        const float tx = half * viewProjection.m[12];
        const float ty = half * viewProjection.m[13];
        // Adding to the projection's translation moves the product by the same amount, as the
        // view's last column is 0, 0, 0, 1. With 1024 texels and a translation of 0.1, tx is 51.2
        // and rounds to 51, so the shift is -0.2 texels, about -0.00039. Whole-texel steps keep
        // shadow edges from shimmering as the camera moves.
        projection.m[12] += (2.0f / viewportTexels) * (std::round(tx) - tx);
        projection.m[13] += (2.0f / viewportTexels) * (std::round(ty) - ty);
        Matrix44::Multiply(viewProjection, view, projection);
    }
    return viewProjection;
}

void OrientedBoxBounds(const OrientedBox& box, Vector3f& min, Vector3f& max)
{
    const Vector3f& h = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    // Along each coordinate axis the box reaches as far as the absolute parts of its three scaled
    // axes add up to. A square of half extents 1 turned by 45 degrees reaches 0.707 + 0.707 =
    // 1.414.
    const Vector3f reach {
        std::fabs(box.axisX.x) * h.x + std::fabs(box.axisY.x) * h.y + std::fabs(box.axisZ.x) * h.z,
        std::fabs(box.axisX.y) * h.x + std::fabs(box.axisY.y) * h.y + std::fabs(box.axisZ.y) * h.z,
        std::fabs(box.axisX.z) * h.x + std::fabs(box.axisY.z) * h.y + std::fabs(box.axisZ.z) * h.z,
    };
    const Vector3f centre {box.centre.x, box.centre.y, box.centre.z};
    min = centre - reach;
    max = centre + reach;
}

void GatherLightSpaceBounds(LightSpaceBounds& out, const RenderItemLists& lists, uint32_t passId,
                            const Matrix44& lightView)
{
    // Starts inside out, so the first item replaces every bound, and a box that no item joins
    // stays recognisable as empty.
    out.casterMin = out.receiverMin = {kFloatMax, kFloatMax, kFloatMax};
    out.casterMax = out.receiverMax = {-kFloatMax, -kFloatMax, -kFloatMax};
    for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket) {
        for (const RenderItemEntry& entry : lists.Bucket(passId, bucket).entries) {
            if (!entry.item)
                continue;
            // A copy, because the enlargement and the transform below change the box and must not
            // reach the item's own bounds.
            OrientedBox box = entry.item->occlusionBounds;
            if ((entry.item->flags & kEnlargeFlag) != 0) {
                box.halfExtents.x *= kEnlargeScale;
                box.halfExtents.y *= kEnlargeScale;
                box.halfExtents.z *= kEnlargeScale;
            }
            OrientedBox::Transform(box, lightView);
            Vector3f min;
            Vector3f max;
            OrientedBoxBounds(box, min, max);
            if ((entry.item->flags & kFittingCasterFlag) != 0) {
                out.casterMin = {std::min(out.casterMin.x, min.x), std::min(out.casterMin.y, min.y),
                                 std::min(out.casterMin.z, min.z)};
                out.casterMax = {std::max(out.casterMax.x, max.x), std::max(out.casterMax.y, max.y),
                                 std::max(out.casterMax.z, max.z)};
            }
            if ((entry.item->flags & kFittingReceiverFlag) != 0) {
                out.receiverMin = {std::min(out.receiverMin.x, min.x), std::min(out.receiverMin.y, min.y),
                                   std::min(out.receiverMin.z, min.z)};
                out.receiverMax = {std::max(out.receiverMax.x, max.x), std::max(out.receiverMax.y, max.y),
                                   std::max(out.receiverMax.z, max.z)};
            }
        }
    }
}

void NarrowBoundsToItems(Vector4f& min, Vector4f& max, const LightSpaceBounds& items)
{
    auto emptyMin = [](const Vector3f& v) { return v.x == kFloatMax && v.y == kFloatMax && v.z == kFloatMax; };
    auto emptyMax = [](const Vector3f& v) { return v.x == -kFloatMax && v.y == -kFloatMax && v.z == -kFloatMax; };
    const Vector3f stored0 {min.x, min.y, min.z};
    const Vector3f stored1 {max.x, max.y, max.z};
    const Vector3f casterMin = emptyMin(items.casterMin) ? stored0 : items.casterMin;
    const Vector3f casterMax = emptyMax(items.casterMax) ? stored1 : items.casterMax;
    const Vector3f receiverMin = emptyMin(items.receiverMin) ? stored0 : items.receiverMin;
    const Vector3f receiverMax = emptyMax(items.receiverMax) ? stored1 : items.receiverMax;

    // With stored x from -50 to 50, casters from -20 to 80 and receivers from -60 to 10, the
    // result is -20 to 10.
    const float x0 = std::max({stored0.x, casterMin.x, receiverMin.x});
    const float x1 = std::min({stored1.x, casterMax.x, receiverMax.x});
    const float y0 = std::max({stored0.y, casterMin.y, receiverMin.y});
    const float y1 = std::min({stored1.y, casterMax.y, receiverMax.y});
    // Casters have no say in the far end: one beyond the last receiver has nothing to shade. The
    // near end stays put so that casters in front of the receivers are kept.
    const float z1 = std::min(stored1.z, receiverMax.z);
    // Both ends change together or not at all, so the range can never turn inside out and fail the
    // projection build.
    if (x1 > x0) {
        min.x = x0;
        max.x = x1;
    }
    if (y1 > y0) {
        min.y = y0;
        max.y = y1;
    }
    if (z1 > min.z)
        max.z = z1;
    min.w = 1.0f;
    max.w = 1.0f;
}

float DilateReceiverGrid(const ReceiverGrid& raw, int32_t dilation, ReceiverGrid& filtered)
{
    float smallest = kFloatMax;
    // Integer division makes even windows lean towards lower indices: 3 covers offsets -1 to 1,
    // while 4 covers -2 to 1. The raw and filtered grids must be separate objects, since later
    // cells still read raw neighbours of cells already written.
    const int32_t half = dilation / 2;
    for (int32_t row = 0; row < ReceiverGrid::kRows; ++row) {
        for (int32_t column = 0; column < ReceiverGrid::kColumns; ++column) {
            float value = 1.0f;
            const int32_t r0 = std::max(row - half, 0);
            const int32_t r1 = std::min(row - half + dilation - 1, ReceiverGrid::kRows - 1);
            const int32_t c0 = std::max(column - half, 0);
            const int32_t c1 = std::min(column - half + dilation - 1, ReceiverGrid::kColumns - 1);
            for (int32_t r = r0; r <= r1; ++r) {
                for (int32_t c = c0; c <= c1; ++c)
                    value = std::min(value, raw.cells[size_t(r * ReceiverGrid::kColumns + c)]);
            }
            filtered.cells[size_t(row * ReceiverGrid::kColumns + column)] = value;
            smallest = std::min(smallest, value);
        }
    }
    return smallest;
}

float BuildReceiverGrid(std::span<const float> depth, int32_t width, int32_t height, const Matrix44& viewProjection,
                        const Matrix44& cascadeViewProjection, int32_t dilation, ReceiverGrid& raw,
                        ReceiverGrid& filtered)
{
    // 1.0 marks a cell that no texel reached, and equals a receiver on the cascade's near plane.
    raw.cells.fill(1.0f);
    Matrix44 unproject = viewProjection;
    (void)Matrix44::Inverse(unproject);
    // Sizes of zero or less, or a depth buffer shorter than the image, skip the projection; the
    // dilation then runs over a grid of ones and the result is 1.0.
    const size_t texels = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    if (texels > 0 && depth.size() >= texels) {
        for (int32_t i = 0; i < height; ++i) {
            for (int32_t j = 0; j < width; ++j) {
                const float d = depth[size_t(i) * size_t(width) + size_t(j)];
                // Undoes the viewport mapping from the texel's top left corner: column 0 gives x =
                // -1 and row 0 gives y = 1. Depth is flipped as well, with 0 going to clip z 1 and
                // 1 to clip z -1, so viewProjection has to follow that convention.
                const Vector4f clip {2.0f * float(j) / float(width) - 1.0f, 1.0f - 2.0f * float(i) / float(height),
                                     1.0f - 2.0f * d, 1.0f};
                Vector4f world = Matrix44::Transform(clip, unproject);
                // A point with w = 0 lies at infinity and has no world position to divide out.
                if (world.w == 0.0f)
                    continue;
                const float inverseW = 1.0f / world.w;
                world = {world.x * inverseW, world.y * inverseW, world.z * inverseW, 1.0f};
                const Vector4f light = Matrix44::Transform(world, cascadeViewProjection);
                // There is no divide by w, so the cascade matrix must be orthographic. The z
                // mapping also expects clip depth in -1..1.
                const float x = light.x * 0.5f + 0.5f;
                const float y = light.y * 0.5f + 0.5f;
                const float z = light.z * 0.5f + 0.5f;
                // Written as a negation so that NaN coordinates are dropped too, before the
                // integer conversions below, which are undefined for them. Depth is not tested
                // here.
                if (!(x >= 0.0f && x < 1.0f && y >= 0.0f && y < 1.0f))
                    continue;
                const int32_t column = std::min(int32_t(x * float(ReceiverGrid::kColumns)), ReceiverGrid::kColumns - 1);
                // 1 - y rounds to 1 for a tiny y: such a point belongs to the last row.
                const int32_t row = std::min(int32_t((1.0f - y) * float(ReceiverGrid::kRows)), ReceiverGrid::kRows - 1);
                // Smaller means farther from the light: z = 0.25 gives 0.75. A point in front of
                // the near plane, such as z = -0.5, gives 1.5 and cannot lower the cell's initial
                // 1.0.
                const float value = z > 1.0f ? 0.0f : 1.0f - z;
                float& cell = raw.cells[size_t(row * ReceiverGrid::kColumns + column)];
                cell = std::min(cell, value);
            }
        }
    }
    return DilateReceiverGrid(raw, dilation, filtered);
}

}
