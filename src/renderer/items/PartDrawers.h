#pragma once

#include "gl/VertexAttributeSet.h"

#include <cstdint>

namespace hvn {

struct DrawState;
class MeshPartRenderItem;
class QuadBatchRenderItem;
class RenderView;
struct ShaderEffectSet;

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
    // Draws the item's part at its level of detail for one pass of the view.
    void Draw(const MeshPartRenderItem& item, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects);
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
    // Draws the item's quads for one pass of the view.
    void Draw(const QuadBatchRenderItem& item, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects);

    VertexAttributeSet floatQuadTable;
    VertexAttributeSet shortQuadTable;
};

} // namespace hvn
