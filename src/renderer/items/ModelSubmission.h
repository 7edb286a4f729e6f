#pragma once

#include "core/SharedPtr.h"
#include "renderer/items/ModelPartDraws.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/SceneRenderer.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace hvn {

struct DeviceCapabilities;
class MeshPart;
class Model;
struct Matrix44;
class RenderItemLists;
class RenderView;
class TextureManager;
struct Vector4f;

// One level-of-detail slot's rule: distance levels start at distanceStart and grow by
// distanceRatio; size levels fall from sizeStart by sizeRatio; the two are blended by weight and
// the result moved by bias.
struct LevelOfDetailRule {
    float distanceStart;
    float distanceRatio;
    float sizeStart;
    float sizeRatio;
    bool invert;
    float weight;
    int32_t bias;
};

// Slot 0 serves the geometry, forward, highlight and query passes, slot 1 the point-light shadow
// pass, slot 2 the reflection pass.
inline constexpr std::array<LevelOfDetailRule, 3> kLevelOfDetailRules {{
    {5000.0f, 1.7f, 0.115f, 3.5f, true, 0.0f, -2},
    {12000.0f, 2.2f, 0.009f, 4.0f, false, 0.15f, 1},
    {50000.0f, 1.0f, 0.009f, 4.0f, false, 0.5f, 2},
}};

// The level one slot draws for a part whose box starts at view depth nearDepth, whose bounding
// volume has radius `radius` and projects to projectedSizeSquared, with levels 0 .. highest.
[[nodiscard]] int32_t LevelOfDetailFor(const LevelOfDetailRule& rule, float nearDepth, float radius,
                                       float projectedSizeSquared, int32_t highest);

// The squared radius, in normalised device units, of a sphere seen through the view and
// projection; infinity for a sphere at or behind the eye.
[[nodiscard]] float ProjectedSizeSquared(const Vector4f& centre, float radius, const Matrix44& view,
                                         const Matrix44& projection);

// The bucket of a mesh part: 2 when drawn see-through, 5 for a glowing part in a refracting view,
// else the blend mode's number. Blend modes come from model files: one above 2 files as opaque.
[[nodiscard]] uint32_t MeshPartBucket(bool seeThrough, bool refractiveGlow, uint8_t blendMode);

// Whether the map square under world position (x, z) has a point-light grid with a texture.
// Positions outside the square grid (NaN, or too large for a square number) have none.
[[nodiscard]] bool HasPointLightGridAt(float x, float z);

// What filing a model's items reads beyond the view: the key services (no cache: slots are not
// prepared and keys carry the programs the slots hold), the query distance (negative: no limit),
// the HDR flag of the current view record, and the reach of the effects whose parts switch with
// distance.
struct ModelSubmitSettings {
    SortKeyServices services;
    float queryDistance = -1.0f;
    bool hdrScaleView = false;
    float sunShadowDistance = std::numeric_limits<float>::infinity();
    float pointShadowDistance = std::numeric_limits<float>::infinity();
    float fogDistance = std::numeric_limits<float>::infinity();
    // False when the volumetric scattering effect declines the view.
    bool volumetricAllowed = true;
    // Where a part's extra texture is fetched from (null: never fetched) and the source flags
    // it is asked for with (ExtraTextureFlags).
    TextureManager* extraTextures = nullptr;
    uint32_t extraTextureFlags = 0;
};

// The source flags of a part's extra texture for the device: a DXT1 source where the device
// decodes S3TC, else a KTX source where it decodes ETC2, else uncompressed RGBA; each marked sRGB
// where the device samples sRGB textures.
[[nodiscard]] uint32_t ExtraTextureFlags(const DeviceCapabilities& caps);

// Files one mesh part's items for every pass of the view (see ModelSubmission.cpp). The part
// index orders parts of one layer and picks the part's occlusion query. Main thread.
void SubmitMeshPartPasses(MeshPart& part, RenderItemLists& lists, const ModelSubmitSettings& settings,
                          const RenderView& view, const ShaderEffectSet& effects, uint8_t partIndex,
                          std::span<const Matrix44> instances = {});

// Files the model's items for the view: its quad parts, its occlusion queries (made anew when the
// model has more mesh parts than queries), then its mesh parts. Every item takes `hidden`, the
// model's item filter (an object group's items left out or highlighted by their group id), and
// `instances`, the transforms the model is drawn with once each (none from the scene renderer:
// the model draws once); both must stay where they are until the lists are drawn. Main thread.
void SubmitModelToRenderLists(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                              const RenderView& view, const ShaderEffectSet& effects,
                              const HiddenGroupList& hidden = std::nullopt,
                              std::span<const Matrix44> instances = {});

// A model as the scene renderer's groups hold it; its state follows the model's before each
// collection is read, so refresh it with SyncState once per frame.
class ModelSubmission final : public SubmittableModel {
public:
    explicit ModelSubmission(SharedPtr<Model> model);
    void SyncState();
    void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                             const ShaderEffectSet& effects, const void* extra) override;

    SharedPtr<Model> model;
    ModelSubmitSettings settings;
};

} // namespace hvn
