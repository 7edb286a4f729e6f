#include "world/WorldSceneViews.h"

#include "core/FrameClock.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/RendererEnvironmentHost.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "scene/Scene.h"
#include "renderer/SharedGeometry.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "world/WorldProbeCaptures.h"

namespace hvn {

namespace {

GpuTexture* FirstColour(FrameBuffer& target)
{
    const FrameBuffer::TextureList& colours = target.GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

// The look a view whose top record is not drawn as it is runs under: the chain's output side
// switched off.
PostProcessSettings WithoutOutputSide(const PostProcessSettings& top)
{
    PostProcessSettings look = top;
    look.toneMap.srgbOutput = false;
    look.toneMap.colourCorrection = false;
    look.bloomEnabled = false;
    look.toneMappingEnabled = false;
    look.fxaaValue = 0;
    look.effect4Value = 0;
    look.depthOfField.enabled = 0;
    return look;
}

} // namespace

WorldSceneViews::WorldSceneViews(Renderer& renderer)
    : m_renderer(renderer)
    , m_host(std::make_unique<RendererSceneViewHost>(renderer))
    , m_state(std::make_unique<SceneRenderState>(&renderer))
    , m_environment(std::make_unique<RendererEnvironmentHost>(
          renderer, nullptr, [] { return FrameClock::Global().NowMilliseconds(); }))
{
    // The drawables of the scene prepare their program slots from the renderer's programs.
    m_state->submitSettings.services = RendererKeyServices(renderer);
}

SceneRenderState& WorldSceneViews::StateFor(Scene* scene)
{
    // The scene's state is built by the renderer's factory; any other kind, or one built for
    // another renderer, is not drawn with.
    if (scene != nullptr) {
        auto* own = dynamic_cast<SceneRenderState*>(scene->RenderState());
        if (own != nullptr && own->GetRenderer() == &m_renderer)
            return *own;
    }
    return *m_state;
}

RenderItemLists& WorldSceneViews::MainViewLists(Scene* scene)
{
    // The main view's renderer files into the state's second lists.
    return StateFor(scene).secondLists;
}

WorldSceneViews::~WorldSceneViews() = default;

void WorldSceneViews::HoldScene(Scene& scene, const WorldFocus& focus, float nearPlane, float farPlane)
{
    // The items of the last view hold models the held world may release meanwhile.
    StateFor(&scene).Empty();
    UpdateEnvironment(scene, focus, nearPlane, farPlane);
}

void WorldSceneViews::UpdateEnvironment(Scene& scene, const WorldFocus& focus, float, float farPlane)
{
    scene.UpdateEnvironment({ float(focus.level), focus.x, focus.y, focus.z }, farPlane, *m_environment);
}

FrameBuffer* WorldSceneViews::MainTarget() const
{
    const RenderTargetPtr& lighting = m_renderer.Targets().Lighting();
    if (!m_useFrameTarget || !lighting || FirstColour(*lighting) == nullptr)
        return nullptr;
    return lighting.Get();
}

void WorldSceneViews::ClearMainTarget()
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    if (context == nullptr)
        return;
    context->SetFrameBuffer(MainTarget());
    context->Clear(0.0f, 0.0f, 0.0f, 0.0f);
    context->SetFrameBuffer(nullptr);
}

int32_t WorldSceneViews::CaptureProbeFaces(Scene& scene, int32_t limit)
{
    MapSquareRequestQueue& queue = scene.LightingQueue();
    SharedGeometry* geometry = m_renderer.Geometry();
    if (!m_renderer.Effects().Requested().Has(kEffectIrradianceLighting) || geometry == nullptr || queue.faces.empty())
        return 0;
    queue.SetProbePool(&geometry->LightSet());
    WorldProbeCaptureHost host(m_renderer, *m_host, StateFor(&scene), &scene, m_environment.get(),
                               ++m_captureStamp);
    return queue.RenderCaptures(limit, false, 0, host);
}

void WorldSceneViews::PostProcess(const WorldRenderRect& output, float dt, const CameraMatrices& transforms)
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    FrameBuffer* target = MainTarget();
    PostProcessStage* stage = m_renderer.PostProcessing();
    if (context == nullptr || target == nullptr || stage == nullptr || output.width <= 0 || output.height <= 0)
        return;
    PostProcessSettingsStack& looks = stage->Settings();
    const bool pushed = looks.Size() > 0 && looks.Top().rendererFlag == 0;
    if (pushed)
        looks.Push(WithoutOutputSide(looks.Top()));
    const ViewportRect viewport {output.x, output.y, output.width, output.height, 0.0f, 1.0f};
    stage->Chain().Run(*context, nullptr, FirstColour(*target), target->GetDepthTexture(), viewport, dt, &transforms);
    if (pushed)
        looks.Pop();
}

void WorldSceneViews::RenderMainView(Scene& scene, const WorldRenderView& view, const WorldFocus& focus)
{
    if (scene.GetRenderer() == nullptr || scene.Rows().empty())
        return;
    // The squares' build requests are ranked by this view's frustum until the next one.
    Frustum::FromMatrices(scene.viewFrustum, view.transforms.view, view.transforms.projection);
    scene.viewFrustumSet = 1;
    scene.visibleLevel = view.visibleLevel;
    scene.focusLevel = focus.level;
    UpdateEnvironment(scene, focus, view.nearPlane, view.farPlane);
    if (!scene.currentEnvironment)
        return;

    // The frame colour target's size is the main viewport; without the target the view goes
    // straight into the window.
    FrameBuffer* target = MainTarget();
    int32_t width = 0;
    int32_t height = 0;
    if (target != nullptr) {
        width = int32_t(target->Width());
        height = int32_t(target->Height());
    } else {
        m_renderer.MainContextSize(width, height);
    }
    if (width <= 0 || height <= 0)
        return;

    ShaderEffectSet effects = m_renderer.Effects().ViewEffects();
    SceneViewInput input;
    SceneRenderState& state = StateFor(&scene);
    input.context = &state;
    if (target != nullptr)
        input.target = m_renderer.Targets().Lighting();
    input.frameTargets = &m_renderer.Targets();
    input.sceneRoot = scene.Root();
    input.scene = &scene;
    input.frameStamp = int32_t(++m_renderedViews);
    input.effects = &effects;
    input.camera = view.transforms;
    input.viewport = { 0, 0, width, height, 0.0f, 1.0f };
    input.flags = view.flags;
    // The shared geometry may have been built (or rebuilt after a device restore) since the
    // last view: the model formats are taken afresh.
    state.submitSettings.services = RendererKeyServices(m_renderer);
    SceneView::Render(*m_host, input);
}

} // namespace hvn
