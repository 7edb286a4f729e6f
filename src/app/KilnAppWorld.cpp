// The world state's tick and load acknowledgement over the application's tables and scenes.
#include "app/KilnApp.h"

#include "app/AppHintServices.h"
#include "app/AppInterfaces.h"
#include "app/AppWorldView.h"
#include "app/AppWorldHost.h"
#include "app/AppWorldRenderHost.h"
#include "app/BackBufferCapture.h"
#include "core/CameraMatrices.h"
#include "core/Clock.h"
#include "core/FrameClock.h"
#include "definitions/ConfigDefinitions.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/HandlerContext.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "ui/ChangeLog.h"
#include "net/ServerConnectionManager.h"
#include "scene/TilePathSlots.h"

#include <memory>
#include <string>

namespace hvn {

// Rebuilds the hint manager and its mode link from nothing on each call. The old link leaves the
// listener list before it is destroyed, since that list was given its raw pointer. The returned
// pointer stays owned by the subsystems, and nothing here registers it as a listener.
AppModeListener* KilnApp::CreateHintManager()
{
    Subsystems& s = m_subsystems;
    if (s.hintsModeLink)
        RemoveModeListener(s.hintsModeLink.get());
    // The link was built over the manager, so it is released first.
    s.hintsModeLink.reset();
    s.hints.reset();
    // The hints draw through the main view the world render opens.
    (void)WorldEntityViews();
    if (!s.hintServices)
        s.hintServices = std::make_unique<AppHintServices>(s);
    // One services object fills both constructor parameters. It is kept across rebuilds and shared
    // with the tile paths.
    s.hints = std::make_unique<HintManager>(*s.hintServices, *s.hintServices);
    s.hintsModeLink = std::make_unique<HintManagerModeLink>(*s.hints);
    return s.hintsModeLink.get();
}

// Replaces the slots and their mode link in the same order as the hints: unregister, release the
// link, then replace the object it was built over. The caller receives a non-owning pointer to the
// new link.
AppModeListener* KilnApp::CreateTilePathSlots()
{
    Subsystems& s = m_subsystems;
    if (s.tilePathsModeLink)
        RemoveModeListener(s.tilePathsModeLink.get());
    s.tilePathsModeLink.reset();
    s.tilePaths = std::make_unique<TilePathSlots>();
    // The paths load and show their models as the hints' arrows do: from the models archive
    // once the character models exist, in the current scene, drawn through the same services.
    if (!s.hintServices)
        s.hintServices = std::make_unique<AppHintServices>(s);
    // The hooks copy this raw pointer, so the services must outlive the slots; both creation steps
    // make the services only when there are none and so never replace them.
    AppHintServices* services = s.hintServices.get();
    TilePathSlots::Hooks hooks;
    hooks.currentScene = [services] { return services->CurrentScene(); };
    hooks.modelRenderingEnabled = [services] { return services->RendererReady(); };
    hooks.loadModel = [services](int32_t modelId, SharedPtr<Model>& out) {
        return services->LoadArrowModel(modelId, out);
    };
    hooks.followerServices = [services]() -> WorldEntityServices* { return services; };
    s.tilePaths->SetHooks(std::move(hooks));
    s.tilePathsModeLink = std::make_unique<TilePathSlotsModeLink>(*s.tilePaths);
    // The handler context holds a plain pointer to the slots, which must be renewed here or it
    // would still point at the object destroyed above.
    if (s.handlerContext)
        s.handlerContext->tilePaths = s.tilePaths.get();
    return s.tilePathsModeLink.get();
}

AppModeListener* KilnApp::CreateWorldStateModeLink()
{
    Subsystems& s = m_subsystems;
    if (s.worldStateModeLink)
        RemoveModeListener(s.worldStateModeLink.get());
    s.worldStateModeLink = std::make_unique<WorldStateModeLink>(s);
    return s.worldStateModeLink.get();
}

// The host and its hooks are built once, while its object pointers are copied in again on every
// call. Call this after a table has been remade and before the host is used, or the host keeps the
// pointer to the old table.
AppWorldHost& KilnApp::WorldHost()
{
    Subsystems& s = m_subsystems;
    if (!s.picking)
        s.picking = std::make_unique<PickingRecord>();
    if (!s.worldHost) {
        AppWorldHost::Hooks hooks;
        // The hooks look their objects up when called, so they follow a replaced player record,
        // connection or definition set without being set again.
        hooks.localPlayer = [&s]() -> const LocalPlayerInfo* {
            return s.playerRecords ? s.playerRecords->player.get() : nullptr;
        };
        hooks.appMode = [this] { return int32_t(Mode()); };
        hooks.drawingSurface = [] {
            const RenderContext* context = RenderDevice::CurrentMainContext();
            return context != nullptr && context->IsLive();
        };
        hooks.frameDeltaSeconds = [] { return FrameClock::Global().DeltaSeconds(); };
        hooks.frameMilliseconds = [] { return FrameClock::Global().NowMilliseconds(); };
        hooks.gameConnection = [&s]() -> ServerConnection* {
            return s.connections ? s.connections->Game().Get() : nullptr;
        };
        hooks.clearDefinitionCaches = [&s] {
            if (s.definitions)
                s.definitions->OnDeviceReset(0);
        };
        hooks.pumpConnections = [&s] {
            if (s.connections)
                s.connections->Pump(false);
        };
        hooks.frameNumber = [this] { return int32_t(LoopFrames()); };
        s.worldHost = std::make_unique<AppWorldHost>(AppWorldHost::Objects {}, std::move(hooks));
    }
    // The tables and the scene manager are remade by their creation steps: the host follows.
    AppWorldHost::Objects objects;
    // These are non-owning, and an entry is null while its subsystem does not exist.
    objects.players = s.playerTable.get();
    objects.npcs = s.npcTable.get();
    objects.scenes = s.sceneManager.get();
    objects.placements = s.placementChanges.get();
    objects.itemStacks = s.tileEntityRegistry.get();
    objects.tilePaths = s.tilePaths.get();
    objects.hints = s.hints.get();
    objects.picking = s.picking.get();
    objects.effects = s.worldEffects.get();
    objects.overlays = s.overlayInstances.get();
    s.worldHost->SetObjects(objects);
    return *s.worldHost;
}

// Only a main context that exists and is not live stops the tick; with no main context at all the
// world still advances. Going through WorldHost() gives each tick the current tables.
void KilnApp::TickWorld()
{
    Subsystems& s = m_subsystems;
    if (!s.handlerContext || !s.sceneManager)
        return;
    // A main context that lost its surface holds the world where it is.
    if (const RenderContext* context = RenderDevice::CurrentMainContext(); context != nullptr && !context->IsLive())
        return;
    s.handlerContext->world.Tick(int32_t(TotalTicks()), int32_t(LoopFrames()), WorldHost());
}

// Takes one step per call and stops at zero. From 2, the first call leaves 1 and the second 0,
// both stamping the serial, so the arrival at zero is announced too; the third call returns early.
// Without a change log the countdown still runs.
void KilnApp::TickSessionCountdown()
{
    Subsystems& s = m_subsystems;
    LocalPlayerInfo* player = s.playerRecords ? s.playerRecords->player.get() : nullptr;
    if (player == nullptr || player->countdown <= 0)
        return;
    player->countdown -= 1;
    if (s.handlerContext && s.handlerContext->changeLog != nullptr)
        s.handlerContext->changeLog->StampSerial(ChangeLog::kStatusValueSerial);
}

void KilnApp::RenderWorld()
{
    // A world-view component on screen draws the world into its own rectangle.
    if (m_subsystems.interfaces && m_subsystems.interfaces->WorldView().CurrentView())
        return;
    const RenderContext* context = RenderDevice::CurrentMainContext();
    if (context == nullptr)
        return;
    RenderWorldInto({ 0, 0, context->Width(), context->Height() });
}

// Draws only in game mode and on a live context. The render host is built on the first such call
// and kept. WorldHost() is called here only for that construction, so later frames draw with the
// object pointers its latest call set.
void KilnApp::RenderWorldInto(const WorldRenderRect& rect)
{
    Subsystems& s = m_subsystems;
    if (Mode() != AppMode::Game || !s.handlerContext)
        return;
    const RenderContext* context = RenderDevice::CurrentMainContext();
    if (context == nullptr || !context->IsLive())
        return;
    if (!s.worldRenderHost) {
        AppWorldRenderHost::Hooks hooks;
        hooks.frameNumber = [this] { return int32_t(LoopFrames()); };
        // Returns false and leaves both sizes untouched when no world view is on screen.
        hooks.worldViewSize = [&s](int32_t& width, int32_t& height) {
            if (!s.interfaces || !s.interfaces->WorldView().CurrentView())
                return false;
            const ViewRect& view = s.interfaces->WorldView().SceneViewRect();
            width = view.width;
            height = view.height;
            return true;
        };
        s.worldRenderHost = std::make_unique<AppWorldRenderHost>(s, WorldHost(), std::move(hooks));
    }
    s.handlerContext->world.Render(rect, *s.worldRenderHost);
    // Follows the render so that the view count and camera it reads take in the frame just drawn.
    CaptureWorldFrame();
}

// Takes the world capture once, when both the view count and the settle time are reached. With
// only the timed capture set, it just advances the settle clock.
void KilnApp::CaptureWorldFrame()
{
    const bool worldCapture = m_testSettings.captureWorldFrame > 0 && !m_worldCaptured;
    const bool timedCapture = m_testSettings.captureSettleMs > 0;
    if ((!worldCapture && !timedCapture) || !m_subsystems.worldRenderHost)
        return;
    // Counted in main views drawn, not in frames: the loading hold's frames show no scene.
    const uint64_t views = m_subsystems.worldRenderHost->RenderedMainViews();
    if (views == 0)
        return;
    // The first main view's step reaches back before it; the later ones' follow it.
    if (views > 1)
        m_worldSettledSeconds += FrameClock::Global().DeltaSeconds();
    // The timed capture ends here, its clock already advanced. The cast is sound because
    // worldCapture implies a positive frame setting.
    if (!worldCapture || views < uint64_t(m_testSettings.captureWorldFrame))
        return;
    // With a frame setting of 3, a settle time of 50 ms and one view per 20 ms frame, view 3 has
    // gathered 40 ms and waits; view 4 reaches 60 ms and is captured.
    if (m_worldSettledSeconds * 1000.0 < double(m_testSettings.captureWorldSettleMs))
        return;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device != nullptr ? device->MainContext() : nullptr;
    if (context == nullptr)
        return;
    // Set after the last early return, so a missing context is tried again next frame, but a
    // capture once begun is not repeated.
    m_worldCaptured = true;
    const std::string path = m_testSettings.captureWorldPath;
    CameraMatrices camera;
    int32_t width = 0;
    int32_t height = 0;
    if (m_subsystems.worldRenderHost->LastMainView(camera, width, height))
        WriteCaptureCamera(path + ".camera.json", camera, width, height);
    // The path is copied into the task, which may run after this function has returned.
    context->Submit([path](RenderContext& owner) { WriteBackBufferPng(owner, path); });
    const FrameBuffer* scene = m_subsystems.worldRenderHost->MainTarget();
    if (!m_testSettings.captureScenePath.empty() && scene != nullptr) {
        const std::string scenePath = m_testSettings.captureScenePath;
        // The task receives the target's name and size by value, so it does not need the
        // FrameBuffer object itself.
        const uint32_t name = scene->Name();
        const int32_t sceneWidth = int32_t(scene->Width());
        const int32_t sceneHeight = int32_t(scene->Height());
        context->Submit([scenePath, name, sceneWidth, sceneHeight](RenderContext& owner) {
            WriteSceneTargetPng(owner, name, sceneWidth, sceneHeight, scenePath);
        });
    }
    // The task shares ownership of the flag, which therefore lives until the store is done.
    const std::shared_ptr<std::atomic<bool>> written = m_worldCaptureWritten;
    // Submitted after the image tasks, so that in submission order the flag turns true behind
    // them. The release store lets a reader that loads it with acquire see what came before. It
    // marks the tasks as run, not the files as good.
    context->Submit([written](RenderContext&) { written->store(true, std::memory_order_release); });
}

} // namespace hvn
