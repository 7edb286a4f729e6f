#pragma once

#include "core/Frustum.h"
#include "renderer/canvas/ClipRect.h"
#include "renderer/sceneview/SceneView.h"

#include <memory>
#include <vector>

namespace hvn {

class Renderer;
class RendererPointLightShadowHost;
class RendererSunShadowHost;
class RendererWaterHost;
class SceneRenderer;

// The scene view's host over the renderer: its device answers, effect objects, passes, sky boxes
// (each drawn by the host's own sky scene renderer into its "SkyBoxMap") and the canvas clip.
// One per renderer, living no longer than it; a view of its own (a model picture) may answer a
// few questions its own way in a class of its own. Main thread only.
class RendererSceneViewHost : public SceneViewHost {
public:
    explicit RendererSceneViewHost(Renderer& renderer);
    ~RendererSceneViewHost() override;
    RendererSceneViewHost(const RendererSceneViewHost&) = delete;
    RendererSceneViewHost& operator=(const RendererSceneViewHost&) = delete;

    // The sky boxes the renderer draws this frame, with their sky ids (replacing the list).
    void SetActiveSkyBoxes(std::vector<ActiveSkyBox> skies);
    // Set while sky id -1 is being drawn: the forward pass then leaves out its sky overlay.
    [[nodiscard]] bool SkyMinusOneInProgress() const;

    bool SupportsDepthTextures() const override;
    bool MatchesGBuffer(const RenderTargetPtr& target, const FrameTargets* targets) const override;
    int32_t SampleCount(const RenderTargetPtr& target) const override;
    bool HasDepthStencil(const RenderTargetPtr& target) const override;
    void TargetSize(const RenderTargetPtr& target, int32_t& width, int32_t& height) const override;
    bool HasCascadeSelectionTarget() const override;
    uint64_t NowMs() const override;
    bool OwnEffectOn(size_t id) const override;
    void SetOwnEffect(size_t id, bool on) override;
    bool CascadeSelectionOn() const override;
    void SetViewportScale(int32_t width, int32_t height) override;
    std::vector<ViewportMapEffect::KeyedMap>* ViewportMaps() override;
    bool AcquireRefraction(const FrameTargets& targets, bool fourLayers) override;
    void SetDeferredShadowTarget(bool set) override;
    RenderPass* Pass(uint32_t id) override;
    void SetGeometryFrameTargets(const FrameTargets* targets) override;
    void SetSsaoBlurFrameTargets(const FrameTargets* targets) override;
    void SetPassOcclusion(uint32_t id, bool on) override;
    std::span<const ActiveSkyBox> ActiveSkyBoxes() override;
    bool EnsureSkyBoxMap(SkyBoxModel& sky, int32_t width, int32_t height) override;
    void SetSkyMinusOneInProgress(bool on) override;
    void RenderSkyBox(SkyBoxModel& sky, hvn::RenderView& skyView) override;
    float SkyBrightnessOffset(const SkyBoxModel& sky) const override;
    bool SkyHasTextureA(const SkyBoxModel& sky) const override;
    bool SkyIsVisible(const SkyBoxModel& sky) const override;
    std::array<float, 4> SkyBaseColour(const SkyBoxModel& sky) const override;
    void ReleaseFrameTargetsOfView() override;
    void RecordMainView(const CameraMatrices& camera, const Frustum& frustum) override;
    void MainView(CameraMatrices& camera, Frustum& frustum) const override;
    void SaveClip() override;
    void RestoreClip() override;
    void SetClip(const ViewportRect& viewport) override;
    void RenderView(SceneViewRenderer& renderer, SceneRenderState& context, hvn::RenderView& view, SceneNode* root,
                    const ShaderEffectSet& effects, uint32_t mask) override;
    void PrepareAndRun(SceneViewRenderer& renderer, hvn::RenderView& view, const ShaderEffectSet& effects,
                       uint32_t mask) override;
    SunShadowHost* SunShadows(const SceneViewInput& input) override;
    WaterViewHost* Water(const SceneViewInput& input) override;
    [[nodiscard]] bool PointLightShadows(const SceneViewInput& input, PointLightShadowRun& run) override;

private:
    Renderer& m_renderer;
    std::unique_ptr<SceneRenderer> m_skyRenderer;
    CameraMatrices m_mainCamera;
    Frustum m_mainFrustum;
    std::vector<ClipRect> m_savedClips;
    std::unique_ptr<RendererSunShadowHost> m_sunShadows;
    std::unique_ptr<RendererWaterHost> m_water;
    std::unique_ptr<RendererPointLightShadowHost> m_pointLights;
};

} // namespace hvn
