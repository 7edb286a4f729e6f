#pragma once

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "core/OrientedBox.h"
#include "core/Vector3f.h"
#include "core/Vector4f.h"

#include <array>
#include <cstdint>
#include <span>

namespace hvn {

class RenderItemLists;

// What a cascade fit reads of the sunlight shadow settings for its cascade.
struct CascadeFitSettings {
    // 2 fits a sphere around the slice; 1 also narrows the bounds to the submitted items when the
    // pass begins; anything else keeps the slice's light box.
    int32_t mode = 0;
    // Added to the near bound of the light-space depth range.
    float casterDepthExtension = -150.0f;
    // Depth of the projection in -1..1 instead of 0..1.
    bool depthMinusOneToOne = false;
};

// Everything fitting a cascade to a slice of the camera's view depth produces.
struct CascadeFit {
    float nearSplit = 0.0f;
    float farSplit = 0.0f;
    // Light-space bounds the projection is built from; the near z already carries the caster
    // depth extension. w is 1.
    Vector4f lightBoxMin {0.0f, 0.0f, 0.0f, 1.0f};
    Vector4f lightBoxMax {0.0f, 0.0f, 0.0f, 1.0f};
    Matrix44 lightView;
    Matrix44 projection;
    CameraMatrices viewTransforms;
    // World-space box of the slice's light-space bounds, without the extension.
    OrientedBox casterBox;
    Vector3f sphereCentre;
    float sphereRadius = 0.0f;
    Frustum frustum;
};

// The orthographic projection mapping min..max on x and y to -1..1 and on z to 0..1 (or -1..1).
// An axis of zero or negative width (or a NaN one) has no projection to offer: the answer is
// false and `out` is left alone.
[[nodiscard]] bool BuildCascadeProjection(Matrix44& out, const Vector4f& min, const Vector4f& max,
                                          bool depthMinusOneToOne);

// Fits the cascade to the slice near..far of the camera's view depth (camera.view and
// camera.projection are read) as lit by `sunView`.
void FitCascadeSlice(CascadeFit& fit, const CameraMatrices& camera, const Matrix44& sunView, float nearSplit,
                     float farSplit, const CascadeFitSettings& settings);

// Moves the x and y translation of `projection` so that view x projection translates by a whole
// number of texels of a viewport `viewportTexels` wide (halves rounded away from zero). Answers
// view x projection after the move.
Matrix44 SnapProjectionToTexels(Matrix44& projection, const Matrix44& view, float viewportTexels);

// The light-space box of items: every entry's occlusion box (half extents times 1.25 with flag
// bit 4) taken through `lightView`, merged into the caster box (flag bit 0) and the receiver box
// (flag bit 1). Empty boxes keep min +FLT_MAX and max -FLT_MAX.
struct LightSpaceBounds {
    Vector3f casterMin;
    Vector3f casterMax;
    Vector3f receiverMin;
    Vector3f receiverMax;
};
void GatherLightSpaceBounds(LightSpaceBounds& out, const RenderItemLists& lists, uint32_t passId,
                            const Matrix44& lightView);
// The axis-aligned bounds of an oriented box.
void OrientedBoxBounds(const OrientedBox& box, Vector3f& min, Vector3f& max);

// Narrows stored bounds to the submitted items (fit mode 1): x and y to the overlap of the stored,
// caster and receiver ranges, max z to the nearer of the stored and receiver max; min z kept. An
// empty caster or receiver box counts as the stored one. An axis whose overlap has no width keeps
// its stored range.
void NarrowBoundsToItems(Vector4f& min, Vector4f& max, const LightSpaceBounds& items);

// The occlusion grid of receivers seen by the camera, in a cascade's light space.
struct ReceiverGrid {
    static constexpr int32_t kColumns = 32;
    static constexpr int32_t kRows = 18;
    static constexpr size_t kCells = size_t(kColumns) * size_t(kRows);
    std::array<float, kCells> cells {};
};

// Projects every texel of a w x h depth image (row 0 at the top, depth 0..1) through the inverse
// of `viewProjection` and then `cascadeViewProjection` into the cascade's grid: each cell keeps
// the smallest of 1 - z (0 beyond the cascade's far plane). `raw` is then filtered by a window of
// `dilation` x `dilation` cells into `filtered`. Answers the smallest filtered value.
float BuildReceiverGrid(std::span<const float> depth, int32_t width, int32_t height, const Matrix44& viewProjection,
                        const Matrix44& cascadeViewProjection, int32_t dilation, ReceiverGrid& raw,
                        ReceiverGrid& filtered);

// Minimum filter of `raw` over the window of columns cx - k/2 .. cx - k/2 + k - 1 (rows alike),
// clipped at the grid; 1.0 where the window is empty. Answers the smallest result.
float DilateReceiverGrid(const ReceiverGrid& raw, int32_t dilation, ReceiverGrid& filtered);

}
