#pragma once

#include "renderer/water/WaterViews.h"

#include <map>
#include <utility>

namespace hvn {

class MapSquare;
class Renderer;
class SceneNode;
class SceneRenderState;

// The water views' side of the renderer for one scene view render: the map squares under the
// scene root with their water-surface lists, the reflection, clip-plane and caustics effect
// objects, the caustics targets, and the context's secondary scene renderer. Bound to one
// render's context, root and background. Main thread only.
class RendererWaterHost final : public WaterViewHost {
public:
    explicit RendererWaterHost(Renderer& renderer);

    // Binds the render and gathers the squares hanging under `root`.
    void Bind(SceneRenderState& context, SceneNode* root, const ShaderEffectSet& effects, int32_t frameStamp,
              const std::array<float, 4>& background);

    [[nodiscard]] bool ReflectionOn() const override;
    [[nodiscard]] bool CausticsOn() const override;
    void SceneSquares(int32_t& countX, int32_t& countZ) const override;
    [[nodiscard]] bool SquareWater(int32_t x, int32_t z, const Frustum& frustum,
                                   std::vector<WaterSurfaceCandidate>& out) override;
    [[nodiscard]] bool WaterAlwaysVisible() const override { return false; }
    [[nodiscard]] float FrameSeconds() const override;
    void RecordMainProjection(const Matrix44& projection) override { m_mainProjection = projection; }
    void ResetWaterScreenBox() override;
    void AddSquareToWaterScreenBox(int32_t x, int32_t z) override;
    void SetReflection(const CameraMatrices& camera, const Frustum& frustum, float strength) override;
    void SetCaustics(const CameraMatrices& camera, const Frustum& frustum, float planeHeight) override;
    [[nodiscard]] bool ReflectionTarget(RenderTargetPtr& target, int32_t& width, int32_t& height) override;
    [[nodiscard]] std::array<float, 4> SceneBackground() const override { return m_background; }
    void UploadClipPlane(const std::array<float, 4>& plane) override;
    [[nodiscard]] bool CausticsTargets(RenderTargetPtr& compute, RenderTargetPtr& floatTarget, int32_t& s1,
                                       int32_t& s2) override;
    void ClearCausticsInteger(int32_t s1) override;
    [[nodiscard]] RenderPass* Pass(uint32_t id) override;
    void RenderView(hvn::RenderView& view, const ShaderEffectSet& effects, int32_t viewIndex, bool walk) override;

private:
    Renderer& m_renderer;
    SceneRenderState* m_context = nullptr;
    SceneNode* m_root = nullptr;
    const ShaderEffectSet* m_effects = nullptr;
    int32_t m_frameStamp = 0;
    std::array<float, 4> m_background {};
    Matrix44 m_mainProjection;
    std::map<std::pair<int32_t, int32_t>, const MapSquare*> m_squares;
    int32_t m_countX = 0;
    int32_t m_countZ = 0;
};

} // namespace hvn
