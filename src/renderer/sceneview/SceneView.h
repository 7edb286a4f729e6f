#pragma once

#include "core/CameraMatrices.h"
#include "core/SharedPtr.h"
#include "gl/DrawStateRecords.h"
#include "gl/RenderTargetSet.h"
#include "renderer/sky/ActiveSkyBox.h"
#include "shaders/ShaderEffectSet.h"
#include "shaders/TextureEffects.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class FrameTargets;
class PointLightEntity;
class PointLightShadowAtlas;
class PointLightShadowHost;
struct PointLightShadowsBlock;
class RenderPass;
class RenderView;
class Scene;
class SceneNode;
class SceneRenderState;
class SceneViewRenderer;
class SunShadowHost;
class ThreadPool;
class WaterViewHost;
struct SceneViewInput;
struct Frustum;
struct SkyBoxModel;

// What the scene view needs of the renderer: the device's answers about targets, the effect
// objects it drives, the passes, the sky boxes and the view runs. The renderer answers through
// RendererSceneViewHost; tests give a recording double. Main thread only.
class SceneViewHost {
public:
    virtual ~SceneViewHost() = default;

    // ---- Device and targets
    [[nodiscard]] virtual bool SupportsDepthTextures() const = 0;
    // Both the target and the frame targets' G-buffer exist and report the same size on the
    // render thread.
    [[nodiscard]] virtual bool MatchesGBuffer(const RenderTargetPtr& target, const FrameTargets* targets) const = 0;
    // 0 for no target.
    [[nodiscard]] virtual int32_t SampleCount(const RenderTargetPtr& target) const = 0;
    // The target's depth texture is the depth-stencil format (its clear takes the stencil too).
    [[nodiscard]] virtual bool HasDepthStencil(const RenderTargetPtr& target) const = 0;
    virtual void TargetSize(const RenderTargetPtr& target, int32_t& width, int32_t& height) const = 0;
    // The cascade-selection target of the renderer's own frame targets exists.
    [[nodiscard]] virtual bool HasCascadeSelectionTarget() const = 0;
    // Steady-clock milliseconds.
    [[nodiscard]] virtual uint64_t NowMs() const = 0;

    // ---- Effect objects
    // The renderer's own effect switches (one is switched off while sky boxes draw).
    [[nodiscard]] virtual bool OwnEffectOn(size_t id) const = 0;
    virtual void SetOwnEffect(size_t id, bool on) = 0;
    // The sun-shadow effect object's cascade-selection switch.
    [[nodiscard]] virtual bool CascadeSelectionOn() const = 0;
    // Viewport lookup scale of the effect object.
    virtual void SetViewportScale(int32_t width, int32_t height) = 0;
    // The viewport-map effect object's keyed maps.
    [[nodiscard]] virtual std::vector<ViewportMapEffect::KeyedMap>* ViewportMaps() = 0;
    // Requests "RefractionRT" (a 2D array of half the forward-lighting target's size, 4 layers
    // deep or as deep as that target) and stores it in the refraction effect object with its
    // sampler states; false, with nothing stored, when no target results or the frame targets
    // have no forward-lighting target.
    [[nodiscard]] virtual bool AcquireRefraction(const FrameTargets& targets, bool fourLayers) = 0;
    // The deferred-shadow effect object's target: the renderer's own deferred-shadow target, or
    // none.
    virtual void SetDeferredShadowTarget(bool set) = 0;

    // ---- Passes (ids 3, 4, 8, 9, 12, 14, 15)
    [[nodiscard]] virtual RenderPass* Pass(uint32_t id) = 0;
    virtual void SetGeometryFrameTargets(const FrameTargets* targets) = 0;
    virtual void SetSsaoBlurFrameTargets(const FrameTargets* targets) = 0;
    virtual void SetPassOcclusion(uint32_t id, bool on) = 0;

    // ---- Sky boxes
    [[nodiscard]] virtual std::span<const ActiveSkyBox> ActiveSkyBoxes() = 0;
    // Remakes the sky box's "SkyBoxMap" target when it is missing or not `width` × `height`;
    // false when there is none after that (the sky box is skipped this time).
    [[nodiscard]] virtual bool EnsureSkyBoxMap(SkyBoxModel& sky, int32_t width, int32_t height) = 0;
    virtual void SetSkyMinusOneInProgress(bool on) = 0;
    // Points the view at the sky box's "SkyBoxMap", prepares the sky renderer's passes for the
    // view, submits the sky, runs the passes and empties the sky's lists.
    virtual void RenderSkyBox(SkyBoxModel& sky, hvn::RenderView& skyView) = 0;
    // The sky's brightness offset and whether it has sky texture A; whether it shows anything.
    [[nodiscard]] virtual float SkyBrightnessOffset(const SkyBoxModel& sky) const = 0;
    [[nodiscard]] virtual bool SkyHasTextureA(const SkyBoxModel& sky) const = 0;
    [[nodiscard]] virtual bool SkyIsVisible(const SkyBoxModel& sky) const = 0;
    [[nodiscard]] virtual std::array<float, 4> SkyBaseColour(const SkyBoxModel& sky) const = 0;
    // Hands every active sky box's "SkyBoxMap" and the refraction target back to the target set.
    virtual void ReleaseFrameTargetsOfView() = 0;

    // ---- Renderer records and the canvas clip
    virtual void RecordMainView(const CameraMatrices& camera, const Frustum& frustum) = 0;
    virtual void MainView(CameraMatrices& camera, Frustum& frustum) const = 0;
    virtual void SaveClip() = 0;
    virtual void RestoreClip() = 0;
    virtual void SetClip(const ViewportRect& viewport) = 0;

    // ---- View runs of the context's scene renderers
    // Collect (with the context and root), prepare and run on the main render context.
    virtual void RenderView(SceneViewRenderer& renderer, SceneRenderState& context, hvn::RenderView& view,
                            SceneNode* root, const ShaderEffectSet& effects, uint32_t mask) = 0;
    // Prepare and run only: the items of the last collection are drawn again.
    virtual void PrepareAndRun(SceneViewRenderer& renderer, hvn::RenderView& view, const ShaderEffectSet& effects,
                               uint32_t mask) = 0;

    // ---- Shadows
    // The renderer's side of the sun's cascades for this render; none (no atlas with a target)
    // draws no sun shadows, and the view's programs then go without the sun-shadow lookup.
    [[nodiscard]] virtual SunShadowHost* SunShadows(const SceneViewInput&) { return nullptr; }

    // The renderer's side of the point-light shadow views for this render: the host, its atlas,
    // the pool the lights' hand-off tasks go to (may be null) and the block the views fill.
    struct PointLightShadowRun {
        PointLightShadowHost* host = nullptr;
        PointLightShadowAtlas* atlas = nullptr;
        ThreadPool* pool = nullptr;
        PointLightShadowsBlock* block = nullptr;
    };
    // False (no point-light atlas with a target) runs no point-light shadow views.
    [[nodiscard]] virtual bool PointLightShadows(const SceneViewInput&, PointLightShadowRun&) { return false; }

    // ---- Water
    // The renderer's side of the water views for this render; none sets up no reflection or
    // caustics.
    [[nodiscard]] virtual WaterViewHost* Water(const SceneViewInput&) { return nullptr; }
};

// The inputs of one scene view render.
struct SceneViewInput {
    // Bits of `flags`.
    static constexpr uint32_t kKeepOcclusion = 0x01;
    static constexpr uint32_t kWaitForPrograms = 0x04;
    static constexpr uint32_t kNoEnvironment = 0x08;
    static constexpr uint32_t kNoQueryOcclusion = 0x40;
    static constexpr uint32_t kNoHighlight = 0x80;
    // What a model sprite renders with.
    static constexpr uint32_t kModelSpriteFlags = kKeepOcclusion | kNoQueryOcclusion | kNoHighlight;

    SceneRenderState* context = nullptr;
    RenderTargetPtr target;
    const FrameTargets* frameTargets = nullptr;
    // The scene's root node, its background colour and shadow split scale; none for a model
    // sprite.
    SceneNode* sceneRoot = nullptr;
    // The scene whose map squares hold the point lights; none for a model sprite, whose own
    // lights (when it passes them) are collected instead.
    const Scene* scene = nullptr;
    std::span<const SharedPtr<PointLightEntity>> spriteLights;
    bool hasSpriteLights = false;
    std::array<float, 4> sceneBackground {0.0f, 0.0f, 0.0f, 1.0f};
    float shadowSplitScale = 1.0f;
    int32_t frameStamp = 0;
    // -1 walks as the main view, 1.
    int32_t viewIndex = -1;
    ShaderEffectSet* effects = nullptr;
    SkyBoxModel* skyBox = nullptr;
    uint8_t depthPrepass = 0;
    CameraMatrices camera;
    ViewportRect viewport;
    std::array<float, 4> background {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t flags = 0;
};

// Renders one 3D view of a scene: decides the view's effect switches and which views exist,
// walks the scene for visible drawables, renders the sky boxes, makes the refraction target and
// runs the depth pre-pass, deferred lighting, main, highlight and query-occlusion views. Post-
// processing is the caller's. Main thread only; all GL work is recorded into the frame.
class SceneView {
public:
    // Map entries unused for longer than this are dropped each render.
    static constexpr uint64_t kViewportMapAgeMs = 10000;

    static void Render(SceneViewHost& host, const SceneViewInput& input);

    // Removes the entries last used more than kViewportMapAgeMs before `nowMs`, keeping the
    // order of the rest.
    static void PurgeViewportMaps(std::vector<ViewportMapEffect::KeyedMap>& maps, uint64_t nowMs);
    // The clear colour of the main view.
    [[nodiscard]] static std::array<float, 4> MainClearColour(SceneViewHost& host, const SceneViewInput& input);

private:
    // Views of later work; each is called where it belongs in the order of a render.
    // The sun's direction, the cascade cache, splits and refits (when the host has sun shadows).
    static void UpdateSun(SceneViewHost& host, const SceneViewInput& input);
    // The reflection plane, the mirrored camera and clip plane, and the caustics camera.
    static void SetUpWater(SceneViewHost& host, const SceneViewInput& input);
    // The point lights near the camera: the seen ones marked, the squares' light spheres kept
    // and the lights that may cast shadows listed in the context with their keys (the scene's
    // squares, or a model sprite's own lights).
    static void CollectPointLights(const SceneViewInput& input, const Frustum& mainFrustum);
    // The cascade views that are due and the sun-shadow blocks.
    static void RenderSunCascades(SceneViewHost& host, const SceneViewInput& input);
    // With the point-light shadow effect on, the views of the context's chosen lights draw their
    // faces into the host's atlas; with it off the next views start over (atlas cleared, every
    // face redrawn).
    static void RenderPointLightShadows(SceneViewHost& host, const SceneViewInput& input, const Frustum& mainFrustum);
    // The reflection view and the two caustics views.
    static void RenderWaterViews(SceneViewHost& host, const SceneViewInput& input);
    // Whether the host's water has a reflection target the reflection view can draw into.
    [[nodiscard]] static bool HasReflectionTarget(SceneViewHost& host, const SceneViewInput& input);
};

} // namespace hvn
