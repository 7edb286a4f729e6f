#include "world/WorldSceneViews.h"

#include "core/FrameClock.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/RendererEnvironmentHost.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "scene/Scene.h"
#include "shaders/ShaderEffectRegistry.h"

namespace hvn {

namespace {

RenderContext* MainContext()
{
    RenderDevice* device = RenderDevice::Get();
    return device ? device->MainContext() : nullptr;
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

WorldSceneViews::~WorldSceneViews() = default;

void WorldSceneViews::HoldScene(Scene& scene, const WorldFocus& focus, float nearPlane, float farPlane)
{
    // The items of the last view hold models the held world may release meanwhile.
    m_state->Empty();
    UpdateEnvironment(scene, focus, nearPlane, farPlane);
}

void WorldSceneViews::UpdateEnvironment(Scene& scene, const WorldFocus& focus, float, float farPlane)
{
    scene.UpdateEnvironment({ float(focus.level), focus.x, focus.y, focus.z }, farPlane, *m_environment);
}

void WorldSceneViews::ClearMainTarget()
{
    RenderContext* context = MainContext();
    if (context == nullptr)
        return;
    context->SetFrameBuffer(nullptr);
    context->Clear(0.0f, 0.0f, 0.0f, 0.0f);
}

void WorldSceneViews::RenderMainView(Scene& scene, const WorldRenderView& view, const WorldFocus& focus)
{
    if (scene.GetRenderer() == nullptr || scene.Rows().empty())
        return;
    scene.visibleLevel = view.visibleLevel;
    scene.focusLevel = focus.level;
    UpdateEnvironment(scene, focus, view.nearPlane, view.farPlane);
    if (!scene.currentEnvironment)
        return;

    int32_t width = 0;
    int32_t height = 0;
    m_renderer.MainContextSize(width, height);
    if (width <= 0 || height <= 0)
        return;

    // FIXME: the main view draws into the window's own buffer until the renderer keeps a frame
    // colour target for post-processing to read.
    ShaderEffectSet effects = m_renderer.Effects().Active();
    SceneViewInput input;
    input.context = m_state.get();
    input.frameTargets = &m_renderer.Targets();
    input.sceneRoot = scene.Root();
    input.frameStamp = int32_t(++m_renderedViews);
    input.effects = &effects;
    input.camera = view.transforms;
    input.viewport = { 0, 0, width, height, 0.0f, 1.0f };
    input.flags = view.flags;
    // The shared geometry may have been built (or rebuilt after a device restore) since the
    // last view: the model formats are taken afresh.
    m_state->submitSettings.services = RendererKeyServices(m_renderer);
    SceneView::Render(*m_host, input);
}

} // namespace hvn
