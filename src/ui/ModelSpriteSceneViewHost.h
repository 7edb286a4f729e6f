#pragma once

#include "renderer/sceneview/RendererSceneViewHost.h"

#include <span>

namespace hvn {

class FrameBuffer;

// The scene view's host for a model picture: the renderer's answers, but no sky, water or
// point-light shadows (the picture has no scene to hold them, and the world's skies and lights
// are not the picture's), and the picture's own G-buffer in place of the frame's. The
// ambient-occlusion passes are pointed at the picture's targets for the whole draw, so the view's
// switching of them to the frame's targets and back is not followed. Main thread only.
class ModelSpriteSceneViewHost final : public RendererSceneViewHost {
public:
    using RendererSceneViewHost::RendererSceneViewHost;

    // The picture's G-buffer for the next render (not owned); none draws without the depth
    // pre-pass.
    void SetGBuffer(FrameBuffer* gBuffer) { m_gBuffer = gBuffer; }

    // Only a target of the G-buffer's size matches it.
    bool MatchesGBuffer(const RenderTargetPtr& target, const FrameTargets* targets) const override;
    void SetGeometryFrameTargets(const FrameTargets*) override {}
    void SetSsaoBlurFrameTargets(const FrameTargets*) override {}
    std::span<const ActiveSkyBox> ActiveSkyBoxes() override { return {}; }
    void ReleaseFrameTargetsOfView() override {}
    WaterViewHost* Water(const SceneViewInput&) override { return nullptr; }
    bool PointLightShadows(const SceneViewInput&, PointLightShadowRun&) override { return false; }

private:
    FrameBuffer* m_gBuffer = nullptr;
};

} // namespace hvn
