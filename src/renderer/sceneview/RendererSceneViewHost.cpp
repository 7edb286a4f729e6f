/*
 * Answers a scene view's questions about the renderer and carries out its orders: target checks,
 * effect switches, frame targets for the passes, sky maps, refraction and clipping. What it keeps
 * itself is mainly the recorded main view, a stack of saved clips and the hosts for sun shadows,
 * point-light shadows and water, which are made on first use and bound again for each render. Sky
 * maps and the refraction target come from the renderer's shared target set, and their entries are
 * given back together by ReleaseFrameTargetsOfView. Skies are drawn by a scene renderer of their
 * own, with its own item lists, apart from the renderers that callers pass in.
 */
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/RendererPointLightShadowHost.h"
#include "renderer/sceneview/RendererSunShadowHost.h"

#include "core/FrameClock.h"
#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/SamplerState.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "models/Model.h"
#include "renderer/FrameTargets.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/RendererWaterHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sky/SkyBoxItems.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShadowEffects.h"
#include "shaders/SkyBoxTable.h"

#include <GL/glew.h>

#include <chrono>
#include <utility>

namespace hvn {

namespace {

// The sky renderer files the forward pass's row only.
constexpr std::array<PassDescriptor, 1> kSkyPasses {{{4, 16, 2}}};

// Serves both as the one format HasDepthStencil accepts and as the fallback for the refraction
// target's depth.
constexpr uint32_t kDepthStencilFormat = TextureFormatId::kDepth24Stencil8;

// Gives a borrowed pointer to the first colour texture, or null when the frame buffer has none, as
// with one that holds only depth.
GpuTexture* FirstColour(FrameBuffer& frameBuffer)
{
    const FrameBuffer::TextureList& colours = frameBuffer.GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

SamplerState ClampedSampler(uint32_t filter)
{
    SamplerState sampler;
    sampler.filter = filter;
    // Clamping in all three directions keeps a lookup at the border from filtering in texels of
    // the opposite edge.
    sampler.wrapS = sampler.wrapT = sampler.wrapR = SamplerState::kClampToEdge;
    return sampler;
}

// The first float colour format the device renders to (R11G11B10F, RGBA16F, RGBA32F), else
// 8-bit RGB.
uint32_t SkyMapFormat(const DeviceCapabilities& caps)
{
    // The smallest format comes first: a texel takes 4 bytes here, 8 in RGBA16F and 16 in RGBA32F.
    // A device that renders to all three gets this one, which has no alpha channel.
    if (caps.renderableR11FG11FB10F)
        return 6;
    if (caps.renderableRGBA16F)
        return 3;
    if (caps.renderableRGBA32F)
        return 1;
    return TextureFormatId::kRgb8;
}

} // namespace

RendererSceneViewHost::RendererSceneViewHost(Renderer& renderer)
    : m_renderer(renderer)
    , m_skyRenderer(std::make_unique<SceneRenderer>(&renderer, &renderer.Effects(), kSkyPasses, 0, 0))
{
    // Gives MainView a defined frustum to hand out before the first RecordMainView.
    Frustum::Reset(m_mainFrustum);
}

// Defined in the source file because destroying what the smart pointers hold needs the complete
// types, which are included here.
RendererSceneViewHost::~RendererSceneViewHost() = default;

bool RendererSceneViewHost::SupportsDepthTextures() const
{
    return m_renderer.Capabilities().depthTextures;
}

// Compares sizes only; formats and sample counts are not looked at. A 1920 by 1080 target matches
// a G-buffer of that size, and a 960 by 540 one does not. A missing target or G-buffer counts as
// no match.
bool RendererSceneViewHost::MatchesGBuffer(const RenderTargetPtr& target, const FrameTargets* targets) const
{
    if (!target || targets == nullptr || !targets->GBuffer())
        return false;
    const FrameBuffer& gBuffer = *targets->GBuffer();
    return target->Width() == gBuffer.Width() && target->Height() == gBuffer.Height();
}

// Three cases: 0 for no target, 1 for a target without a colour texture, otherwise the sample
// count of its first colour texture.
int32_t RendererSceneViewHost::SampleCount(const RenderTargetPtr& target) const
{
    if (!target)
        return 0;
    GpuTexture* colour = FirstColour(*target);
    return colour ? int32_t(colour->Desc().samples) : 1;
}

bool RendererSceneViewHost::HasDepthStencil(const RenderTargetPtr& target) const
{
    if (!target)
        return false;
    GpuTexture* depth = target->GetDepthTexture();
    // The format must be exactly this one: a depth texture in any other format gives false, even
    // if that format has stencil bits.
    return depth != nullptr && depth->Desc().format == kDepthStencilFormat;
}

void RendererSceneViewHost::TargetSize(const RenderTargetPtr& target, int32_t& width, int32_t& height) const
{
    width = target ? int32_t(target->Width()) : 0;
    height = target ? int32_t(target->Height()) : 0;
}

bool RendererSceneViewHost::HasCascadeSelectionTarget() const
{
    return bool(m_renderer.Targets().CascadeSelection());
}

uint64_t RendererSceneViewHost::NowMs() const
{
    // The steady clock never runs backwards, but its starting point is unspecified, so the value
    // is good for measuring spans and not as a time of day.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool RendererSceneViewHost::OwnEffectOn(size_t id) const
{
    // Reads the registry's requested set, not the effect set that a view carries with it.
    return m_renderer.Effects().Requested().Has(id);
}

void RendererSceneViewHost::SetOwnEffect(size_t id, bool on)
{
    if (on)
        m_renderer.Effects().Enable(int32_t(id));
    else
        m_renderer.Effects().Disable(int32_t(id));
}

bool RendererSceneViewHost::CascadeSelectionOn() const
{
    return m_renderer.Effects().EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows).cascadeTextureSelection;
}

void RendererSceneViewHost::SetViewportScale(int32_t width, int32_t height)
{
    m_renderer.Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale).SetViewport(float(width),
                                                                                                    float(height));
}

std::vector<ViewportMapEffect::KeyedMap>* RendererSceneViewHost::ViewportMaps()
{
    // Points at the effect's own list, so what the caller changes there needs no further call to
    // reach the effect.
    return &m_renderer.Effects().EffectAs<ViewportMapEffect>(kEffectViewportmap).maps;
}

bool RendererSceneViewHost::AcquireRefraction(const FrameTargets& targets, bool fourLayers)
{
    // Frame targets of a model sprite may have no forward-lighting target to size it from.
    GpuTexture* lighting = targets.Lighting() ? FirstColour(*targets.Lighting()) : nullptr;
    // This also covers the later use of the lighting target for its depth: past this point it is
    // known to exist.
    if (lighting == nullptr)
        return false;
    TextureDesc desc = lighting->Desc();
    // Half of each side, rounded down, which is a quarter of the pixels: 1920 by 1080 becomes 960
    // by 540, and a width of 1365 becomes 682. The format and sample count stay those of the
    // lighting texture.
    desc.width /= 2;
    desc.height /= 2;
    // The target is requested as a 2D array, so the depth field carries the number of layers;
    // without the request it keeps the lighting texture's value.
    if (fourLayers)
        desc.depth = 4;
    // The forward pass copies the scene's colour and depth into the target before the water
    // draws, and the water and soft particles read that depth back: the target has its own
    // depth texture of the same size, in the lighting target's depth format.
    TextureDesc depthDesc;
    depthDesc.width = desc.width;
    depthDesc.height = desc.height;
    depthDesc.samples = desc.samples;
    const GpuTexture* sceneDepth = targets.Lighting()->GetDepthTexture();
    depthDesc.format = sceneDepth != nullptr ? sceneDepth->Desc().format : kDepthStencilFormat;
    RenderTargetPtr made
        = m_renderer.SharedTargets().Acquire("RefractionRT", GL_TEXTURE_2D_ARRAY, desc, 1, depthDesc);
    RefractionEffect& refraction = m_renderer.Effects().EffectAs<RefractionEffect>(kEffectRefraction);
    if (refraction.target)
        m_renderer.SharedTargets().Release(refraction.target);
    // Stored before the test, so a failed request leaves the effect with no target rather than
    // with the old one.
    refraction.target = made;
    if (!made)
        return false;
    if (GpuTexture* colour = FirstColour(*made))
        colour->SetSamplerState(ClampedSampler(6), true);
    if (GpuTexture* depth = made->GetDepthTexture())
        depth->SetSamplerState(ClampedSampler(0), true);
    return true;
}

void RendererSceneViewHost::SetDeferredShadowTarget(bool set)
{
    // Switching off stores an empty pointer, so the effect then holds no reference to the target.
    m_renderer.Effects().EffectAs<DeferredShadowsEffect>(kEffectDeferredShadows).target
        = set ? m_renderer.Targets().DeferredShadow() : RenderTargetPtr {};
}

RenderPass* RendererSceneViewHost::Pass(uint32_t id)
{
    // The result is borrowed from the renderer's pass set. Null stands both for a renderer without
    // passes and for an id not listed below, so a caller has to test it.
    PassSet* passes = m_renderer.Passes();
    if (passes == nullptr)
        return nullptr;
    switch (id) {
    case PassId::kGeometry:
        return &passes->geometry;
    case PassId::kForward:
        return &passes->forward;
    case PassId::kObjectHighlight:
        return &passes->objectHighlight;
    case PassId::kQueryOcclusion:
        return &passes->queryOcclusion;
    case PassId::kSsaoBlur:
        return &passes->ssaoBlur;
    case PassId::kCascadeDebug:
        return &passes->cascadeDebug;
    case PassId::kDeferredShadows:
        return &passes->deferredShadows;
    default:
        return nullptr;
    }
}

void RendererSceneViewHost::SetGeometryFrameTargets(const FrameTargets* targets)
{
    if (PassSet* passes = m_renderer.Passes()) {
        // Without a G-buffer both the frame buffer and the scene depth are set to null, so the
        // pass does not go on pointing at those of an earlier frame. Both are plain pointers, and
        // the caller's frame targets have to outlive their use.
        passes->geometry.SetTargetFrameBuffer(targets && targets->GBuffer() ? targets->GBuffer().Get() : nullptr);
        GpuTexture* depth = targets && targets->GBuffer() ? targets->GBuffer()->GetDepthTexture() : nullptr;
        passes->geometry.SetSceneDepth(depth);
    }
}

void RendererSceneViewHost::SetSsaoBlurFrameTargets(const FrameTargets* targets)
{
    if (PassSet* passes = m_renderer.Passes()) {
        // The two ends are looked up separately: with targets that lack a G-buffer the input is
        // null while the SSAO target is still passed on.
        FrameBuffer* input = targets && targets->GBuffer() ? targets->GBuffer().Get() : nullptr;
        passes->ssaoBlur.SetFrameBuffers(input, targets ? targets->Ssao() : RenderTargetPtr());
    }
}

void RendererSceneViewHost::SetPassOcclusion(uint32_t id, bool on)
{
    PassSet* passes = m_renderer.Passes();
    if (passes == nullptr)
        return;
    // Just these two passes take the switch here; any other id is ignored without a sign to the
    // caller.
    if (id == PassId::kGeometry)
        passes->geometry.SetOcclusionEnabled(on);
    else if (id == PassId::kForward)
        passes->forward.SetOcclusionEnabled(on);
}

void RendererSceneViewHost::SetActiveSkyBoxes(std::vector<ActiveSkyBox> skies)
{
    m_renderer.SkyFrame().active = std::move(skies);
}

bool RendererSceneViewHost::SkyMinusOneInProgress() const
{
    return m_renderer.SkyFrame().minusOneInProgress;
}

std::span<const ActiveSkyBox> RendererSceneViewHost::ActiveSkyBoxes()
{
    // The span looks into the frame's own vector, so it must not be used after SetActiveSkyBoxes
    // has replaced that list.
    return m_renderer.SkyFrame().active;
}

void RendererSceneViewHost::SetSkyMinusOneInProgress(bool on)
{
    m_renderer.SkyFrame().minusOneInProgress = on;
}

bool RendererSceneViewHost::EnsureSkyBoxMap(SkyBoxModel& sky, int32_t width, int32_t height)
{
    // A map of the right size is kept as it is, without asking the shared set again. The format is
    // not compared.
    if (sky.skyBoxMap && int32_t(sky.skyBoxMap->Width()) == width && int32_t(sky.skyBoxMap->Height()) == height)
        return true;
    RenderTargetSet& set = m_renderer.SharedTargets();
    if (sky.skyBoxMap)
        set.Release(sky.skyBoxMap);
    // Emptied before the size test, so a request such as 0 by 0 returns false and leaves the sky
    // without a map instead of with one of the wrong size.
    sky.skyBoxMap.Reset();
    if (width <= 0 || height <= 0)
        return false;
    TextureDesc colour;
    colour.width = uint32_t(width);
    colour.height = uint32_t(height);
    colour.format = SkyMapFormat(m_renderer.Capabilities());
    colour.mipLevels = 1;
    sky.skyBoxMap = set.Acquire("SkyBoxMap", GL_TEXTURE_2D, colour, 1, TextureDesc {});
    return bool(sky.skyBoxMap);
}

void RendererSceneViewHost::RenderSkyBox(SkyBoxModel& sky, hvn::RenderView& skyView)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    const uint32_t mask = 0;
    skyView.target = sky.skyBoxMap;
    // The order matters: the passes are prepared first, then the sky's items are filed in the
    // lists, and the run draws what was filed.
    m_skyRenderer->PreparePasses(skyView, skyView.effects, mask);
    // The sky's programs are prepared with the renderer's key services over the scattering
    // quad's format it draws with; without them its items would have no program and draw
    // nothing. Its map is a float target, so it keeps HDR values.
    SkyBoxSubmitSettings settings;
    settings.services = RendererKeyServices(m_renderer);
    if (SharedGeometry* geometry = m_renderer.Geometry())
        settings.skyLayout = &geometry->Scattering().format;
    settings.hdrTarget = true;
    settings.now = FrameClock::Global().NowMilliseconds();
    SubmitSkyBox(sky, m_skyRenderer->Lists(), settings, skyView, skyView.effects, true);
    if (context != nullptr)
        m_skyRenderer->RunPasses(skyView, *context, skyView.effects, mask);
    // Done even when there was no context to draw with, since items left in the lists would be
    // drawn again with the next sky.
    m_skyRenderer->Lists().ReleaseAll();
    // The view belongs to the caller and lives on, so it must not keep holding this sky's map.
    skyView.target = {};
}

float RendererSceneViewHost::SkyBrightnessOffset(const SkyBoxModel& sky) const
{
    return sky.brightnessOffset;
}

bool RendererSceneViewHost::SkyHasTextureA(const SkyBoxModel& sky) const
{
    return bool(sky.cubeMapA);
}

bool RendererSceneViewHost::SkyIsVisible(const SkyBoxModel& sky) const
{
    // One usable source is enough: either cube map, or either model once it is ready to draw. A
    // sky that has nothing but a model still loading is not visible yet.
    return sky.cubeMapA || sky.cubeMapB || (sky.modelA && sky.modelA->IsReadyToDraw())
        || (sky.modelB && sky.modelB->IsReadyToDraw());
}

std::array<float, 4> RendererSceneViewHost::SkyBaseColour(const SkyBoxModel& sky) const
{
    return sky.baseColour;
}

void RendererSceneViewHost::ReleaseFrameTargetsOfView()
{
    // The sky boxes keep their maps; only the pool entries become free for the next request.
    RenderTargetSet& set = m_renderer.SharedTargets();
    for (const ActiveSkyBox& active : m_renderer.SkyFrame().active) {
        // An entry may have no sky model, or a model that was never given a map; both are passed
        // over.
        if (active.sky != nullptr && active.sky->skyBoxMap) {
            // Release gets a copy of the pointer, so whatever it does to its argument, the sky's
            // own reference stays.
            RenderTargetPtr held = active.sky->skyBoxMap;
            set.Release(held);
        }
    }
    RefractionEffect& refraction = m_renderer.Effects().EffectAs<RefractionEffect>(kEffectRefraction);
    if (refraction.target) {
        // A copy again, for the same reason: the effect goes on holding its target.
        RenderTargetPtr held = refraction.target;
        set.Release(held);
    }
}

void RendererSceneViewHost::RecordMainView(const CameraMatrices& camera, const Frustum& frustum)
{
    // Stored by value, so MainView can still answer after the recorded view itself is gone.
    m_mainCamera = camera;
    Frustum::Copy(m_mainFrustum, frustum);
}

void RendererSceneViewHost::MainView(CameraMatrices& camera, Frustum& frustum) const
{
    camera = m_mainCamera;
    Frustum::Copy(frustum, m_mainFrustum);
}

void RendererSceneViewHost::SaveClip()
{
    // Saves nest, and the last one saved is the first restored: after saving A and then B,
    // RestoreClip brings back B and then A.
    m_savedClips.push_back(m_renderer.Clip());
}

void RendererSceneViewHost::RestoreClip()
{
    // A restore without a matching save leaves the canvas as it is.
    if (m_savedClips.empty())
        return;
    // Applied before the pop, which destroys the saved record.
    m_savedClips.back().Apply(m_renderer.Canvas());
    m_savedClips.pop_back();
}

void RendererSceneViewHost::SetClip(const ViewportRect& viewport)
{
    m_renderer.Canvas().SetClipRect(viewport.x, viewport.y, viewport.width, viewport.height);
}

// The view's type is written with its namespace because inside this class the plain name means
// this method.
void RendererSceneViewHost::RenderView(SceneViewRenderer& renderer, SceneRenderState& context,
                                       hvn::RenderView& view, SceneNode* root, const ShaderEffectSet& effects,
                                       uint32_t mask)
{
    renderer.RenderView(&context, view, root, effects, mask);
}

void RendererSceneViewHost::PrepareAndRun(SceneViewRenderer& renderer, hvn::RenderView& view,
                                          const ShaderEffectSet& effects, uint32_t mask)
{
    // Preparing needs no context, so it is done even when there is no device; only the run is left
    // out then.
    renderer.PreparePasses(view, effects, mask);
    RenderDevice* device = RenderDevice::Get();
    if (RenderContext* context = device ? device->MainContext() : nullptr)
        renderer.RunPasses(view, *context, effects, mask);
}

SunShadowHost* RendererSceneViewHost::SunShadows(const SceneViewInput& input)
{
    if (!m_sunShadows)
        m_sunShadows = std::make_unique<RendererSunShadowHost>(m_renderer);
    // A render without a context or an effect set gets no host, because Bind takes both by
    // reference.
    if (!input.context || !input.effects)
        return nullptr;
    // Bound on every call, since the context, root and effects belong to one render while the host
    // is kept for the next. The host may refuse, and then the caller gets null.
    if (!m_sunShadows->Bind(*input.context, input.sceneRoot, *input.effects, input.frameStamp))
        return nullptr;
    return m_sunShadows.get();
}

WaterViewHost* RendererSceneViewHost::Water(const SceneViewInput& input)
{
    if (!input.context || !input.effects)
        return nullptr;
    if (!m_water)
        m_water = std::make_unique<RendererWaterHost>(m_renderer);
    // This bind reports nothing back, so once the input has a context and effects the caller gets
    // a host. It stays owned here, and the next call binds it to another render.
    m_water->Bind(*input.context, input.sceneRoot, *input.effects, input.frameStamp, input.sceneBackground);
    return m_water.get();
}

bool RendererSceneViewHost::PointLightShadows(const SceneViewInput& input, PointLightShadowRun& run)
{
    if (!input.context || !input.effects)
        return false;
    if (!m_pointLights)
        m_pointLights = std::make_unique<RendererPointLightShadowHost>(m_renderer);
    // On a refusal the method leaves before writing to the run, so the caller's record is filled
    // in completely or not at all.
    if (!m_pointLights->Bind(*input.context, input.sceneRoot, *input.effects, input.frameStamp))
        return false;
    run.host = m_pointLights.get();
    run.atlas = m_renderer.PointLightAtlas();
    run.pool = &m_renderer.Workers();
    // The block lives inside the host, which is why the host is kept between renders: a new one
    // each time would lose the entries of lights that are not drawn in this call.
    run.block = &m_pointLights->Block();
    return true;
}

} // namespace hvn
