#pragma once

#include "scene/MapSquareRequestQueue.h"

#include <cstdint>
#include <memory>

namespace hvn {

struct CameraMatrices;
class Renderer;
class Scene;
class SceneEnvironmentHost;
class SceneRenderState;
class SceneViewHost;
struct SkyBoxModel;

// The capture view of one face: a square view of a quarter turn, depth 512 .. 65,536, looking
// along the cube face's axis from `position` (faces +X, -X, +Y, -Y, +Z, -Z as 0..5, upright the
// way a cube map's faces are read).
[[nodiscard]] CameraMatrices ProbeFaceCamera(int32_t faceIndex, const Vector3f& position);

// The drawing side of the probe captures over the renderer: probes from the shared geometry's
// light set, each face drawn through the scene view into its probe's column, the read-back
// started after the sixth. The scene drawn is `scene` (the world's current one, may be null).
// Main thread; lives no longer than one capture call's objects.
class WorldProbeCaptureHost final : public ProbeCaptureHost {
public:
    static constexpr float kNearPlane = 512.0f;
    static constexpr float kFarPlane = 65536.0f;
    // Added to the sky's clear colour while captures run.
    static constexpr float kSkyBrightening = 0.25f;
    // The view index the captures hand the scene view.
    static constexpr int32_t kViewIndex = 9;

    // `environment` brings a scene without an environment to the capture point first (may be
    // null: such a scene is not ready). `frameStamp` is the view stamp of the frame.
    WorldProbeCaptureHost(Renderer& renderer, SceneViewHost& views, SceneRenderState& state, Scene* scene,
                          SceneEnvironmentHost* environment, int32_t frameStamp);

    void BeginCaptures() override;
    void EndCaptures() override;
    [[nodiscard]] bool IsProbeUsable(const TextureReadback& probe) const override;
    [[nodiscard]] std::shared_ptr<TextureReadback> TakeProbe() override;
    [[nodiscard]] bool RenderFace(const ProbeFaceCapture& capture) override;
    void StartReadback(TextureReadback& probe) override;

    // The faces drawn through the scene view so far.
    [[nodiscard]] int32_t FacesDrawn() const { return m_facesDrawn; }

private:
    // Whether the sky the captures show can be drawn yet.
    [[nodiscard]] static bool SkyReady(SkyBoxModel* sky);

    Renderer& m_renderer;
    SceneViewHost& m_views;
    SceneRenderState& m_state;
    Scene* m_scene;
    SceneEnvironmentHost* m_environment;
    int32_t m_frameStamp;
    SkyBoxModel* m_brightened { nullptr };
    int32_t m_facesDrawn { 0 };
};

} // namespace hvn
