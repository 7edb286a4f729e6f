/*
 * Runs the sun's shadow cascades for one view in two steps that share SunShadowState and the
 * atlas. Update moves the sun, judges whether last frame's tiles still hold, splits the depth
 * range and refits the cascades that are due. Render then clears the atlas if needed, draws the
 * cascades marked by Update and fills the block for upload. Update has to come first, because
 * Render trusts the cacheValid, splits, lightView and needsRender it left behind.
 */
#include "renderer/shadows/SunShadowViews.h"

#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"

#include <algorithm>

namespace hvn {

namespace {

// The clamp keeps the count within the cascades the atlas has, so a setting of 0 still gives 1 and
// the loops below never index past kCascadeCount.
uint32_t CascadeCount(const ShadowMapAtlas& atlas)
{
    return uint32_t(std::clamp(atlas.Settings().cascadeCount, 1, ShadowMapAtlas::kCascadeCount));
}

// With transitions off the settled time replaces the clock, so the sun's direction and the check
// for a running transition are judged at the same moment.
uint64_t TransitionTime(const SunShadowHost& host)
{
    return host.TransitionsOn() ? host.FrameTimeMs() : Vec3Ramp::kSettled;
}

} // namespace

void SunShadowViews::Update(SunShadowHost& host, SunShadowState& state, const ViewInput& view)
{
    ShadowMapAtlas& atlas = host.Atlas();
    const SunlightShadowSettings& settings = atlas.Settings();

    // 1. The sun moves along its transition.
    const uint64_t t = TransitionTime(host);
    // Saved before the next line overwrites it.
    state.previousSunDirection = state.sunDirection;
    state.sunDirection = SunDirectionAt(host.SunDirectionTransition(), t);

    // 2. Last frame's tiles may be kept only while nothing they depend on moved.
    state.cacheValid =
        SunShadowCacheValid(host.SupportsDepthStencilTextures(), SunTransitionRunning(host.SunDirectionTransition(), t),
                            view.camera.eye.Xyz(), view.lastCamera.eye.Xyz(), view.camera.view, view.lastCamera.view);

    // 3.
    state.splitBlend = SunSplitBlend(view.splitScale, settings.word7);

    // 4. The light view, the splits and the cascades that are due.
    state.due = 0;
    // due is already 0 here, so a disabled view reports no cascades, yet its sun direction and
    // split blend stay current.
    if (host.CascadesDisabled())
        return;
    state.lightView = SunLightView(view.camera.eye.Xyz(), state.sunDirection);
    atlas.SetSunlightView(state.lightView);
    state.mainView = view.camera.view;
    const uint32_t count = CascadeCount(atlas);
    state.splits = SunSplitDepths(settings.splitNear, settings.maxDistance, state.splitBlend, count);
    state.due = SunCascadesDue(state.frameCounters, settings.cascadeUpdateIntervals, count, state.cacheValid);
    for (uint32_t i = 0; i < count; ++i) {
        ShadowCascadePass& cascade = atlas.CascadePass(int32_t(i));
        // One bit per cascade: due = 0b101 refits cascades 0 and 2, while cascade 1 keeps its
        // earlier fit.
        cascade.needsRender = (state.due & (1u << i)) != 0;
        if (!cascade.needsRender)
            continue;
        // Each slice starts where the one before it ended, so the cascades cover the depth range
        // without gaps.
        const float nearSplit = i == 0 ? settings.splitNear : state.splits[i - 1];
        cascade.Fit(view.camera, state.lightView, nearSplit, state.splits[i]);
    }
}

uint32_t SunShadowViews::Render(SunShadowHost& host, SunShadowState& state, const ViewInput& view,
                                SunlightShadowsBlock& block)
{
    ShadowMapAtlas& atlas = host.Atlas();
    const SunlightShadowSettings& settings = atlas.Settings();
    if (host.CascadesDisabled())
        return 0;
    const uint32_t count = CascadeCount(atlas);

    // 5. and 6. Kept tiles survive only while the cache holds.
    if (!state.cacheValid)
        host.ClearAtlas(false);

    // 7. The cascades that are due, each walked for its own casters.
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ShadowCascadePass& cascade = atlas.CascadePass(int32_t(i));
        if (!cascade.needsRender)
            continue;
        // One list serves all cascades, so it must be emptied or the previous cascade's casters
        // would be drawn again.
        state.casters.clear();
        state.casterTest.Bind(view.frustum, state.sunDirection, int32_t(i));
        if (host.HasScene()) {
            const SceneVisibilityTest test = state.casterTest.AsVisibilityTest();
            host.WalkCascade(cascade.Fitted().frustum, SunCasterTest::kFirstViewIndex + int32_t(i), test,
                             view.frustum, state.casters);
        }
        // Also reached without a scene, with an empty list.
        host.DrawCascade(cascade, state.casters);
        drawn |= 1u << i;
    }

    // 8. The blocks.
    SunlightShadowsInputs in;
    in.splits = state.splits;
    in.atlasSize = atlas.AtlasSize();
    in.tileSize = uint32_t(settings.cascadeSize);
    in.strength = SunShadowStrength(host.StrengthTransition(), host.FrameTimeMs(), host.TransitionsOn());
    in.cascadeCount = count;
    in.nearDepth = settings.splitNear;
    in.farDepth = settings.maxDistance;
    in.lowQualityFraction = settings.word11To12[0];
    in.fadeStartFraction = settings.word11To12[1];
    in.tileMatrices = atlas.CascadeTileMatrices();
    // Covers every cascade, not just those drawn now, since the lighting also samples the kept
    // tiles.
    for (uint32_t i = 0; i < count; ++i) {
        const CascadeFit& fit = atlas.CascadePass(int32_t(i)).Fitted();
        in.cascades[i].lightViewProjection = fit.viewTransforms.viewProjection;
        in.cascades[i].textureViewProjection = fit.viewTransforms.viewProjection;
        in.cascades[i].sphereCentre = fit.sphereCentre;
        in.cascades[i].sphereRadius = fit.sphereRadius;
    }
    block.Fill(in);
    host.UploadBlocks(block, state.lightView);
    return drawn;
}

} // namespace hvn
