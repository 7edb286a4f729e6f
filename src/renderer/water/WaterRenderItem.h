#pragma once

#include "core/Matrix44.h"
#include "renderer/items/PartDrawers.h"
#include "renderer/passes/RenderItem.h"

#include <array>
#include <cstdint>

namespace hvn {

template <typename T>
class IndexPool;
class WaterSurface;

// What every water item draws through: the texture units of the flow maps, the foam map, the
// mask and the caustics map, reserved by the first draw that needs them. One per renderer; main
// thread only.
class WaterDrawContext final : public RenderItemDrawer {
public:
    static constexpr size_t kCausticsUnit = 4;
    std::array<int32_t, 5> units {kNoTextureUnit, kNoTextureUnit, kNoTextureUnit, kNoTextureUnit, kNoTextureUnit};
};

// The render item of one water surface in one pass: the surface's world box and state at
// submission, its depth and its model matrix moved into the packed-position frame. The first 256
// live items come from a fixed pool, later ones from the heap; both go back through Release.
// Main thread only.
class WaterRenderItem final : public RenderItem {
public:
    static constexpr int32_t kPoolCapacity = 256;
    // Packed positions are stored less 16383 (not 16384: the ground's own offset).
    static constexpr float kPositionOffset = 16383.0f;
    // The map view draws water raised, above the ground it also raises.
    static constexpr float kMapPassLift = 100.0f;

    // `slot` is the surface's program slot the item draws with; `lift` raises the translation.
    [[nodiscard]] static RenderItemPtr Create(WaterSurface* surface, uint32_t slot, const OrientedBox& worldBox,
                                              float depth, const Matrix44& model, float lift);
    [[nodiscard]] static int32_t PooledCount();
    [[nodiscard]] bool IsPooled() const;

    void Release() override;
    // Draws the surface's triangles with the program of its slot; nothing without a renderer,
    // while that program is not ready, or for a surface without triangles.
    void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects) override;
    [[nodiscard]] RenderItemDrawer* GetDrawer(Renderer& renderer) const override;

    Matrix44 modelMatrix;
    WaterSurface* surface = nullptr;
    uint32_t slot = 0;

private:
    friend class IndexPool<WaterRenderItem>;

    WaterRenderItem() = default;
    ~WaterRenderItem() override = default;
};

// The water feature flags every water draw reads: (1, 1, 1, 1), except while the forward pass
// draws its refraction image, when it is (0, 0, 1, 1). Main thread only.
[[nodiscard]] std::array<float, 4>& WaterFeatureFlags();

} // namespace hvn
