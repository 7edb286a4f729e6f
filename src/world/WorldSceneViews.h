#pragma once

#include "world/WorldRenderHost.h"

#include <memory>

namespace hvn {

class FrameBuffer;
class Renderer;
class RendererEnvironmentHost;
class RendererSceneViewHost;
class Scene;
class RenderItemLists;
class SceneRenderState;

// The world frame's scene views over the renderer: the current scene's main view through the
// scene view, the scene's state while the loading hold keeps the world from being drawn, and the
// clear of a frame without a scene. One per renderer, living no longer than it. Main thread only.
class WorldSceneViews {
public:
    explicit WorldSceneViews(Renderer& renderer);
    ~WorldSceneViews();
    WorldSceneViews(const WorldSceneViews&) = delete;
    WorldSceneViews& operator=(const WorldSceneViews&) = delete;

    // Renders `scene`'s main view into the main target over its whole size: nothing without the
    // scene's renderer or squares; the scene's view level and focus level are stored, and the
    // view is skipped (without a clear) until the scene has an environment.
    void RenderMainView(Scene& scene, const WorldRenderView& view, const WorldFocus& focus);
    // While the world is held: the scene's environment follows the focus, nothing is drawn.
    void HoldScene(Scene& scene, const WorldFocus& focus, float nearPlane, float farPlane);
    // The main target cleared to transparent black.
    void ClearMainTarget();
    // Draws up to `limit` of the scene's queued probe faces through the scene view into probes of
    // the renderer's light set (which takes them back), as the world view does before its main
    // view; nothing unless the renderer's requested effects capture the squares' light. Answers
    // how many faces were drawn.
    int32_t CaptureProbeFaces(Scene& scene, int32_t limit);
    // Finishes the frame: the renderer's post-processing chain draws the main target into the
    // window's buffer within `output` (window pixels, bottom-left origin), with `dt` as the
    // luminance adaptation's time step. A top look with its renderer flag clear is run with the
    // output conversion, colour correction, bloom, tone mapping, anti-aliasing, unwrap and depth
    // of field switched off, and taken off again afterwards. Nothing is drawn without a frame
    // colour target (the main view then went straight into the window) or without the chain.
    void PostProcess(const WorldRenderRect& output, float dt, const CameraMatrices& transforms);

    // The target the main view draws into: the renderer's frame colour target, or null (the
    // window's own buffer) while the renderer has none or its use is switched off.
    [[nodiscard]] FrameBuffer* MainTarget() const;
    // Whether the main view goes through the frame colour target and the post-processing chain
    // (the default) or straight into the window.
    void UseFrameTarget(bool use) { m_useFrameTarget = use; }

    [[nodiscard]] Renderer& GetRenderer() const { return m_renderer; }
    // The render-item lists the main view of `scene` files into, whose query sets are the ones
    // the main view's measured models hold.
    [[nodiscard]] RenderItemLists& MainViewLists(Scene* scene = nullptr);
    // How many main views reached the scene view.
    [[nodiscard]] uint64_t RenderedViews() const { return m_renderedViews; }

private:
    // The scene's environment brought to the focus, over the view's far distance.
    void UpdateEnvironment(Scene& scene, const WorldFocus& focus, float nearPlane, float farPlane);
    // The scene's own render state, or the views' own one for a scene made without one.
    [[nodiscard]] SceneRenderState& StateFor(Scene* scene);

    Renderer& m_renderer;
    std::unique_ptr<RendererSceneViewHost> m_host;
    // The state of scenes made without their own.
    std::unique_ptr<SceneRenderState> m_state;
    // FIXME: no texture manager is handed in yet, so the environment cube stays cleared.
    std::unique_ptr<RendererEnvironmentHost> m_environment;
    uint64_t m_renderedViews = 0;
    // The stamp of the last capture call's views (their view index has stamps of its own).
    int32_t m_captureStamp = 0;
    bool m_useFrameTarget = true;
};

} // namespace hvn
