#pragma once

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "renderer/sceneview/SceneWalk.h"
#include "renderer/shadows/SunShadowCascades.h"
#include "shaders/ValueRamp.h"

#include <cstdint>
#include <vector>

namespace hvn {

class ShadowCascadePass;
class ShadowMapAtlas;

// What the sun's cascades need of the renderer and the scene. The renderer answers with its
// atlas, its effect objects and its secondary scene renderer; tests give a recording double.
// Main thread.
class SunShadowHost {
public:
    virtual ~SunShadowHost() = default;
    [[nodiscard]] virtual ShadowMapAtlas& Atlas() = 0;
    [[nodiscard]] virtual bool SupportsDepthStencilTextures() const = 0;
    // Whether transitions are timed (the view's TRANSITIONS effect) and the frame clock's time.
    [[nodiscard]] virtual bool TransitionsOn() const = 0;
    [[nodiscard]] virtual uint64_t FrameTimeMs() const = 0;
    [[nodiscard]] virtual const Vec3Ramp& SunDirectionTransition() const = 0;
    [[nodiscard]] virtual const ValueRamp<1>& StrengthTransition() const = 0;
    // The sun-shadow effect's switch that keeps the cascades from being fitted and drawn.
    [[nodiscard]] virtual bool CascadesDisabled() const = 0;
    // Clears the whole atlas: depth to 1.0 (and stencil), the colour too with `colour`.
    virtual void ClearAtlas(bool colour) = 0;
    // Whether a scene is there to walk.
    [[nodiscard]] virtual bool HasScene() const = 0;
    // Walks the scene from its root for one cascade into `records`.
    virtual void WalkCascade(const Frustum& cascadeFrustum, int32_t viewIndex, const SceneVisibilityTest& test,
                             const Frustum& mainFrustum, std::vector<SceneDrawRecord>& records) = 0;
    // Renders the cascade's view (its light camera, the atlas as target) from the walk's records.
    virtual void DrawCascade(ShadowCascadePass& cascade, const std::vector<SceneDrawRecord>& records) = 0;
    // Uploads both blocks when they differ from the last upload.
    virtual void UploadBlocks(const SunlightShadowsBlock& shadows, const Matrix44& sunlightView) = 0;
};

// The sun's shadow cascades of one scene view: moves the sun, decides whether the atlas may be
// kept, splits the view depth, refits the cascades that are due, draws them and fills the blocks
// the lighting programs read. Main thread.
class SunShadowViews {
public:
    // The view's camera this frame and the one the context kept from its last render.
    struct ViewInput {
        CameraMatrices camera;
        CameraMatrices lastCamera;
        Frustum frustum;
        // The scene's shadow split scale (1.0 without a scene).
        float splitScale = 1.0f;
    };

    // The set-up before the view's walks: sun direction, cache validity, split blend, light view,
    // split depths and the refit of the cascades that are due.
    static void Update(SunShadowHost& host, SunShadowState& state, const ViewInput& view);
    // The cascade views and the blocks, after the sky boxes. Answers the cascades drawn, as bits.
    static uint32_t Render(SunShadowHost& host, SunShadowState& state, const ViewInput& view,
                           SunlightShadowsBlock& block);
};

} // namespace hvn
