#include "ui/ModelSpriteRenderer.h"

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/DisplayScale.h"
#include "core/FrameClock.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "gl/DeviceCapabilities.h"
#include "gl/DrawState.h"
#include "gl/GpuVendor.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/CanvasStateSaver.h"
#include "renderer/canvas/ClipRect.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/passes/StockStates.h"
#include "renderer/postprocess/PostProcessChain.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/postprocess/PostProcessSettingsStack.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "shaders/BlockEffects.h"
#include "shaders/EffectOverrideScope.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShadowEffects.h"
#include "shaders/TextureEffects.h"
#include "ui/BasicComponents.h"
#include "ui/ModelLighting.h"
#include "ui/ModelSpriteSceneViewHost.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace hvn {

namespace {

// Instance records the picture's scene state makes room for (it files none of its own).
constexpr size_t kSpriteInstances = 16;
// The part material bit that asks for an opaque draw of an untextured part.
constexpr uint64_t kOpaqueMaterialBit = 0x4;

GpuTexture* FirstColour(FrameBuffer* target)
{
    if (target == nullptr)
        return nullptr;
    const FrameBuffer::TextureList& colours = target->GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

// A transition that shows `value` at once.
Vec3Ramp Settled(const std::array<float, 3>& value)
{
    return Vec3Ramp {0, value, 0, value};
}

// The picture's shader switches, all of them at once (the scope sets them in id order): the
// model lit by the sun, with gamma-correct inputs, its environment and irradiance, diffuse and
// specular light; nothing of the world's atmosphere, water or fades. The lighting terms are
// switches that keep only the terms named once any is on, so the ambient and albedo terms are
// named too: diffuse and specular alone would draw the faces' light without their colours.
EffectOverrideMap SpriteSwitches(bool forceOpaque, bool ambientOcclusion, bool sunShadows)
{
    static constexpr uint8_t kOn[] = {kEffectGlobalEnvironmentmapping, kEffectSunlightDirectLighting,
                                      kEffectGammaCorrectInputs,       kEffectIrradianceLighting,
                                      kEffectDiffuseLighting,          kEffectSpecularLighting,
                                      kEffectAmbientLighting,          kEffectAlbedoLighting};
    static constexpr uint8_t kOff[] = {
        kEffectLightScattering,   kEffectFogDistance,         kEffectSkyboxLightScattering, kEffectReflection,
        kEffectRefraction,        kEffectCaustics,            kEffectCausticsOverwater,     kEffectVolumetricScattering,
        kEffectStippleClipPlaneFade, kEffectStippleTransparencyCutout, kEffectSkyboxTextureVisible,
        kEffectTransitions,
    };
    EffectOverrideMap map;
    for (uint8_t id : kOn)
        map.Set(id, true);
    for (uint8_t id : kOff)
        map.Set(id, false);
    map.Set(kEffectSsao, ambientOcclusion);
    // The picture's own cascade is drawn by its view, from its draw list, before it is sampled.
    map.Set(kEffectSunlightShadows, sunShadows);
    map.Set(kEffectForceOpaque, forceOpaque);
    return map;
}

// Finished with the output conversion to sRGB; no bloom, tone mapping, colour correction, cube-map
// unwrap or depth of field; and tone values, colour values and remap tables of the starting look
// rather than the scene's, so that a picture looks the same whatever world is shown behind the
// interface. Anti-aliasing stays off: this chain's anti-aliasing writes every pixel opaque, which
// would cover the interface around the model with the picture's empty background.
PostProcessSettings ModelSpriteLook(const PostProcessSettings& current)
{
    PostProcessSettings look = current;
    look.rendererFlag = 1;
    look.fxaaValue = 0;
    look.bloomEnabled = false;
    look.toneMappingEnabled = false;
    look.toneMap.srgbOutput = true;
    look.toneMap.colourCorrection = false;
    look.toneMap.identityRemaps = false;
    look.toneMap.remapIds = {-1, -1, -1};
    look.toneMap.remapWeights = {};
    look.effect4Value = 0;
    look.depthOfField.enabled = 0;
    look.toneParameters = PostProcessChain::DefaultToneParameters();
    look.useAdaptedLuminance = false;
    look.colourValues = PostProcessColourValues {};
    return look;
}

// At least one part without a texture that asks for an opaque draw.
bool WantsForceOpaque(const Model& model)
{
    for (const MeshPartRef& mesh : model.meshParts) {
        if (mesh.Get() != nullptr && !mesh->textureSet && (mesh->renderData.flags & kOpaqueMaterialBit) != 0)
            return true;
    }
    return false;
}

// The shared model light on the sun for the draw, put back however the draw ends: the first
// colour as the ambient light, the second as the sun's, shining along the negated light vector.
class SpriteLightScope {
public:
    explicit SpriteLightScope(SunlightEffect& sunlight) : m_sunlight(sunlight), m_saved(sunlight.State())
    {
        const ModelLighting& light = ModelLighting::Shared();
        SunlightState& state = m_sunlight.State();
        std::array<float, 3> ambient {};
        std::array<float, 3> sun {};
        for (size_t i = 0; i < 3; ++i) {
            ambient[i] = light.intensities[i] * light.scales[0];
            sun[i] = light.intensities[i] * light.scales[1];
        }
        state.ambientColour = Settled(ambient);
        m_sunlight.Update();
        state.sunColour = Settled(sun);
        m_sunlight.Update();
        const Vector3f& v = light.lightVector;
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (length > 0.0f)
            state.sunDirection = Settled({-v.x / length, -v.y / length, -v.z / length});
        m_sunlight.Update();
    }
    ~SpriteLightScope() { m_sunlight.SetState(m_saved); }
    SpriteLightScope(const SpriteLightScope&) = delete;
    SpriteLightScope& operator=(const SpriteLightScope&) = delete;

private:
    SunlightEffect& m_sunlight;
    SunlightState m_saved;
};

// Whether the renderer's sun shadows are there to be set up: the device's shaders can draw them
// and a shadow quality has made the atlas.
bool SunShadowsAvailable(Renderer& renderer)
{
    return renderer.ShadowAtlas() != nullptr
        && renderer.Effects().EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows).IsSupported();
}

// The picture's shadow record on the sun's atlas for the draw, popped however the draw ends: the
// world's record with a single cascade, refitted every frame (the picture's box is new each
// draw), at the shared light's own depth offset.
class SpriteShadowScope {
public:
    explicit SpriteShadowScope(ShadowMapAtlas* atlas) : m_atlas(atlas)
    {
        if (m_atlas == nullptr)
            return;
        SunlightShadowSettings single = m_atlas->Settings();
        single.cascadeCount = 1;
        single.cascadeUpdateIntervals[0] = 1;
        single.cascadeDepthOffsets[0] = ModelLighting::Shared().shadowParameter;
        m_atlas->PushSettings(single);
    }
    ~SpriteShadowScope()
    {
        if (m_atlas != nullptr)
            (void)m_atlas->PopSettings();
    }
    SpriteShadowScope(const SpriteShadowScope&) = delete;
    SpriteShadowScope& operator=(const SpriteShadowScope&) = delete;

private:
    ShadowMapAtlas* m_atlas;
};

// Whether the picture gets ambient occlusion: the renderer's ambient-occlusion effect can be
// drawn on this device and the passes are there.
bool AmbientOcclusionAvailable(Renderer& renderer)
{
    return renderer.Passes() != nullptr && renderer.Effects().EffectAs<SsaoEffect>(kEffectSsao).IsSupported();
}

} // namespace

int32_t ModelSpriteRenderer::OcclusionMode(const DeviceCapabilities& caps)
{
    if (caps.shaderLevel < 4 || caps.vendor == GpuVendor::ARM)
        return 1;
    const bool gl43 = caps.glMajor > 4 || (caps.glMajor == 4 && caps.glMinor >= 3);
    return gl43 ? 2 : 1;
}

namespace {

// The draw's pooled targets, given back to the pool however the draw ends.
class SpriteTargets {
public:
    explicit SpriteTargets(RenderTargetSet& pool) : m_pool(pool) {}
    ~SpriteTargets()
    {
        for (RenderTargetPtr* target : {&scene, &resolve, &gBuffer, &occlusion}) {
            if (*target)
                m_pool.Release(*target);
        }
    }
    SpriteTargets(const SpriteTargets&) = delete;
    SpriteTargets& operator=(const SpriteTargets&) = delete;

    RenderTargetPtr scene;
    RenderTargetPtr resolve;
    // With ambient occlusion: the normals and depth the geometry pass draws, and the occlusion.
    RenderTargetPtr gBuffer;
    RenderTargetPtr occlusion;

private:
    RenderTargetSet& m_pool;
};

// The ambient-occlusion passes pointed at the picture's targets for the draw, and back at what
// they had however the draw ends: the geometry pass draws the picture's normals and depth, the
// occlusion pass reads them and writes the picture's occlusion with the picture's technique,
// which the forward pass's programs sample.
class SpriteOcclusionScope {
public:
    SpriteOcclusionScope(PassSet& passes, SsaoEffect& effect, const SpriteTargets* targets, int32_t mode)
        : m_passes(passes), m_effect(effect), m_on(targets != nullptr)
    {
        if (!m_on)
            return;
        m_geometryTarget = passes.geometry.TargetFrameBuffer();
        m_geometryDepth = passes.geometry.SceneDepth();
        m_input = passes.ssaoBlur.InputFrameBuffer();
        m_target = passes.ssaoBlur.OcclusionTargetRef();
        m_ownMode = passes.ssaoBlur.HasOwnMode();
        m_mode = passes.ssaoBlur.Mode();
        m_effectTarget = effect.target;
        FrameBuffer* normals = targets->gBuffer.Get();
        passes.geometry.SetTargetFrameBuffer(normals);
        passes.geometry.SetSceneDepth(normals->GetDepthTexture());
        passes.ssaoBlur.SetFrameBuffers(normals, targets->occlusion);
        passes.ssaoBlur.SetMode(mode);
        effect.target = targets->occlusion;
    }
    ~SpriteOcclusionScope()
    {
        if (!m_on)
            return;
        m_passes.geometry.SetTargetFrameBuffer(m_geometryTarget);
        m_passes.geometry.SetSceneDepth(m_geometryDepth);
        m_passes.ssaoBlur.SetFrameBuffers(m_input, m_target);
        if (m_ownMode)
            m_passes.ssaoBlur.SetMode(m_mode);
        else
            m_passes.ssaoBlur.ClearMode();
        m_effect.target = m_effectTarget;
    }
    SpriteOcclusionScope(const SpriteOcclusionScope&) = delete;
    SpriteOcclusionScope& operator=(const SpriteOcclusionScope&) = delete;

private:
    PassSet& m_passes;
    SsaoEffect& m_effect;
    bool m_on;
    FrameBuffer* m_geometryTarget = nullptr;
    GpuTexture* m_geometryDepth = nullptr;
    FrameBuffer* m_input = nullptr;
    RenderTargetPtr m_target;
    bool m_ownMode = false;
    int32_t m_mode = 0;
    RenderTargetPtr m_effectTarget;
};

RenderTargetPtr AcquireTarget(Renderer& renderer, const char* format, const ModelSpriteView::TargetSize& size,
                              uint32_t colourFormat, uint32_t depthFormat)
{
    char name[64];
    std::snprintf(name, sizeof name, format, size.width, size.height);
    RenderTargetPtr target =
        renderer.AcquireRenderTarget(name, GL_TEXTURE_2D, size.width, size.height, colourFormat, depthFormat);
    if (target && FirstColour(target.Get()) == nullptr)
        renderer.SharedTargets().Release(target);
    return target;
}

// The clip rectangle the interface allows now, the whole canvas when clipping is off.
void ClipArea(const ClipRect& clip, const Canvas2D& canvas, int32_t& left, int32_t& top, int32_t& right,
              int32_t& bottom)
{
    if (clip.IsOff()) {
        left = 0;
        top = 0;
        right = canvas.TargetWidth();
        bottom = canvas.TargetHeight();
        return;
    }
    left = clip.left;
    top = clip.top;
    right = clip.right;
    bottom = clip.bottom;
}

} // namespace

void ModelDrawCallback::SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView& view,
                                            const ShaderEffectSet& effects)
{
    for (Model* model : drawList) {
        if (model->state == ModelState::Finalised)
            SubmitModelToRenderLists(*model, lists, settings, view, effects);
    }
}

void ModelDrawCallback::Add(Model* model)
{
    if (std::find(drawList.begin(), drawList.end(), model) == drawList.end())
        drawList.push_back(model);
}

ModelSpriteRenderer::ModelSpriteRenderer(Renderer& renderer)
    : m_renderer(renderer)
    , m_state(std::make_unique<SceneRenderState>(&renderer, kSpriteInstances))
    , m_host(std::make_unique<ModelSpriteSceneViewHost>(renderer))
{
    // Only the picture's model: the renderer's shared set of the world's views is not collected.
    if (m_state->drawableSet) {
        m_state->mainRenderer.RemoveSubmitterGroup(m_state->drawableSet.get());
        m_state->secondaryRenderer.RemoveSubmitterGroup(m_state->drawableSet.get());
    }
    m_state->mainRenderer.AddSubmitterGroup(&m_drawList);
    m_state->secondaryRenderer.AddSubmitterGroup(&m_drawList);
}

ModelSpriteRenderer::~ModelSpriteRenderer() = default;

bool ModelSpriteRenderer::Draw(ModelComponent& component, int32_t x, int32_t y)
{
    // Held for the draw: a script may change the component's model from a callback meanwhile.
    const SharedPtr<Model> held = component.shownModel;
    RenderContext* context = RenderDevice::CurrentMainContext();
    PassSet* passes = m_renderer.Passes();
    if (!held || context == nullptr || passes == nullptr)
        return false;
    Model& model = *held;

    const int32_t width = component.GetWidth();
    const int32_t height = component.GetHeight();
    // An item stands on the component's centre rather than hanging from it.
    const int32_t centring = component.itemId != -1 ? int32_t(model.bounds.max.y) >> 1 : 0;
    const int32_t scaleX = ModelSpriteView::Scale(width, component.referenceWidth);
    const int32_t scaleY = ModelSpriteView::Scale(height, component.referenceHeight);

    Canvas2D& canvas = m_renderer.Canvas();
    const ClipRect savedClip = m_renderer.Clip();
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    ClipArea(savedClip, canvas, left, top, right, bottom);
    const int32_t clipWidth = right - left;
    const int32_t clipHeight = bottom - top;
    if (clipWidth <= 0 || clipHeight <= 0)
        return false;
    // The picture is drawn at the window's own pixels, however the interface is scaled.
    DisplayScale::Rect window {left, top, clipWidth, clipHeight};
    m_renderer.GetDisplayScale().CanvasRectToWindow(window);
    const int32_t pixelWidth = window.width;
    const int32_t pixelHeight = window.height;
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return false;
    const ModelSpriteView::TargetSize size = ModelSpriteView::ChooseTargetSize(pixelWidth, pixelHeight);

    ModelSpriteView::Pose pose;
    pose.angleX = component.angle1;
    pose.angleY = component.angle2;
    pose.angleZ = component.angle3;
    pose.offsetX = component.offsetX;
    pose.offsetY = component.offsetY;
    pose.offsetZ = component.offsetZ;
    pose.viewOffsetX = component.offset2dX;
    pose.viewOffsetY = component.offset2dY;
    pose.zoom = component.zoom;
    pose.finePose = component.finePose;
    const ModelSpriteView::Placement placement =
        ModelSpriteView::Place(pose, x, y, width, height, left, top, scaleX, scaleY);

    canvas.FlushIfPending();
    SpriteTargets targets(m_renderer.SharedTargets());
    targets.resolve = AcquireTarget(m_renderer, "ModelSpriteResolve_%u%u", size, TextureFormatId::kRgba8, 0);
    if (!targets.resolve)
        return false;
    const bool occlusion = AmbientOcclusionAvailable(m_renderer);
    if (occlusion) {
        targets.gBuffer = AcquireTarget(m_renderer, "ModelSpriteGBuffer_%u%u", size, TextureFormatId::kRgba8,
                                        TextureFormatId::kDepth16);
        if (!targets.gBuffer || targets.gBuffer->GetDepthTexture() == nullptr)
            return false;
    }
    // The picture's own depth, also with ambient occlusion: the forward pass tests against it
    // rather than against the geometry pass's, so the pooled colour target never carries another
    // target's depth attachment back to the pool.
    targets.scene = AcquireTarget(m_renderer, "ModelSprite_%u%u", size, TextureFormatId::kRgba8,
                                  TextureFormatId::kDepth16);
    if (!targets.scene)
        return false;
    if (occlusion) {
        // One channel where the device renders into one, else the smallest colour format.
        const uint32_t format = m_renderer.Capabilities().renderableR8 ? TextureFormatId::kR8 : TextureFormatId::kRgb565;
        targets.occlusion = AcquireTarget(m_renderer, "ModelSpriteSSAO_%u%u", size, format, 0);
        if (!targets.occlusion)
            return false;
    }
    m_lastTargets = size;

    const Matrix44 world = ModelSpriteView::ModelMatrix(pose, centring);
    RenderInstance::SetWorldMatrix(model, world);
    model.UpdateAnimationFrame(m_renderer.FrameNumber(), FrameClock::Global().NowMilliseconds());
    // The parts' poses are drawn below: the animator's update is waited for at once.
    model.WriteAnimatedPoses();
    BoundingBox placed = model.bounds;
    BoundingBox::Transform(placed, world);
    ModelSpriteView::Frame frame;
    frame.clipWidth = clipWidth;
    frame.clipHeight = clipHeight;
    frame.scaleX = scaleX;
    frame.scaleY = scaleY;
    frame.placement = placement;
    frame.depth = ModelSpriteView::DepthOf(placed, component.zoom);
    frame.orthographic = component.orthographic;
    Matrix44 projection;
    Matrix44 inverse;
    if (!ModelSpriteView::Projection(frame, projection, inverse))
        return false;

    FrameBuffer* scene = targets.scene.Get();
    GpuTexture* ownDepth = scene->GetDepthTexture();
    bool drawn = false;
    {
        SpriteLightScope light(m_renderer.Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting));
        ShadowMapAtlas* shadowAtlas = SunShadowsAvailable(m_renderer) ? m_renderer.ShadowAtlas() : nullptr;
        SpriteShadowScope shadows(shadowAtlas);
        m_lastShadowCascades = shadowAtlas != nullptr ? shadowAtlas->Settings().cascadeCount : 0;
        SpriteOcclusionScope occlusionPasses(*passes, m_renderer.Effects().EffectAs<SsaoEffect>(kEffectSsao),
                                             occlusion ? &targets : nullptr,
                                             OcclusionMode(m_renderer.Capabilities()));
        EffectOverrideScope switches;
        switches.Apply(m_renderer.Effects(),
                       SpriteSwitches(WantsForceOpaque(model), occlusion, shadowAtlas != nullptr));
        // With ambient occlusion the geometry pass lays down the picture's depth first and the
        // forward pass draws against it; the picture's own depth goes back on after.
        if (occlusion)
            (void)scene->SetDepthAttachment(targets.gBuffer->GetDepthTexture());
        m_host->SetGBuffer(occlusion ? targets.gBuffer.Get() : nullptr);

        m_drawList.settings.services = RendererKeyServices(m_renderer);
        m_drawList.Add(&model);
        ShaderEffectSet effects = m_renderer.Effects().Requested();
        SceneViewInput input;
        input.context = m_state.get();
        input.target = targets.scene;
        input.effects = &effects;
        input.frameStamp = ++m_renders;
        // The model matrix carries the pose and the distance: the camera is the identity.
        CameraMatrices::Set(input.camera, Matrix44 {}, projection);
        input.viewport = ViewportRect {0, 0, pixelWidth, pixelHeight, 0.0f, 1.0f};
        input.background = {0.0f, 0.0f, 0.0f, 0.0f};
        // A component's first picture waits for its programs rather than showing an empty frame.
        input.flags = SceneViewInput::kModelSpriteFlags | SceneViewInput::kWaitForPrograms;
        SceneView::Render(*m_host, input);
        drawn = model.AreProgramsReady();
        // The view leaves the term out when the atlas has nothing to sample.
        m_lastShadowTerm = effects.Has(kEffectSunlightShadows);

        m_drawList.drawList.clear();
        m_state->Empty();
        m_host->SetGBuffer(nullptr);
        if (occlusion && ownDepth != nullptr)
            (void)scene->SetDepthAttachment(ownDepth);
        switches.Restore();
    }
    if (!drawn)
        return false;

    // The picture the interface shows is the scene's colour finished by the post-processing
    // chain in the resolve target, under the picture's own look (pushed for the run only).
    GpuTexture* picture = FirstColour(scene);
    PostProcessStage* stage = m_renderer.PostProcessing();
    if (stage != nullptr && picture != nullptr) {
        PostProcessSettingsStack& looks = stage->Settings();
        looks.Push(ModelSpriteLook(looks.Size() > 0 ? looks.Top() : PostProcessSettings {}));
        // The chain reads its source whole, so it runs over the whole target: the picture's
        // pixels stay where they were drawn, and the compose below takes the drawn corner.
        const ViewportRect area {0, 0, int32_t(size.width), int32_t(size.height), 0.0f, 1.0f};
        stage->Chain().Run(*context, targets.resolve.Get(), picture, nullptr, area);
        looks.Pop();
        picture = FirstColour(targets.resolve.Get());
    }
    if (picture == nullptr)
        return false;
    // Composed at the clip area's window pixels: the rendered rows run bottom-up, so the image's
    // top edge reads the picture's last row.
    {
        CanvasStateSaver saved(canvas);
        canvas.SetTargetSize(m_renderer.GetDisplayScale().WindowWidth() > 0 ? m_renderer.GetDisplayScale().WindowWidth() : pixelWidth,
                             m_renderer.GetDisplayScale().WindowHeight() > 0 ? m_renderer.GetDisplayScale().WindowHeight() : pixelHeight);
        canvas.SetClipRect(window.x, window.y, pixelWidth, pixelHeight);
        const float u = float(pixelWidth) / float(size.width);
        const float v = float(pixelHeight) / float(size.height);
        canvas.DrawTexturedRect(window.x, window.y, window.x + pixelWidth, window.y + pixelHeight, 0xFFFFFFFFu, 0.0f,
                                v, u, 0.0f, picture, false);
        // Drawn before the targets go back to the pool, where the next component may take them.
        canvas.FlushIfPending();
    }
    if (savedClip.IsOff())
        m_renderer.Clip() = savedClip;
    else
        savedClip.Apply(canvas);
    return true;
}

} // namespace hvn
