#pragma once

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "gl/RenderTargetSet.h"
#include "renderer/water/WaterReflection.h"
#include "shaders/ShaderEffectSet.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class RenderPass;
class RenderView;

// What a scene view keeps of its water between renders: the plane and its fade, the reflected
// camera and its clip plane, and the caustics camera. Main thread only.
struct WaterViewState {
    // A square in view had water surfaces at the last set-up.
    uint8_t waterFound = 1;
    WaterPlaneState plane;
    WaterReflectionCamera reflection;
    CameraMatrices reflectedCamera;
    Frustum mainFrustum;
    Frustum reflectedFrustum;
    Matrix44 mainProjection;
    WaterCausticsCamera caustics;
    CameraMatrices causticsCamera;
    Frustum causticsFrustum;
};

// The inclusive range of map squares the eight corners of a frustum fall in (x and z truncated,
// then shifted right by 15), clamped to the scene's squares [0, sceneSquaresX) x
// [0, sceneSquaresZ). False when the range is empty after clamping.
struct WaterSquareRange {
    int32_t minX = 0;
    int32_t minZ = 0;
    int32_t maxX = -1;
    int32_t maxZ = -1;
};
[[nodiscard]] bool WaterSquaresOfFrustum(const Frustum& frustum, int32_t sceneSquaresX, int32_t sceneSquaresZ,
                                         WaterSquareRange& range);

// The renderer's side of the water views of one scene view render: the squares' water
// surfaces, the reflection, clip-plane and caustics effect objects, and the secondary scene
// renderer that draws the reflection and caustics views. Tests give a recording double. Main
// thread only.
class WaterViewHost {
public:
    virtual ~WaterViewHost() = default;

    // Whether the view's effects have REFLECTION (94) and CAUSTICS (42).
    [[nodiscard]] virtual bool ReflectionOn() const = 0;
    [[nodiscard]] virtual bool CausticsOn() const = 0;
    // How many squares the scene has along x and z.
    virtual void SceneSquares(int32_t& countX, int32_t& countZ) const = 0;
    // The water surfaces of square (x, z) as reflection candidates, each with whether its world
    // box meets `frustum`; false (nothing appended) for a square without a water-surface list,
    // with the list disabled or empty.
    [[nodiscard]] virtual bool SquareWater(int32_t x, int32_t z, const Frustum& frustum,
                                           std::vector<WaterSurfaceCandidate>& out) = 0;
    // The scene shows every surface whether in view or not.
    [[nodiscard]] virtual bool WaterAlwaysVisible() const = 0;
    // Seconds since the last frame.
    [[nodiscard]] virtual float FrameSeconds() const = 0;
    // The current-view record receives the main view's projection.
    virtual void RecordMainProjection(const Matrix44& projection) = 0;
    // The reflection effect object's water screen box goes back to empty.
    virtual void ResetWaterScreenBox() = 0;
    // Every water surface of square (x, z), in view or not, grows the water screen box by where it
    // lies on the screen of the reflected camera the last set-up gave the effect object.
    virtual void AddSquareToWaterScreenBox(int32_t x, int32_t z) = 0;
    // The reflection effect object receives the reflected camera, its frustum and the strength.
    virtual void SetReflection(const CameraMatrices& camera, const Frustum& frustum, float strength) = 0;
    // The caustics effect object receives its camera, frustum and the plane height.
    virtual void SetCaustics(const CameraMatrices& camera, const Frustum& frustum, float planeHeight) = 0;

    // The reflection effect object's frame buffer and size; false when it has none.
    [[nodiscard]] virtual bool ReflectionTarget(RenderTargetPtr& target, int32_t& width, int32_t& height) = 0;
    // The scene's background colour.
    [[nodiscard]] virtual std::array<float, 4> SceneBackground() const = 0;
    // The "ClipPlane" block receives (a, b, c, d), uploaded when it changed.
    virtual void UploadClipPlane(const std::array<float, 4>& plane) = 0;
    // The caustics targets: "CausticsCompute" (size S2) and "CausticsFloat" (S1); false without.
    [[nodiscard]] virtual bool CausticsTargets(RenderTargetPtr& compute, RenderTargetPtr& floatTarget, int32_t& s1,
                                               int32_t& s2) = 0;
    // Clears "CausticsInteger" (S1 x S1) to transparent black on the main render context.
    virtual void ClearCausticsInteger(int32_t s1) = 0;
    [[nodiscard]] virtual RenderPass* Pass(uint32_t id) = 0;
    // Renders `view` with the secondary scene renderer and `effects`. With `walk` the second
    // drawable list is emptied and the scene walked from the root first (view frustum and camera,
    // stamped under `viewIndex`); without, the nodes stamped by the last walk are drawn again.
    virtual void RenderView(hvn::RenderView& view, const ShaderEffectSet& effects, int32_t viewIndex, bool walk) = 0;
};

// The water set-up and views of a scene view render.
class WaterViews {
public:
    // The walk indices of the reflection and caustics views.
    static constexpr int32_t kReflectionViewIndex = 7;
    static constexpr int32_t kCausticsViewIndex = 0;

    // Before the view's passes: the reflection plane of the squares in view, the mirrored camera
    // and clip plane, then the caustics camera. `camera` and `frustum` are the main view's.
    static void SetUp(WaterViewHost& host, WaterViewState& state, const CameraMatrices& camera,
                      const Frustum& frustum);
    // After the shadow views: the reflection view (when water was found) and the two caustics
    // views. `effects` are the main view's.
    static void Render(WaterViewHost& host, const WaterViewState& state, const ShaderEffectSet& effects);

    // The view effects of the reflection view and of the two caustics views.
    [[nodiscard]] static ShaderEffectSet ReflectionEffects(const ShaderEffectSet& effects);
    [[nodiscard]] static ShaderEffectSet CausticsEffects(const ShaderEffectSet& effects, bool stencil);
};

} // namespace hvn
