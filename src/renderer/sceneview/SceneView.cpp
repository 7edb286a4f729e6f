#include "renderer/sceneview/SceneView.h"

#include "core/Assertions.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "renderer/FrameTargets.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneWalk.h"
#include "renderer/shadows/PointLightCollection.h"
#include "renderer/shadows/PointLightShadows.h"
#include "scene/square/SquareLightSpheres.h"
#include "renderer/water/WaterViews.h"
#include "shaders/ShaderEffectId.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kPrepassMask = 1u << PassId::kGeometry;
constexpr uint32_t kQueryMask = 1u << PassId::kQueryOcclusion;

void SetEffect(ShaderEffectSet& effects, size_t id, bool on)
{
    if (on)
        effects.Set(id);
    else
        effects.Clear(id);
}

// Step 1: the depth pre-pass path needs depth textures and a target the size of the G-buffer.
bool ChoosePrepassPath(SceneViewHost& host, const SceneViewInput& input, ShaderEffectSet& effects)
{
    if (!host.SupportsDepthTextures() || !host.MatchesGBuffer(input.target, input.frameTargets))
        return false;
    effects.Clear(kEffectDepthOnlyGeometryPass);
    return effects.Has(kEffectSsao) || effects.Has(kEffectHbao) || effects.Has(kEffectHbaoPlus);
}

void RenderSkyBoxes(SceneViewHost& host, const SceneViewInput& input, const ShaderEffectSet& effects)
{
    // The sky view draws with the main view's features and view kind: a view of no kind and no
    // features files no sky items, so the maps would only ever hold their clear colour.
    hvn::RenderView skyView;
    skyView.effects = effects;
    skyView.flags = input.flags;
    skyView.AddViewport({0, 0, input.viewport.width, input.viewport.height, 0.0f, 1.0f});
    host.MainView(skyView.camera, skyView.frustum);
    skyView.clearFlags = hvn::RenderView::kClearColour | hvn::RenderView::kClearDepth;
    skyView.depthPrepassDone = 1;
    skyView.AddPass(host.Pass(PassId::kForward));

    const bool volumetric = host.OwnEffectOn(kEffectVolumetricScattering);
    if (volumetric)
        host.SetOwnEffect(kEffectVolumetricScattering, false);
    for (const ActiveSkyBox& active : host.ActiveSkyBoxes()) {
        if (active.sky == nullptr)
            continue;
        if (!host.EnsureSkyBoxMap(*active.sky, input.viewport.width, input.viewport.height))
            continue;
        if (active.skyId == -1)
            host.SetSkyMinusOneInProgress(true);
        if (host.SkyHasTextureA(*active.sky)) {
            skyView.clearColour = {0.0f, 0.0f, 0.0f, 0.0f};
        } else {
            std::array<float, 4> colour = host.SkyBaseColour(*active.sky);
            const float offset = host.SkyBrightnessOffset(*active.sky);
            for (size_t i = 0; i < 3; ++i)
                colour[i] += offset;
            skyView.clearColour = colour;
        }
        host.RenderSkyBox(*active.sky, skyView);
        if (active.skyId == -1)
            host.SetSkyMinusOneInProgress(false);
    }
    if (volumetric)
        host.SetOwnEffect(kEffectVolumetricScattering, true);
}

} // namespace

void SceneView::PurgeViewportMaps(std::vector<ViewportMapEffect::KeyedMap>& maps, uint64_t nowMs)
{
    // An entry stamped after `nowMs` (another clock's reading) counts as fresh, not as ancient.
    std::erase_if(maps, [nowMs](const ViewportMapEffect::KeyedMap& map) {
        return nowMs > map.lastUse && nowMs - map.lastUse > kViewportMapAgeMs;
    });
}

bool SceneView::HasReflectionTarget(SceneViewHost& host, const SceneViewInput& input)
{
    WaterViewHost* water = host.Water(input);
    RenderTargetPtr target;
    int32_t width = 0;
    int32_t height = 0;
    return water != nullptr && water->ReflectionTarget(target, width, height);
}

std::array<float, 4> SceneView::MainClearColour(SceneViewHost& host, const SceneViewInput& input)
{
    if (input.skyBox == nullptr)
        return input.background;
    if (host.SkyHasTextureA(*input.skyBox))
        return {0.0f, 0.0f, 0.0f, 0.0f};
    std::array<float, 4> colour = input.sceneRoot ? input.sceneBackground : std::array<float, 4> {0, 0, 0, 1};
    const float offset = host.SkyBrightnessOffset(*input.skyBox);
    for (size_t i = 0; i < 3; ++i)
        colour[i] += offset;
    return colour;
}

namespace {

// Lists the offered lights in the context, each through the caster that keeps its allocation.
class SceneViewLightSink final : public PointLightCandidateSink {
public:
    explicit SceneViewLightSink(SceneRenderState& context) : m_context(context) {}
    void Offer(const SharedPtr<PointLightEntity>& light, const Vector4f& sphere, uint64_t key) override
    {
        m_context.pointLightShadowList.push_back({m_context.pointLightCasters.Caster(light, sphere), key});
    }

private:
    SceneRenderState& m_context;
};

} // namespace

void SceneView::CollectPointLights(const SceneViewInput& input, const Frustum& mainFrustum)
{
    SceneRenderState& context = *input.context;
    context.pointLightShadowList.clear();
    PointLightCandidateView view;
    view.camera = input.camera.eye.Xyz();
    const float* v = input.camera.view.m;
    view.viewAxis = {v[2], v[6], v[10]};
    view.reference = context.pointLightReference;
    SceneViewLightSink sink(context);
    if (input.scene != nullptr)
        context.pointLights = PointLightCollection::CollectScene(*input.scene, mainFrustum, view,
                                                                 SquareLightSpheres::Instance(), sink);
    else if (input.hasSpriteLights)
        context.pointLights = PointLightCollection::CollectSprite(input.spriteLights, mainFrustum, view,
                                                                  SquareLightSpheres::Instance(), sink);
    else
        context.pointLights = {};
}

void SceneView::RenderPointLightShadows(SceneViewHost& host, const SceneViewInput& input, const Frustum& mainFrustum)
{
    if (!input.effects->Has(kEffectPointLightShadows)) {
        PointLightShadows::RequestReset();
        return;
    }
    SceneViewHost::PointLightShadowRun run;
    if (!host.PointLightShadows(input, run) || run.host == nullptr || run.atlas == nullptr || run.block == nullptr)
        return;
    // Lights that have ended give their squares back before the atlas is handed out again.
    input.context->pointLightCasters.Prune(*run.atlas);
    PointLightShadows::ViewInput view;
    view.mainCamera = input.camera;
    Frustum::Copy(view.mainFrustum, mainFrustum);
    (void)PointLightShadows::RenderViews(*run.host, *run.atlas, input.context->pointLightShadowList, view, run.pool,
                                         *run.block);
}

void SceneView::Render(SceneViewHost& host, const SceneViewInput& input)
{
    KILN_VERIFY(input.context != nullptr && input.effects != nullptr);
    SceneRenderState& context = *input.context;
    ShaderEffectSet& effects = *input.effects;
    const uint32_t flags = input.flags;
    const bool environment = (flags & SceneViewInput::kNoEnvironment) == 0;

    // 1. The depth pre-pass decision.
    const bool prepass = ChoosePrepassPath(host, input, effects);

    // 2. The main view.
    hvn::RenderView mainView;
    mainView.AddViewport(input.viewport);
    mainView.camera = input.camera;
    Frustum::FromMatrices(mainView.frustum, input.camera.view, input.camera.projection);
    mainView.depthPrepassDone = input.depthPrepass;
    mainView.occlusionAllowed = (flags & SceneViewInput::kKeepOcclusion) ? 0 : 1;
    mainView.occlusionMinimumExtent = 100.0f;
    mainView.occlusionEnlargeLimit = 200.0f;
    mainView.stippleClipNear = {0.0f, 50.0f};
    mainView.stippleClipFar = {1750.0f, 1250.0f};
    mainView.flags = flags;

    // 3. Effect switches of this view. The sun's shadows are looked up in its atlas: without one
    // to sample (no shadow quality configured yet, or the atlas could not be made) the view's
    // programs go without the lookup, since a draw whose atlas binding has no texture is dropped.
    if (effects.Has(kEffectSunlightShadows) && host.SunShadows(input) == nullptr)
        effects.Clear(kEffectSunlightShadows);
    // Water samples the reflection view's picture; with no reflection target (no reflection
    // quality configured yet) there is no view to draw it, so the water goes without it.
    if (effects.Has(kEffectReflection) && !HasReflectionTarget(host, input))
        effects.Clear(kEffectReflection);
    if (prepass) {
        SetEffect(effects, kEffectSunlightShadowsCascadeTextureSelection,
                  effects.Has(kEffectSunlightShadows) && host.CascadeSelectionOn() && host.HasCascadeSelectionTarget());
        effects.Clear(kEffectDeferredShadows);
    }
    SetEffect(effects, kEffectMsaa, host.SampleCount(input.target) > 1);
    SetEffect(effects, kEffectSkyboxTextureVisible, input.skyBox != nullptr && host.SkyIsVisible(*input.skyBox));

    // 4. and 5. The walk for visible drawables.
    context.mainDrawables.clear();
    const int32_t walkIndex = input.viewIndex == -1 ? 1 : input.viewIndex;
    context.walkStamp = input.frameStamp;
    context.walkIndex = walkIndex;
    if (input.sceneRoot != nullptr) {
        const SceneWalk walk(context.mainDrawables, input.frameStamp, mainView.frustum, walkIndex, walkIndex,
                             context.mainVisibility);
        walk.Enter(*input.sceneRoot);
    }
    if (effects.Has(kEffectPointLighting))
        CollectPointLights(input, mainView.frustum);

    // 6. The viewport lookup scale.
    if (effects.Has(kEffectViewportlookupscale)) {
        int32_t width = 0;
        int32_t height = 0;
        host.TargetSize(input.target, width, height);
        host.SetViewportScale(width, height);
    }

    // 7. The sun and the water set-up.
    if (environment) {
        if (effects.Has(kEffectSunlightShadows))
            UpdateSun(host, input);
        if (input.sceneRoot != nullptr)
            SetUpWater(host, input);
    }

    // 8. The refraction target. Frame targets without a forward-lighting target cannot give it.
    if (effects.Has(kEffectRefraction)) {
        const bool made = input.frameTargets != nullptr
            && host.AcquireRefraction(*input.frameTargets, effects.Has(kEffectTransblurency));
        if (!made) {
            effects.Clear(kEffectRefraction);
            effects.Clear(kEffectTransblurency);
        }
    }
    mainView.effects = effects;

    // 9. and 10. The renderer's record of the main view; old viewport maps go.
    host.RecordMainView(mainView.camera, mainView.frustum);
    if (std::vector<ViewportMapEffect::KeyedMap>* maps = host.ViewportMaps())
        PurgeViewportMaps(*maps, host.NowMs());

    RenderPass* geometry = host.Pass(PassId::kGeometry);
    RenderPass* forward = host.Pass(PassId::kForward);

    // 11. The depth pre-pass view collects for both passes; only the geometry pass runs.
    if (prepass) {
        host.SetGeometryFrameTargets(input.frameTargets);
        mainView.AddPass(geometry);
        mainView.AddPass(forward);
        host.RenderView(context.mainRenderer, context, mainView, input.sceneRoot, effects, kPrepassMask);
        mainView.RemoveLastPass();
        mainView.RemoveLastPass();
    }

    // 12. Occlusion follows the path unless the caller keeps it.
    if ((flags & SceneViewInput::kKeepOcclusion) == 0) {
        host.SetPassOcclusion(PassId::kGeometry, prepass);
        host.SetPassOcclusion(PassId::kForward, !prepass);
    }

    // 13. Sky boxes and the sun's cascades.
    if (environment) {
        RenderSkyBoxes(host, input, effects);
        if (effects.Has(kEffectSunlightShadows))
            RenderSunCascades(host, input);
    }

    // 14. and 15. Point-light shadows, water reflection and caustics.
    RenderPointLightShadows(host, input, mainView.frustum);
    if (input.sceneRoot != nullptr)
        RenderWaterViews(host, input);

    // The cascade and water views filed their own walks' nodes; the main view's collections below
    // file the main walk's again.
    context.walkStamp = input.frameStamp;
    context.walkIndex = walkIndex;

    // 16. Deferred lighting over the pre-pass items.
    if (prepass) {
        host.SaveClip();
        size_t added = 0;
        if (effects.Has(kEffectSunlightShadowsCascadeTextureSelection)) {
            mainView.AddPass(host.Pass(PassId::kCascadeDebug));
            ++added;
        }
        if (effects.Has(kEffectDeferredShadows)) {
            mainView.AddPass(host.Pass(PassId::kDeferredShadows));
            ++added;
            host.SetDeferredShadowTarget(true);
        } else {
            host.SetDeferredShadowTarget(false);
        }
        host.PrepareAndRun(context.mainRenderer, mainView, effects, 0);
        for (; added > 0; --added)
            mainView.RemoveLastPass();
        host.RestoreClip();
    }

    // 17. The main colour view.
    host.SaveClip();
    mainView.clearColour = MainClearColour(host, input);
    mainView.target = input.target;
    mainView.depthClearValue = 1.0f;
    mainView.stencilClearValue = 0;
    if (!prepass) {
        mainView.clearFlags = hvn::RenderView::kClearColour | hvn::RenderView::kClearDepth;
        if (host.HasDepthStencil(input.target))
            mainView.clearFlags |= hvn::RenderView::kClearStencil;
        mainView.AddPass(forward);
        host.SetSsaoBlurFrameTargets(nullptr);
        host.SetClip(input.viewport);
        host.RenderView(context.mainRenderer, context, mainView, input.sceneRoot, effects, 0);
        mainView.RemoveLastPass();
    } else {
        mainView.clearFlags = hvn::RenderView::kClearColour;
        mainView.depthPrepassDone = 1;
        mainView.AddPass(host.Pass(PassId::kSsaoBlur));
        mainView.AddPass(forward);
        host.SetSsaoBlurFrameTargets(input.frameTargets);
        host.SetClip(input.viewport);
        host.PrepareAndRun(context.mainRenderer, mainView, effects, 0);
        mainView.RemoveLastPass();
        mainView.RemoveLastPass();
    }

    // 18. Highlight and query-occlusion views.
    if (environment) {
        if ((flags & SceneViewInput::kNoHighlight) == 0) {
            mainView.AddPass(host.Pass(PassId::kObjectHighlight));
            host.RenderView(context.mainRenderer, context, mainView, input.sceneRoot, effects, 0);
            mainView.RemoveLastPass();
        }
        if ((flags & SceneViewInput::kNoQueryOcclusion) == 0) {
            mainView.AddPass(forward);
            mainView.AddPass(host.Pass(PassId::kQueryOcclusion));
            host.RenderView(context.mainRenderer, context, mainView, input.sceneRoot, effects, kQueryMask);
            mainView.RemoveLastPass();
            mainView.RemoveLastPass();
        }
    }

    // 19. Targets go back to the set.
    host.SetGeometryFrameTargets(nullptr);
    host.SetSsaoBlurFrameTargets(nullptr);
    host.ReleaseFrameTargetsOfView();

    // 20. The context keeps the main view for the next render.
    SceneRenderState::ViewBlock& last = context.views[0];
    last.transforms = mainView.camera;
    Frustum::Copy(last.frusta[0], mainView.frustum);
    Frustum::Copy(last.frusta[1], mainView.frustum);
    last.matrices[0] = mainView.camera.viewProjection;
    (void)Matrix44::Inverse(last.matrices[0]);
    host.RestoreClip();
}

} // namespace hvn
