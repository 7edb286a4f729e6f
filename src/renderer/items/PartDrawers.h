#pragma once

#include "gl/VertexAttributeSet.h"
#include "renderer/items/RenderSortKeys.h"
#include "shaders/PointLightDataEffect.h"

#include <cstdint>

namespace hvn {

struct DrawState;
class MaterialTable;
struct MeshPartKeyFacts;
class MeshPart;
class MeshPartRenderItem;
struct ModelDrawParams;
struct PipelineState;
class ShaderProgram;
class QuadBatchRenderItem;
class RenderView;
class Renderer;
struct ShaderEffectSet;

// The alpha-test threshold of a mesh part's draw: (byte + 0.5) / 255, but (90 + 0.5) / 255 for
// the special material in passes 0 and 9, and for a default-material part drawn without
// ALPHA_ENABLED and not fading (fade not below 0, or the view without TRANSITIONS) -0.5 / 255
// (nothing discarded) unless an animating task keeps the byte's threshold.
[[nodiscard]] float MeshPartAlphaThreshold(uint8_t alphaByte, uint32_t passId, PartMaterialUse material,
                                           bool alphaEnabled, float fade, bool viewTransitions, bool taskRunning);
// The quad batch form: -0.5 / 255 for the default material, else (byte + 0.5) / 255.
[[nodiscard]] float QuadBatchAlphaThreshold(uint8_t alphaByte, PartMaterialUse material);

// What a mesh part's draw sets as "uTint" and "uHighlightScale".
struct TintUniforms {
    bool setTint = false;
    float tint[4] {0, 0, 0, 0};
    bool setScale = false;
    float scale = 0.0f;
};
// Without the model's highlight switch (fourth highlight value 0 or below) only the tint, when
// TINT is active; with it, the highlight colour and scale for a highlighted item, else the tint
// and -0.5 with TINT active, else zeros.
[[nodiscard]] TintUniforms ChooseTint(const ModelDrawParams& model, bool highlighted, bool tintActive);

// The key facts of a mesh part as the model record holds them: its flag word, its layer (the
// sort byte of its first draw range, 255 without one), whether its model has an atlas, its
// animator as the task (status bytes: always-animate, render mode), its geometry's bone level as
// the animation byte, and, with the renderer's material table, whether it uses the default
// material (without a table it counts as its own).
[[nodiscard]] MeshPartKeyFacts MeshPartFactsOf(const MeshPart& part, const MaterialTable* materials = nullptr);

// What the renderer draws the render items of one item class with: one drawer per class, made
// with the renderer and destroyed with it. A drawer holds the texture units of the renderer's
// texture atlas and of the atlas's settings texture, both -1 until the passes are built; a draw
// binds no atlas while the atlas unit is -1. Main thread only.
class RenderItemDrawer {
public:
    static constexpr int32_t kNoTextureUnit = -1;

    RenderItemDrawer() = default;
    RenderItemDrawer(const RenderItemDrawer&) = delete;
    RenderItemDrawer& operator=(const RenderItemDrawer&) = delete;
    virtual ~RenderItemDrawer() = default;

    int32_t atlasTextureUnit = kNoTextureUnit;
    int32_t atlasSettingsTextureUnit = kNoTextureUnit;
};

// The drawer of the items of mesh parts.
class MeshPartDrawer final : public RenderItemDrawer {
public:
    // Draws the item's part at its level of detail for one pass of the view: nothing while the
    // pass slot's program is not ready. The pass's draw state is copied, never changed.
    void Draw(Renderer& renderer, const MeshPartRenderItem& item, const DrawState& drawState, const RenderView& view,
              uint32_t passId, const ShaderEffectSet& effects);

private:
    // The lights of the square under the model's position, cut to the model's light rectangle,
    // at the model's level (0 when unknown); nothing when the square has no lights.
    void ApplyPointLights(Renderer& renderer, const ModelDrawParams& params, PipelineState& pipeline,
                          ShaderProgram& program, const ShaderEffectSet& active);

    // The unit of the point-light grid, reserved on the first draw that lights a part.
    int32_t m_pointLightUnit = kNoTextureUnit;
    // Carries a square's lights into one draw at a time.
    PointLightDataEffect m_pointLights;
};

// The drawer of the items of quad batch parts. It keeps the renderer's two vertex formats of
// quad vertices: the float form and the 16-bit form that quads within the 16-bit range are
// uploaded in. Once registered, they stay in the process-wide layout registry while the drawer
// lives; its destruction takes them out (the float form first) and clears them, so recorded
// commands and registry lookups never reach a format that is gone.
class QuadBatchDrawer final : public RenderItemDrawer {
public:
    QuadBatchDrawer() = default;
    ~QuadBatchDrawer() override;

    // Enters both formats, built by the caller, in the layout registry when one exists.
    void RegisterQuadTables();
    // Draws the item's quads for one pass of the view, under the same program rule as mesh parts.
    void Draw(Renderer& renderer, const QuadBatchRenderItem& item, const DrawState& drawState,
              const RenderView& view, uint32_t passId, const ShaderEffectSet& effects);

    VertexAttributeSet floatQuadTable;
    VertexAttributeSet shortQuadTable;
};

} // namespace hvn
