#include "app/AppWorldRenderHost.h"

#include "app/AppCharacterModels.h"
#include "app/AppInputReporter.h"
#include "app/AppWorldEffects.h"
#include "app/AppWorldEntityViews.h"
#include "app/AppWorldHost.h"
#include "app/Subsystems.h"
#include "audio/AudioManager.h"
#include "camera/CameraControllers.h"
#include "camera/ControlledCamera.h"
#include "core/Clock.h"
#include "core/FrameClock.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/ClientPlacedObjectServices.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "models/ModelInstance.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/CanvasIconTarget.h"
#include "scene/Character.h"
#include "scene/PlacedObject.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "script/ScriptEngine.h"
#include "script/ScriptRunner.h"
#include "settings/GraphicsSettings.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/UniformEffects.h"
#include "world/WorldSceneViews.h"
#include "world/WorldState.h"

namespace hvn {

namespace {

// The client-script trigger the camera's path events run, with no category.
constexpr int32_t kCameraEventTrigger = 76;

} // namespace

float ActiveListenerCamera::GetListenerYaw() const
{
    return m_camera != nullptr ? float(m_camera->GetHeading()) : 0.0f;
}

AppWorldRenderHost::AppWorldRenderHost(Subsystems& subsystems, AppWorldHost& world, Hooks hooks)
    : m_subsystems(subsystems)
    , m_world(world)
    , m_hooks(std::move(hooks))
{
    // One set of placed-object services serves every scene; a set installed before this host
    // (a test's) is left in place.
    PlacedObjectHooks& placed = PlacedObjectHooks::Installed();
    if (placed.services == nullptr) {
        // Animated scenery joins the application's overlay list, so its animators run each
        // frame. FIXME: no particle batches are handed over yet (the effects' selector is remade
        // with them, while these services live as long as this host): scenery emitters stay idle.
        m_placedObjects = std::make_unique<ClientPlacedObjectServices>(m_subsystems.overlayInstances.get(), nullptr);
        placed.services = m_placedObjects.get();
    }
}

AppWorldRenderHost::~AppWorldRenderHost()
{
    PlacedObjectHooks& placed = PlacedObjectHooks::Installed();
    if (m_placedObjects && placed.services == m_placedObjects.get())
        placed.services = nullptr;
    // Nobody may keep listening through a camera this host no longer follows.
    if (m_subsystems.audio)
        m_subsystems.audio->SetListenerCamera(nullptr);
    if (m_subsystems.mouseEventReporter)
        m_subsystems.mouseEventReporter->Camera().active = nullptr;
}

Scene* AppWorldRenderHost::CurrentScene() const
{
    return m_subsystems.sceneManager ? m_subsystems.sceneManager->GetCurrentScene().Get() : nullptr;
}

bool AppWorldRenderHost::LastMainView(CameraMatrices& camera, int32_t& width, int32_t& height) const
{
    if (!m_lastCamera)
        return false;
    camera = *m_lastCamera;
    width = m_lastWidth;
    height = m_lastHeight;
    return true;
}

uint64_t AppWorldRenderHost::RenderedMainViews() const
{
    return m_sceneViews ? m_sceneViews->RenderedViews() : 0;
}

FrameBuffer* AppWorldRenderHost::MainTarget()
{
    WorldSceneViews* views = SceneViews();
    return views != nullptr ? views->MainTarget() : nullptr;
}

WorldSceneViews* AppWorldRenderHost::SceneViews()
{
    Renderer* renderer = m_subsystems.renderer.get();
    if (renderer == nullptr) {
        m_sceneViews.reset();
        return nullptr;
    }
    if (!m_sceneViews || &m_sceneViews->GetRenderer() != renderer) {
        m_sceneViews = std::make_unique<WorldSceneViews>(*renderer);
    }
    return m_sceneViews.get();
}

int32_t AppWorldRenderHost::FrameNumber()
{
    return m_hooks.frameNumber ? m_hooks.frameNumber() : 0;
}

uint64_t AppWorldRenderHost::NowMs()
{
    // The clock the load acknowledgement has always been timed with.
    return MonotonicMilliseconds();
}

float AppWorldRenderHost::FrameDeltaSeconds()
{
    return float(FrameClock::Global().DeltaSeconds());
}

void AppWorldRenderHost::StartAnimations(int32_t frame, uint64_t nowMs)
{
    AppWorldEffects* effects = m_subsystems.worldEffects.get();
    if (effects != nullptr)
        effects->BeginFrame(frame, nowMs);
    if (m_subsystems.overlayInstances)
        (void)m_subsystems.overlayInstances->UpdateFrames(uint32_t(frame), nowMs);
    // The effects' particles step once a frame, before the views collect them.
    if (effects != nullptr)
        effects->StepParticles(FrameDeltaSeconds());
}

void AppWorldRenderHost::JoinAnimations()
{
    if (m_subsystems.overlayInstances)
        (void)m_subsystems.overlayInstances->WaitForParts();
}

void AppWorldRenderHost::ViewportSize(int32_t& width, int32_t& height)
{
    if (m_hooks.worldViewSize && m_hooks.worldViewSize(width, height))
        return;
    const RenderContext* context = RenderDevice::CurrentMainContext();
    width = context != nullptr ? context->Width() : 0;
    height = context != nullptr ? context->Height() : 0;
}

bool AppWorldRenderHost::HasCurrentScene()
{
    return CurrentScene() != nullptr;
}

int32_t AppWorldRenderHost::SceneBuildMode()
{
    const Scene* scene = CurrentScene();
    return scene != nullptr ? scene->Kind() : 0;
}

CameraGround* AppWorldRenderHost::SceneGround()
{
    const Scene* scene = CurrentScene();
    if (scene == nullptr) {
        m_ground.reset();
        return nullptr;
    }
    m_ground.emplace(*scene);
    return &*m_ground;
}

double AppWorldRenderHost::FarPlane(ControlledCamera& camera)
{
    return camera.GetFarPlane(CurrentScene());
}

void AppWorldRenderHost::AcknowledgeViewStamp()
{
    // FIXME: the application keeps no update-stamp table yet.
}

void AppWorldRenderHost::RunCameraTrigger(int32_t id)
{
    if (m_subsystems.scripts)
        m_subsystems.scripts->Runner().RunTrigger(kCameraEventTrigger, id, -1);
}

void AppWorldRenderHost::UpdateCharacterTransforms(int32_t frame)
{
    // The characters' animated models and highlights read the frame of this update.
    if (m_subsystems.characterModels)
        m_subsystems.characterModels->BeginFrame(frame, FrameDeltaSeconds());
    if (const EntityTable* players = m_subsystems.playerTable.get()) {
        for (int32_t index : players->LocalList())
            if (const CharacterRef& character = players->Slot(index))
                (void)character->UpdateRenderTransform();
    }
    // FIXME: the player model marks (bit 0 of the flag word of every player's mesh parts, nearest
    // to the local player first) are left out: the model passes read that bit as the physically
    // based material switch, so marking would change every player's programs.
    if (const EntityHashTable* npcs = m_subsystems.npcTable.get()) {
        for (size_t i = 0; i < npcs->KnownCount(); ++i) {
            const CharacterRef character = npcs->Find(npcs->Known(i));
            if (!character)
                break;
            (void)character->UpdateRenderTransform();
        }
    }
}

WorldRenderPlayer AppWorldRenderHost::LocalPlayer()
{
    const WorldFocusCharacter character = m_world.FocusCharacter();
    WorldRenderPlayer player;
    player.present = character.present;
    player.position = character.worldPosition;
    player.level = character.level;
    return player;
}

void AppWorldRenderHost::Declutter(int32_t, int32_t)
{
    // The window is centred on the local player's own character, whose tile the frame gave.
    const WorldLocalPlayer local = m_world.LocalPlayer();
    DeclutterCharacters(m_declutter, m_subsystems.playerTable.get(), m_subsystems.npcTable.get(),
                        local.present ? local.localIndex : -1);
}

void AppWorldRenderHost::SetBobOffset(float)
{
    // FIXME: the special-entity table that shares the bob offset is not kept yet.
}

void AppWorldRenderHost::SetActiveCamera(ControlledCamera* camera)
{
    m_listener.SetCamera(camera);
    if (m_subsystems.audio)
        m_subsystems.audio->SetListenerCamera(camera != nullptr ? &m_listener : nullptr);
    if (m_subsystems.mouseEventReporter)
        m_subsystems.mouseEventReporter->Camera().active = camera;
}

int32_t AppWorldRenderHost::UpdateVisibleLevel(ControlledCamera& camera, const WorldRenderPlayer& player)
{
    if (!m_subsystems.handlerContext)
        return Scene::kAllLevels;
    WorldGroundOptions options;
    if (GraphicsSettings* settings = m_subsystems.graphicsSettings.get()) {
        options.removeRoof = settings->RemoveRoof().GetValueInt();
        options.groundDecor = settings->GroundDecor().GetValueInt();
        options.groundBlending = settings->GroundBlending().GetValueInt();
    }
    return m_subsystems.handlerContext->world.UpdateVisibleLevel(CurrentScene(), camera, player, options,
                                                                 uint32_t(FrameNumber()));
}

float AppWorldRenderHost::WidenFarPlane(const Matrix44&, float farPlane)
{
    // FIXME: the view settings' listed objects are not kept yet, so nothing widens the far plane.
    return farPlane;
}

void AppWorldRenderHost::SetSceneFocus(const Vector3f& position)
{
    if (Scene* scene = CurrentScene())
        scene->focusPosition = position;
}

namespace {

// The passed samples the GPU has answered for a set: each query's older result is read first
// on the context's own thread (the queries of two frames ago, so nothing waits); a query that
// has answered nothing yet adds nothing.
class GpuSeeThroughQueries final : public SeeThroughQueries {
public:
    uint32_t PassedSamples(const GpuQuerySet& set) override
    {
        RenderContext* context = RenderDevice::CurrentMainContext();
        const bool readNow = context != nullptr && context->RunsImmediately();
        uint32_t passed = 0;
        for (const SharedPtr<GpuQuery>& query : set.Queries()) {
            if (!query)
                continue;
            if (readNow)
                (void)query->ReadResult();
            if (query->ResultAvailable())
                passed += query->LastResult();
        }
        return passed;
    }
};

} // namespace

void AppWorldRenderHost::UpdateSeeThrough(const CameraMatrices& transforms, float dt)
{
    SeeThroughFrame frame;
    const CharacterRef& character = m_world.LocalCharacter();
    frame.hasPlayer = static_cast<bool>(character);
    if (frame.hasPlayer) {
        frame.model = character->ShownModel();
        if (SceneNode* node = character->Node())
            frame.box = node->GetWorldBounds();
        const ScreenBounds& bounds = character->screenBounds;
        frame.rect = PlayerScreenRect { bounds.x1, bounds.y1, bounds.x2, bounds.y2, bounds.halfWidth, bounds.valid != 0 };
    }
    // Active only with the free camera in its standard set-up and the cut-out setting on.
    if (m_subsystems.handlerContext) {
        const WorldState& world = m_subsystems.handlerContext->world;
        const ControlledCamera* free = world.alternateCamera.get();
        GraphicsSettings* settings = m_subsystems.graphicsSettings.get();
        frame.active = world.CameraMode() == WorldState::kCameraAlternate && free != nullptr &&
                       free->EyeControllerRef() && free->EyeControllerRef()->Type() == 1 &&
                       free->TargetControllerRef() && free->TargetControllerRef()->Type() == 1 &&
                       settings != nullptr && settings->CanopyCutout().GetValueInt() == 1;
    }
    int32_t width = 0;
    int32_t height = 0;
    ViewportSize(width, height);
    frame.view = ViewRect { 0, 0, width, height };
    const RenderDevice* device = RenderDevice::Get();
    frame.queriesSupported = device != nullptr && device->Caps().occlusionQueries;
    WorldSceneViews* views = SceneViews();
    frame.querySets = views != nullptr ? &views->MainViewLists(CurrentScene()) : nullptr;
    // The main target is what the measured draws land in.
    if (FrameBuffer* target = MainTarget(); target != nullptr && target->HasDepthStencil()) {
        frame.targetWidth = int32_t(target->Width());
        frame.targetHeight = int32_t(target->Height());
    }
    GpuSeeThroughQueries queries;
    frame.queries = &queries;
    m_seeThrough = hvn::UpdateSeeThrough(m_seeThroughMeter, frame, transforms, dt);
    // The model programs' stipple cut-out opens the hole from these two vectors; the renderer's
    // effect is what every draw of the frame applies.
    if (Renderer* renderer = m_subsystems.renderer.get()) {
        auto& cutOut = renderer->Effects().EffectAs<StippleCutoutEffect>(kEffectStippleTransparencyCutout);
        const Vector4f& centre = m_seeThrough.cutOut;
        const Vector4f& radii = m_seeThrough.radii;
        cutOut.posDepthVisibility = {centre.x, centre.y, centre.z, centre.w};
        cutOut.startRangeMinAlpha = {radii.x, radii.y, radii.z, radii.w};
    }
}

void AppWorldRenderHost::SetPlayerDistanceFade(float fade)
{
    if (Scene* scene = CurrentScene())
        scene->playerDistanceFade = fade;
}

void AppWorldRenderHost::HoldScene(const WorldFocus& focus, float nearPlane, float farPlane)
{
    Scene* scene = CurrentScene();
    WorldSceneViews* views = SceneViews();
    if (scene != nullptr && views != nullptr)
        views->HoldScene(*scene, focus, nearPlane, farPlane);
}

void AppWorldRenderHost::ClearMainTarget()
{
    if (WorldSceneViews* views = SceneViews())
        views->ClearMainTarget();
}

void AppWorldRenderHost::CaptureEnvironmentFaces(const WorldRenderView&)
{
    // One face a frame, so a square's six spread over six frames.
    Scene* scene = CurrentScene();
    WorldSceneViews* views = SceneViews();
    if (scene != nullptr && views != nullptr)
        (void)views->CaptureProbeFaces(*scene, 1);
}

void AppWorldRenderHost::RenderMainView(const WorldRenderView& view, const WorldFocus& focus)
{
    Scene* scene = CurrentScene();
    WorldSceneViews* views = SceneViews();
    if (m_placedObjects) {
        // The frame counter stands for the clock value highlights are stamped with.
        const int32_t frame = FrameNumber();
        m_placedObjects->BeginFrame(frame, frame, FrameDeltaSeconds());
    }
    if (scene == nullptr || views == nullptr)
        return;
    // The entities the server adds resolve this view while the scene's lists are collected.
    AppWorldEntityViews* entityViews = m_subsystems.worldEntityViews.get();
    if (entityViews != nullptr) {
        int32_t width = 0;
        int32_t height = 0;
        ViewportSize(width, height);
        entityViews->BeginView(view.transforms, width, height);
    }
    views->RenderMainView(*scene, view, focus);
    if (entityViews != nullptr)
        entityViews->EndView();
    m_lastCamera = view.transforms;
    m_subsystems.renderer->MainContextSize(m_lastWidth, m_lastHeight);
}

void AppWorldRenderHost::PostProcess(const WorldRenderRect& output, float dt, const CameraMatrices& transforms)
{
    // Runs without a scene too: the cleared main target then reaches the window.
    if (WorldSceneViews* views = SceneViews())
        views->PostProcess(output, dt, transforms);
}

void AppWorldRenderHost::DrawOverlays(const WorldRenderRect&)
{
    // FIXME: the renderer's overlay textures are not kept yet.
    // The icons the main view's entities placed go over the world, under the interfaces.
    AppWorldEntityViews* entityViews = m_subsystems.worldEntityViews.get();
    Renderer* renderer = m_subsystems.renderer.get();
    const RenderContext* context = RenderDevice::CurrentMainContext();
    if (entityViews == nullptr || renderer == nullptr || context == nullptr)
        return;
    CanvasIconTarget canvas(renderer->Canvas(), *context, renderer->GetDisplayScale());
    entityViews->DrawIcons(canvas);
}

int32_t AppWorldRenderHost::OutputHeight()
{
    const RenderContext* context = RenderDevice::CurrentMainContext();
    return context != nullptr ? context->Height() : 0;
}

bool AppWorldRenderHost::IsConnected()
{
    return m_world.IsConnected();
}

void AppWorldRenderHost::SendLoadAcknowledgement(const std::array<uint8_t, 4>& body)
{
    m_world.SendLoadAcknowledgement(body);
}

void AppWorldRenderHost::ResetPicking()
{
    m_world.ResetPicking();
}

} // namespace hvn
