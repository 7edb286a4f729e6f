// The world's probe faces drawn through the scene view: each face of a square's probe is a
// quarter-turn view from above the square into one sixth of the probe's image.
#include "world/WorldProbeCaptures.h"

#include "camera/CameraDescription.h"
#include "core/CameraMatrices.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureReadback.h"
#include "models/Model.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "renderer/sky/ActiveSkyBox.h"
#include "scene/Scene.h"
#include "shaders/RenderUtilities.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SkyBoxTable.h"

#include <array>

namespace hvn {

namespace {

// The probe's frame buffer, or null when its GL objects are gone.
FrameBuffer* ProbeTarget(TextureReadback& probe)
{
    if (probe.SlotCount() == 0)
        return nullptr;
    SharedPtr<FrameBuffer>* target = probe.CurrentFrameBuffer();
    return target != nullptr ? target->Get() : nullptr;
}

} // namespace

CameraMatrices ProbeFaceCamera(int32_t faceIndex, const Vector3f& position)
{
    // The capture's base turn is a half turn about y, which the face turns are composed with.
    static const std::array<Quaternion, 6> kFaces = MakeCubeFaceOrientations(Quaternion {0.0f, -1.0f, 0.0f, 0.0f});
    CameraDescription camera;
    CameraDescription::InitDefaults(camera);
    camera.fieldOfView = 1.5707964f;
    camera.aspect = 1.0f;
    camera.nearPlane = WorldProbeCaptureHost::kNearPlane;
    camera.farPlane = WorldProbeCaptureHost::kFarPlane;
    camera.orientation = kFaces[size_t(faceIndex) % kFaces.size()];
    camera.position = position;
    CameraMatrices block;
    ViewTransforms::FromCamera(block, camera);
    return block;
}

WorldProbeCaptureHost::WorldProbeCaptureHost(Renderer& renderer, SceneViewHost& views, SceneRenderState& state,
                                             Scene* scene, SceneEnvironmentHost* environment, int32_t frameStamp)
    : m_renderer(renderer)
    , m_views(views)
    , m_state(state)
    , m_scene(scene)
    , m_environment(environment)
    , m_frameStamp(frameStamp)
{
}

void WorldProbeCaptureHost::BeginCaptures()
{
    // The captured sky is brighter than the one the main view shows; the scene view adds the
    // offset to the background it clears to.
    m_brightened = m_renderer.SkyFrame().SkyOfIdMinusOne();
    if (m_brightened != nullptr)
        m_brightened->brightnessOffset = kSkyBrightening;
}

void WorldProbeCaptureHost::EndCaptures()
{
    if (m_brightened != nullptr)
        m_brightened->brightnessOffset = 0.0f;
    m_brightened = nullptr;
}

bool WorldProbeCaptureHost::IsProbeUsable(const TextureReadback& probe) const
{
    return ProbeTarget(const_cast<TextureReadback&>(probe)) != nullptr;
}

std::shared_ptr<TextureReadback> WorldProbeCaptureHost::TakeProbe()
{
    SharedGeometry* geometry = m_renderer.Geometry();
    if (geometry == nullptr)
        return {};
    SceneLightSet& pool = geometry->LightSet();
    std::shared_ptr<TextureReadback> probe = pool.TakeFree();
    // A probe whose GL objects went with a device loss is made again in its place in the pool.
    if (probe && ProbeTarget(*probe) == nullptr && !pool.Remake(probe))
        return {};
    return probe;
}

bool WorldProbeCaptureHost::SkyReady(SkyBoxModel* sky)
{
    // Without a sky nothing is waited for; a sky with either cube map shows it; one without maps
    // waits for one of its models (none set: nothing to wait for).
    if (sky == nullptr || sky->cubeMapA || sky->cubeMapB)
        return true;
    if (!sky->modelA && !sky->modelB)
        return true;
    return (sky->modelA && sky->modelA->IsReadyToDraw()) || (sky->modelB && sky->modelB->IsReadyToDraw());
}

bool WorldProbeCaptureHost::RenderFace(const ProbeFaceCapture& capture)
{
    if (capture.probe == nullptr)
        return false;
    FrameBuffer* target = ProbeTarget(*capture.probe);
    if (target == nullptr)
        return false;
    RenderContext* context = RenderDevice::CurrentMainContext();
    if (m_scene == nullptr) {
        // No world: the probe shows nothing rather than what it held.
        if (context != nullptr) {
            context->SetFrameBuffer(target);
            context->Clear(0.0f, 0.0f, 0.0f, 0.0f);
            context->SetFrameBuffer(nullptr);
        }
        return false;
    }
    Scene& scene = *m_scene;
    if (scene.GetRenderer() == nullptr || !scene.focusedSquare)
        return false;
    if (!scene.currentEnvironment && m_environment != nullptr)
        scene.UpdateEnvironment({0.0f, capture.position.x, capture.position.y, capture.position.z}, kFarPlane,
                                *m_environment);
    if (!scene.currentEnvironment)
        return false;
    SkyBoxModel* sky = m_renderer.SkyFrame().SkyOfIdMinusOne();
    if (!SkyReady(sky))
        return false;

    // Captures draw low-detail models, without transitions and without the squares' own
    // captured light (which is what they are making).
    ShaderEffectSet effects = m_renderer.Effects().ViewEffects();
    effects.Clear(kEffectTransitions);
    effects.Set(kEffectSoftDisableIrradiance);
    effects.Set(kEffectModelLod);
    effects.Set(kEffectForceLowModelLod);

    const int32_t size = int32_t(target->Width() / 6);
    SceneViewInput input;
    input.context = &m_state;
    input.target = *capture.probe->CurrentFrameBuffer();
    input.sceneRoot = scene.Root();
    input.scene = &scene;
    input.frameStamp = m_frameStamp;
    input.viewIndex = kViewIndex;
    input.effects = &effects;
    input.skyBox = sky;
    input.camera = ProbeFaceCamera(capture.faceIndex, capture.position);
    input.viewport = {capture.faceIndex * size, 0, size, int32_t(target->Height()), 0.0f, 1.0f};
    input.sceneBackground = scene.clearColour;
    input.background = scene.clearColour;
    input.flags = capture.viewFlags;
    m_state.submitSettings.services = RendererKeyServices(m_renderer);
    SceneView::Render(m_views, input);
    ++m_facesDrawn;
    return true;
}

void WorldProbeCaptureHost::StartReadback(TextureReadback& probe)
{
    probe.Start();
}

} // namespace hvn
