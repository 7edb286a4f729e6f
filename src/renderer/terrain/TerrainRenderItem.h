#pragma once

#include "core/Matrix44.h"
#include "core/Vector.h"
#include "renderer/passes/RenderItem.h"

#include <cstdint>
#include <span>

namespace hvn {

template <typename T>
class IndexPool;
class RenderContext;
class TerrainMesh;
struct VertexLayout;

// The render item of one terrain mesh in one pass: a copy of what the draw reads of the mesh at
// submission, the layout of the pass (the full one, or the position-only one of the shadow pass)
// and the tile groups to draw (none: the whole mesh). The first 256 live items come from a fixed
// pool, later ones from the heap; both go back through Release, and the heap blocks a frame gives
// back are kept for the next frame's items, so a steady frame allocates nothing. Main thread only.
class TerrainRenderItem final : public RenderItem {
public:
    static constexpr int32_t kPoolCapacity = 256;
    // Group ids a mesh can name (one byte each) fit inline.
    static constexpr size_t kInlineGroups = 256;

    [[nodiscard]] static RenderItemPtr Create(TerrainMesh* mesh, std::span<const uint8_t> groups,
                                              const OrientedBox& worldBox, float depth, const VertexLayout* layout);
    // Live items in the pool (heap items not counted).
    [[nodiscard]] static int32_t PooledCount();
    // Heap blocks of released items kept for the next items past the pool.
    [[nodiscard]] static size_t SpareHeapBlocks();
    // Whether the item lives in the pool's block.
    [[nodiscard]] bool IsPooled() const;

    void Release() override;
    // Draws the mesh's groups with the program of the mesh's slot for the pass; nothing without a
    // renderer or while that program is not ready.
    void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects) override;
    // The renderer's terrain draw context, which holds the atlas units.
    [[nodiscard]] RenderItemDrawer* GetDrawer(Renderer& renderer) const override;

    // The model matrix the mesh is drawn with (identity when the mesh has none).
    Matrix44 modelMatrix;
    // 0 when the mesh has no transition value.
    float transition = 0.0f;
    TerrainMesh* mesh = nullptr;
    const VertexLayout* layout = nullptr;
    ByteSmallVector<kInlineGroups> groups;

private:
    friend class IndexPool<TerrainRenderItem>;

    TerrainRenderItem() = default;
    ~TerrainRenderItem() override = default;
};

// The first vertex and vertex count of each tile group to draw, in the given order: ids the
// mesh's group table does not hold and groups without triangles are left out.
struct TerrainGroupDraws {
    SmallVector<int32_t, 32> firsts;
    SmallVector<int32_t, 32> counts;
};
void CollectTerrainGroupDraws(const TerrainMesh& mesh, std::span<const uint8_t> groups, TerrainGroupDraws& out);

// Applies `state` and draws the mesh from the layout it holds: without groups one triangle-list draw
// of every triangle, else one multi-draw over the groups CollectTerrainGroupDraws finds (a list of
// which none has triangles draws nothing). Recording thread.
void DrawTerrainGroups(RenderContext& context, DrawState& state, const TerrainMesh& mesh, std::span<const uint8_t> groups);

} // namespace hvn
