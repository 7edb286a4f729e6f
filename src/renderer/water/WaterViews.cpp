/*
 * Works out which map squares the view can see, picks a reflection plane from their water and
 * renders the extra views that water needs. SetUp runs first and leaves its results in
 * WaterViewState: the plane, the mirrored camera, the caustics camera and whether a plane was
 * found. Render then reads that state without changing it, drawing the mirrored scene and after it
 * two caustics views. Both reach the scene and the renderer through WaterViewHost alone, and the
 * two effect helpers derive each view's effects from the main view's.
 */
#include "renderer/water/WaterViews.h"

#include "core/Vector3f.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectId.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// A corner coordinate as a square index. Far corners of a wide frustum can lie beyond what an
// int32 holds (or be NaN for a degenerate one); those saturate instead of overflowing.
int32_t SquareOfCoordinate(float value)
{
    constexpr float kLimit = 2147483520.0f; // the largest float below 2^31
    // NaN has to be caught before the clamp, which would pass it through to an integer conversion
    // that is undefined for it.
    if (std::isnan(value))
        return 0;
    const float clamped = std::clamp(value, -kLimit, kLimit);
    // A square is 32768 units wide: 40000 gives square 1 and -1 gives square -1. The cast
    // truncates towards zero first, so -0.5 still counts as square 0.
    return int32_t(clamped) >> 15;
}

} // namespace

bool WaterSquaresOfFrustum(const Frustum& frustum, int32_t sceneSquaresX, int32_t sceneSquaresZ,
                           WaterSquareRange& range)
{
    Vector3f corners[8];
    Frustum::Corners(corners, frustum);
    int32_t minX = SquareOfCoordinate(corners[0].x);
    int32_t maxX = minX;
    int32_t minZ = SquareOfCoordinate(corners[0].z);
    int32_t maxZ = minZ;
    // The range is the axis-aligned extent of the corners, so it can include squares the frustum
    // itself misses.
    for (const Vector3f& corner : corners) {
        const int32_t x = SquareOfCoordinate(corner.x);
        const int32_t z = SquareOfCoordinate(corner.z);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minZ = std::min(minZ, z);
        maxZ = std::max(maxZ, z);
    }
    // Clamping just one end on each side lets a range wholly outside the scene turn out empty:
    // with 4 squares along x, corners in squares 6 to 8 give minX 6 and maxX 3, and the answer is
    // false. A scene without squares ends at -1 and fails the same way.
    range.minX = std::max(minX, 0);
    range.minZ = std::max(minZ, 0);
    range.maxX = std::min(maxX, sceneSquaresX - 1);
    range.maxZ = std::min(maxZ, sceneSquaresZ - 1);
    return range.minX <= range.maxX && range.minZ <= range.maxZ;
}

ShaderEffectSet WaterViews::ReflectionEffects(const ShaderEffectSet& effects)
{
    ShaderEffectSet out = effects;
    for (size_t id : {kEffectReflection, kEffectRefraction, kEffectCaustics, kEffectSunlightShadows,
                      kEffectPointLightShadows, kEffectDeferredShadows, kEffectSsao, kEffectPointLighting,
                      kEffectHdrScale, kEffectVolumetricScattering})
        out.Clear(id);
    out.Set(kEffectFogDistance);
    return out;
}

ShaderEffectSet WaterViews::CausticsEffects(const ShaderEffectSet& effects, bool stencil)
{
    // A stencil bit already in the main view's effects is kept even when `stencil` is false.
    ShaderEffectSet out = effects;
    if (stencil)
        out.Set(kEffectCausticsStencil);
    for (size_t id : {kEffectReflection, kEffectSunlightShadows, kEffectPointLightShadows})
        out.Clear(id);
    return out;
}

void WaterViews::SetUp(WaterViewHost& host, WaterViewState& state, const CameraMatrices& camera,
                       const Frustum& frustum)
{
    // Reflection: the nearest flat surface in view chooses the plane.
    state.waterFound = 0;
    host.RecordMainProjection(camera.projection);
    if (host.ReflectionOn()) {
        // Emptied before the squares below grow it. They are measured with the reflected camera of
        // an earlier set-up, since SetReflection hands over the new one only after the loop.
        host.ResetWaterScreenBox();
        int32_t countX = 0;
        int32_t countZ = 0;
        host.SceneSquares(countX, countZ);
        WaterSquareRange range;
        std::vector<WaterSurfaceCandidate> candidates;
        // Offsets into `candidates` per square with water; spans are made once it stops growing.
        std::vector<std::pair<size_t, size_t>> squares;
        if (WaterSquaresOfFrustum(frustum, countX, countZ, range)) {
            for (int32_t x = range.minX; x <= range.maxX; ++x) {
                for (int32_t z = range.minZ; z <= range.maxZ; ++z) {
                    const size_t first = candidates.size();
                    if (host.SquareWater(x, z, frustum, candidates)) {
                        squares.emplace_back(first, candidates.size() - first);
                        host.AddSquareToWaterScreenBox(x, z);
                    }
                }
            }
        }
        std::vector<WaterSquareSurfaces> lists;
        lists.reserve(squares.size());
        for (const auto& [first, count] : squares) {
            WaterSquareSurfaces list;
            // Appending to `candidates` may move its storage, which would leave earlier spans
            // dangling, so it must not grow from here until the reflection set-up has read the
            // lists.
            list.surfaces = std::span<const WaterSurfaceCandidate>(candidates).subspan(first, count);
            lists.push_back(list);
        }
        // Also called with no lists at all when no square has water. On false the old reflected
        // camera stays in the state, but waterFound remains 0 and keeps Render from using it.
        if (SetUpWaterReflection(lists, camera.view, host.WaterAlwaysVisible(), host.FrameSeconds(), state.plane,
                                 state.reflection)) {
            state.waterFound = 1;
            Frustum::Copy(state.mainFrustum, frustum);
            state.mainProjection = camera.projection;
            // The mirrored view keeps the main projection, which therefore has to be stored first.
            CameraMatrices::Set(state.reflectedCamera, state.reflection.mirrorView, state.mainProjection);
            Frustum::FromMatrices(state.reflectedFrustum, state.reflection.mirrorView, state.mainProjection);
            host.SetReflection(state.reflectedCamera, state.reflectedFrustum, state.plane.currentFade);
        }
    }

    // Caustics: a camera high above the plane looking down at it.
    if (host.CausticsOn()) {
        // Read after the reflection step, which is given the same plane state. With reflection
        // off, the height is whatever the state already held.
        state.caustics = BuildCausticsCamera(state.plane.waterHeight, camera.view);
        CameraMatrices::Set(state.causticsCamera, state.caustics.view, camera.projection);
        Frustum::FromMatrices(state.causticsFrustum, state.caustics.view, camera.projection);
        host.SetCaustics(state.causticsCamera, state.causticsFrustum, float(state.plane.waterHeight));
    }
}

void WaterViews::Render(WaterViewHost& host, const WaterViewState& state, const ShaderEffectSet& effects)
{
    // The reflection view: the scene mirrored at the plane, clipped at the water height. Depth
    // clears to 0 and the colour's alpha to 0.
    RenderTargetPtr reflectionTarget;
    int32_t width = 0;
    int32_t height = 0;
    // The target is asked for only once a plane was found and reflection is on; its size is used
    // only when the host answers true.
    if (state.waterFound != 0 && host.ReflectionOn() && host.ReflectionTarget(reflectionTarget, width, height)) {
        hvn::RenderView view;
        view.AddViewport({0, 0, width, height, 0.0f, 1.0f});
        view.target = reflectionTarget;
        view.clearFlags = hvn::RenderView::kClearColour | hvn::RenderView::kClearDepth;
        const std::array<float, 4> background = host.SceneBackground();
        view.clearColour = {background[0], background[1], background[2], 0.0f};
        view.depthClearValue = 0.0f;
        view.camera = state.reflectedCamera;
        Frustum::Copy(view.frustum, state.reflectedFrustum);
        view.occlusionAllowed = 1;
        const ShaderEffectSet reflectionEffects = ReflectionEffects(effects);
        view.effects = reflectionEffects;
        // The plane has to be in place before RenderView below draws with it.
        host.UploadClipPlane(state.reflection.clipPlane);
        view.AddPass(host.Pass(PassId::kReflection));
        host.RenderView(view, reflectionEffects, kReflectionViewIndex, true);
        view.RemoveLastPass();
    }

    // The caustics views: the first fills "CausticsCompute" from the walk, the second draws the
    // same nodes into "CausticsFloat" with the stencil variant.
    RenderTargetPtr compute;
    RenderTargetPtr floatTarget;
    int32_t s1 = 0;
    int32_t s2 = 0;
    // Unlike the reflection, the caustics do not depend on waterFound.
    if (!host.CausticsOn() || !host.CausticsTargets(compute, floatTarget, s1, s2))
        return;
    // Neither view below clears this texture: the first has no clear flags and the second clears
    // only its own target.
    host.ClearCausticsInteger(s1);
    hvn::RenderView view;
    view.AddViewport({0, 0, s2, s2, 0.0f, 1.0f});
    view.target = compute;
    view.clearFlags = 0;
    view.camera = state.causticsCamera;
    Frustum::Copy(view.frustum, state.causticsFrustum);
    RenderPass* overlay = host.Pass(PassId::kOverlay);
    const ShaderEffectSet first = CausticsEffects(effects, false);
    view.effects = first;
    view.AddPass(overlay);
    // This walk empties the drawable list the reflection view used, so that view has to be
    // finished by now. The nodes it stamps are the ones the second caustics view draws.
    host.RenderView(view, first, kCausticsViewIndex, true);
    view.RemoveLastPass();

    view.Init();
    view.AddViewport({0, 0, s1, s1, 0.0f, 1.0f});
    view.target = floatTarget;
    view.clearFlags = hvn::RenderView::kClearColour;
    view.clearColour = {0.0f, 0.0f, 0.0f, 0.0f};
    // Same camera and frustum as the first view, because its nodes are drawn again without a new
    // walk.
    view.camera = state.causticsCamera;
    Frustum::Copy(view.frustum, state.causticsFrustum);
    const ShaderEffectSet second = CausticsEffects(effects, true);
    view.effects = second;
    view.AddPass(overlay);
    // Has to follow the walk above with the same view index and no other walk in between.
    host.RenderView(view, second, kCausticsViewIndex, false);
    view.RemoveLastPass();
}

} // namespace hvn
