#pragma once

#include "renderer/shadows/SunShadowViews.h"

namespace hvn {

class Renderer;
class SceneNode;
class SceneRenderState;
struct ShaderEffectSet;

// The sun cascades' side of the renderer for one scene view render: its shadow atlas, its sun
// and sun-shadow effect objects, the frame clock, and the context's secondary scene renderer
// drawing each cascade from the nodes its walk stamped. Bound to one render's context, root and
// effects. Main thread only.
class RendererSunShadowHost final : public SunShadowHost {
public:
    explicit RendererSunShadowHost(Renderer& renderer);

    // Binds the render's context, scene root (may be null) and the view's effects; false when the
    // renderer has no sun-shadow atlas or the atlas has no target.
    [[nodiscard]] bool Bind(SceneRenderState& context, SceneNode* root, const ShaderEffectSet& effects,
                            int32_t frameStamp);

    [[nodiscard]] ShadowMapAtlas& Atlas() override;
    [[nodiscard]] bool SupportsDepthStencilTextures() const override;
    [[nodiscard]] bool TransitionsOn() const override;
    [[nodiscard]] uint64_t FrameTimeMs() const override;
    [[nodiscard]] const Vec3Ramp& SunDirectionTransition() const override;
    [[nodiscard]] const ValueRamp<1>& StrengthTransition() const override { return m_strength; }
    // Without an atlas target nothing can be fitted or drawn.
    [[nodiscard]] bool CascadesDisabled() const override;
    void ClearAtlas(bool colour) override;
    [[nodiscard]] bool HasScene() const override { return m_root != nullptr; }
    void WalkCascade(const Frustum& cascadeFrustum, int32_t viewIndex, const SceneVisibilityTest& test,
                     const Frustum& mainFrustum, std::vector<SceneDrawRecord>& records) override;
    void DrawCascade(ShadowCascadePass& cascade, const std::vector<SceneDrawRecord>& records) override;
    void UploadBlocks(const SunlightShadowsBlock& shadows, const Matrix44& sunlightView) override;

private:
    Renderer& m_renderer;
    SceneRenderState* m_context = nullptr;
    SceneNode* m_root = nullptr;
    const ShaderEffectSet* m_effects = nullptr;
    int32_t m_frameStamp = 0;
    // The strength the quality settles on; no strength transition is driven yet.
    ValueRamp<1> m_strength;
};

} // namespace hvn
