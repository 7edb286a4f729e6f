// Teardown of the application after the main loop.
#include "app/KilnApp.h"

#include "app/AppHintServices.h"
#include "app/AppWorldEffects.h"
#include "app/AppCharacterModels.h"
#include "app/AppSceneryServices.h"
#include "app/AppWorldHost.h"
#include "app/RenderThreadTiming.h"
#include "app/AppMiniMenu.h"
#include "app/AppInputReporter.h"
#include "app/ClientIdentity.h"
#include "app/AppComponentIndexHost.h"
#include "app/AppConsoleHost.h"
#include "app/AppConnectionStatus.h"
#include "console/HeapUsageSampler.h"
#include "console/ClientConsole.h"
#include "console/DiskCacheStatistics.h"
#include "console/OverlayManager.h"
#include "app/AppInterfaces.h"
#include "app/AppDefinitionDeviceHooks.h"
#include "app/AppGraphicsTargets.h"
#include "app/AppLoginHost.h"
#include "app/AppVarStoreEvents.h"
#include "script/ScriptEngine.h"
#include "app/StartupHolders.h"
#include "app/VarStoreModeLink.h"

#include "gl/RenderDevice.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/PrefetchTracker.h"
#include "archive/StorePrefetchSource.h"
#include "assets/AssetRequestQueue.h"
#include "core/BucketAllocator.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/RecordSource.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"
#include "handlers/DestinationMarkers.h"
#include "app/AppCharacterTables.h"
#include "app/AppPlayerServices.h"
#include "app/AppSceneHooks.h"
#include "app/AppZoneState.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/TileEntityRegistry.h"
#include "scene/SceneManager.h"
#include "scene/HintManager.h"
#include "scene/TilePathSlots.h"
#include "login/LauncherConnection.h"
#include "vars/PlayerVarDomain.h"
#include "login/LoginBlock.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "login/SessionLogin.h"
#include "net/BlockCiphers.h"
#include "net/PingService.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "renderer/Renderer.h"
#include "net/WorldEndpointList.h"
#include "settings/SettingsStore.h"
#include "settings/GraphicsSettings.h"
#include "app/ChatAndGroupModeLink.h"
#include "archive/ArchiveHuffmanTable.h"
#include "handlers/CharacterStatusMarks.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/ChatLog.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "net/HuffmanCodec.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"
#include "text/FontArchiveLoader.h"
#include "text/FontCache.h"
#include "text/Markup.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "text/FreeTypeLibrary.h"
#include "vars/VarStore.h"
#include "vars/WorldMapAreaList.h"

#include <mutex>

namespace hvn {

namespace {

// A listener leaves the application's list before it is freed, so that no later mode change
// reaches it.
template <typename T>
void ReleaseListener(KilnApp& app, std::unique_ptr<T>& member)
{
    if (member)
        app.RemoveModeListener(member.get());
    Release(member);
}

} // namespace

std::span<const TeardownStep<KilnApp>> KilnApp::ShutdownSteps()
{
    // The launcher follows the teardown as a series of stage numbers, 0 to 23 then 25 to 29.
    // Every application member has its fixed row here, named after what it releases; a member
    // the application does not build yet has a row without a step, so that the change that
    // builds it only fills its step in. An object goes only after every thread that uses it has
    // been joined (the named workers at stage 0, the disk cache thread right after, the asset
    // workers at stage 3, the thread pool's jobs before stage 7) and before whatever it looks at
    // (the prefetch before the store, the store before the archive handles, the variable store
    // before the input signals it is connected to).
    static constexpr TeardownStep<KilnApp> kSteps[] = {
        {kNoStage, [](KilnApp& app) { app.SetProbeFlag(false); }, "probe flag"},
        // The login session is dropped where it stands, without a mode change.
        {kNoStage, [](KilnApp& app) {
             if (app.m_subsystems.login)
                 app.m_subsystems.login->ResetSession(false, LoginManager::SwitchMode::No);
         }, "login session"},
        {kNoStage, nullptr, "PreloadList"},
        {kNoStage, [](KilnApp&) { BucketAllocator::ThreadShutdown(); }, "main-thread bucket pools"},
        // Every named worker thread (the archive worker among them) is stopped and joined.
        {0, [](KilnApp&) { ThreadRegistry::Instance().StopAll(); }, "worker threads"},
        {0, [](KilnApp& app) { Release(app.m_subsystems.clientIdentity); }, "ClientIdentity"},
        {0, [](KilnApp& app) { Release(app.m_subsystems.prefetch); }, "PrefetchTracker"},
        {0, [](KilnApp& app) { Release(app.m_subsystems.prefetchSource); }, "prefetch source"},
        {0, [](KilnApp& app) {
             if (app.m_subsystems.archiveStore)
                 app.m_subsystems.archiveStore->StopCacheThread();
         }, "archive disk cache thread"},
        {1},
        // A load that never ends holds the shutdown no longer than the store's wait limit.
        {2, [](KilnApp& app) { SettingsStore::Destroy(app.m_subsystems.playerSettings); }, "player SettingsStore"},
        // The graphics settings write every option back as they go, into the targets after them.
        {2, [](KilnApp& app) { Release(app.m_subsystems.graphicsSettings); }, "GraphicsSettings"},
        {2, [](KilnApp& app) { Release(app.m_subsystems.graphicsTargets); }, "graphics targets"},
        {2, nullptr, "LocalPlayerInfo"},
        {2, [](KilnApp& app) { Release(app.m_subsystems.playerRecords); }, "login record"},
        {3, [](KilnApp& app) {
             if (app.m_subsystems.handlerContext)
                 app.m_subsystems.handlerContext->chatCodec = nullptr;
             Release(app.m_subsystems.chatCodec);
             Release(app.m_subsystems.huffmanTable);
         }, "HuffmanCodec"},
        // The asset workers stop and the queued requests are released before the stores they
        // read from go.
        {3, [](KilnApp& app) { Release(app.m_subsystems.assetQueue); }, "AssetRequestQueue"},
        {3, nullptr, "sound-emitting scene entity pool"},
        {3, [](KilnApp& app) { Release(app.m_subsystems.textRecordList); }, "TextRecordList"},
        {4},
        {5},
        {6, nullptr, "graphics probe"},
        // Jobs still queued on the pools or running there may reach the scenes, the definitions
        // and the renderer that go from stage 7 on: they finish first. The pools themselves live
        // on until the end.
        {6, [](KilnApp&) {
             ThreadPool::Instance().WaitUntilIdle();
             ThreadPool::WaitUntilBackgroundIdle();
         }, "thread pool jobs"},
        // The cache goes with the runner: both are the one script machine.
        {7, [](KilnApp& app) {
             ReleaseListener(app, app.m_subsystems.scriptRunnerModeLink);
             ReleaseListener(app, app.m_subsystems.scriptCacheModeLink);
             Release(app.m_subsystems.scripts);
         }, "ScriptRunner"},
        // Every scene is emptied first, so scenes that other holders keep hold nothing. The
        // destination markers go before it: their nodes hang under the scenes' roots.
        {7, [](KilnApp& app) {
             if (app.m_subsystems.destinationMarkers)
                 app.m_subsystems.destinationMarkers->Clear();
             Release(app.m_subsystems.destinationMarkers);
             // The spot effects and projectiles stand on the scenes' nodes too.
             if (app.m_subsystems.handlerContext) {
                 app.m_subsystems.handlerContext->effects = nullptr;
                 app.m_subsystems.handlerContext->pathEffects = nullptr;
             }
             Release(app.m_subsystems.worldEffects);
             // The tile stacks and the waiting placement changes go before the scenes they are
             // made in and applied to.
             if (app.m_subsystems.handlerContext) {
                 HandlerContext& context = *app.m_subsystems.handlerContext;
                 context.tileStacks = nullptr;
                 context.placements = nullptr;
                 context.scenes = nullptr;
                 context.objectDefinitions = nullptr;
                 context.requestModelGroup = {};
                 context.characters = nullptr;
                 context.playerServices = nullptr;
             }
             // The world host reaches every table below: it goes before them.
             Release(app.m_subsystems.worldHost);
             // Hints and tile paths hang on the characters' and the scenes' nodes: they go first.
             ReleaseListener(app, app.m_subsystems.hintsModeLink);
             Release(app.m_subsystems.hints);
             Release(app.m_subsystems.hintServices);
             ReleaseListener(app, app.m_subsystems.tilePathsModeLink);
             if (app.m_subsystems.handlerContext)
                 app.m_subsystems.handlerContext->tilePaths = nullptr;
             Release(app.m_subsystems.tilePaths);
             // The characters stand on the scenes' nodes: both tables let them go first.
             if (app.m_subsystems.playerTable)
                 app.m_subsystems.playerTable->Clear();
             if (app.m_subsystems.npcTable)
                 app.m_subsystems.npcTable->Clear();
             ReleaseListener(app, app.m_subsystems.playerTableModeLink);
             ReleaseListener(app, app.m_subsystems.npcTableModeLink);
             Release(app.m_subsystems.characterServices);
             Release(app.m_subsystems.characterMarks);
             Release(app.m_subsystems.characterDefinitions);
             Release(app.m_subsystems.npcTable);
             Release(app.m_subsystems.playerTable);
             // After the players, whose pending appearances and highlights refer to it.
             Release(app.m_subsystems.playerServices);
             Release(app.m_subsystems.playerCameraReset);
             ReleaseListener(app, app.m_subsystems.tileEntityRegistryModeLink);
             Release(app.m_subsystems.tileEntityRegistry);
             Release(app.m_subsystems.itemStackServices);
             Release(app.m_subsystems.objectDefinitions);
             ReleaseListener(app, app.m_subsystems.placementChangesModeLink);
             Release(app.m_subsystems.placementChanges);
             if (app.m_subsystems.sceneManager)
                 app.m_subsystems.sceneManager->ResetScenes();
             if (app.m_subsystems.renderer)
                 app.m_subsystems.renderer->SetSceneListener(nullptr);
             Release(app.m_subsystems.sceneManager);
             Release(app.m_subsystems.sceneryServices);
             Release(app.m_subsystems.characterModels);
             app.m_subsystems.retiredCharacterModels.clear();
         }, "SceneManager"},
        {8, nullptr, "scene manager's table object"},
        // Its mode link goes with it; the handlers forget it first.
        {8, [](KilnApp& app) {
             if (app.m_subsystems.handlerContext) {
                 app.m_subsystems.handlerContext->chatLog = nullptr;
                 app.m_subsystems.handlerContext->chatFilters = nullptr;
             }
             ReleaseListener(app, app.m_subsystems.chatModeLink);
             Release(app.m_subsystems.chatLog);
         }, "ChatLog"},
        {8, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.interfaceCounters); }, "InterfaceCounters"},
        {8, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.slotRecordTable); }, "SlotRecordTable"},
        {8, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.tickCallbackLists); }, "TickCallbackLists"},
        {8, nullptr, "console step's callable holder"},
        {9, [](KilnApp& app) { Release(app.m_subsystems.sharedRefSlot); }, "SharedRefSlot"},
        {9, [](KilnApp& app) { Release(app.m_subsystems.componentEventRelay); }, "ComponentEventRelay"},
        {9, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.miniMenu); }, "MiniMenu"},
        // The mode link goes before the variable store it tells of mode changes, the variable
        // store before the player variables it empties.
        // The interfaces read the variable store, the connections and the registry: they go
        // before all of them.
        {10, [](KilnApp& app) {
             if (app.m_subsystems.handlerContext) {
                 HandlerContext& context = *app.m_subsystems.handlerContext;
                 context.changeLog = nullptr;
                 context.interfaces = nullptr;
                 context.interfaceStore = nullptr;
                 context.hookRunner = nullptr;
             }
             ReleaseListener(app, app.m_subsystems.interfaces);
         }, "InterfaceManager"},
        {10, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.varStoreModeLink); }, "variable store mode link"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.varStore); }, "VarStore"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.varStoreEvents); }, "variable store events"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.playerVars); }, "player variables"},
        {10, nullptr, "start-up stage object"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.login); }, "LoginManager"},
        // The login host tells the change queue of mode changes: the queue goes after it.
        {10, [](KilnApp& app) { Release(app.m_subsystems.componentIndex); }, "ComponentIndex"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.componentIndexHost); }, "component index host"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.loginSettings); }, "login settings"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.totpSettings); }, "totp settings"},
        {10, [](KilnApp& app) { Release(app.m_subsystems.loginDetails); }, "login details"},
        {11, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.interfaceModelCacheHolder); },
         "InterfaceModelCacheHolder"},
        {11,
         [](KilnApp& app) {
             SpriteTagResolver::Install({});
             Release(app.m_subsystems.spriteCache);
         },
         "SpriteCache"},
        {11, [](KilnApp& app) { Release(app.m_subsystems.playerNameList); }, "PlayerNameList"},
        {12, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.clientStateSync); }, "ClientStateSync"},
        // The overlays go before the statistics and connection view they read.
        {12, [](KilnApp& app) {
             app.m_subsystems.overlays.reset();
             Release(app.m_subsystems.renderThreadTiming);
             Release(app.m_subsystems.connectionStatus);
             Release(app.m_subsystems.diskCacheStatistics);
         }, "OverlayManager"},
        // The console saves its history; its host leaves the mode listeners with it.
        {12, [](KilnApp& app) {
             Release(app.m_subsystems.console);
             ReleaseListener(app, app.m_subsystems.consoleHost);
         }, "console"},
        // The connections close; nothing tells the application of mode changes after them.
        {13, [](KilnApp& app) { Release(app.m_subsystems.connections); }, "ServerConnectionManager"},
        {13, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.mouseEventReporter); }, "ClientReports"},
        {13, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.tickExpiryList); }, "TickExpiryList"},
        {13, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.loginHost); }, "login host"},
        {14, nullptr, "ScriptCache"},
        // The cameras live in the handler context's world state; what goes here is the link
        // through which the world state hears of mode changes.
        {14, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.worldStateModeLink); }, "WorldCamera"},
        {15, [](KilnApp& app) { Release(app.m_subsystems.handlerSharedState); }, "HandlerSharedState"},
        // The mode link that empties it went with the chat log.
        {15, [](KilnApp& app) {
             if (app.m_subsystems.handlerContext) {
                 app.m_subsystems.handlerContext->groupState = nullptr;
                 app.m_subsystems.handlerContext->groupDefinitions = nullptr;
                 app.m_subsystems.handlerContext->joinedChannel = nullptr;
                 app.m_subsystems.handlerContext->chatChannels = nullptr;
             }
             Release(app.m_subsystems.groupState);
             Release(app.m_subsystems.groupDefinitions);
             Release(app.m_subsystems.joinedChannel);
             Release(app.m_subsystems.chatChannels);
         }, "GroupState"},
        {15, [](KilnApp& app) { Release(app.m_subsystems.sessionLogin); }, "SessionLogin"},
        {15, [](KilnApp& app) { ReleaseListener(app, app.m_subsystems.loginLinks); }, "LoginLinks"},
        {15, [](KilnApp& app) { Release(app.m_subsystems.loginKey); }, "login key"},
        {16, nullptr, "renderer hash maps"},
        {16, nullptr, "frame draw references"},
        // The world map's areas and the registry read the archive store through their record
        // source: all of them go before it, the source last.
        {17, [](KilnApp& app) { Release(app.m_subsystems.worldMapAreas); }, "world map areas"},
        {17, [](KilnApp& app) { app.m_worldMapLoader.reset(); }, "world map loader"},
        // The font cache reads the registry, the atlas and the sprite groups; the groups read the
        // archive store.
        {17, [](KilnApp&) { FontCache::Uninstall(); }, "FontCache"},
        // The renderer's upkeep expires the atlas's placements until it is told the atlas is gone.
        {17, [](KilnApp& app) {
             if (app.m_subsystems.renderer)
                 app.m_subsystems.renderer->SetSpriteAtlas(nullptr);
             Release(app.m_subsystems.spriteAtlas);
         }, "sprite atlas"},
        {17, [](KilnApp& app) { Release(app.m_subsystems.spriteGroups); }, "sprite groups"},
        {17,
         [](KilnApp& app) {
             Release(app.m_subsystems.definitionDeviceHooks);
             Release(app.m_subsystems.definitions);
         },
         "ConfigDefinitions"},
        {17, [](KilnApp& app) { Release(app.m_subsystems.fontLoader); }, "FontArchiveLoader"},
        {17, [](KilnApp& app) { Release(app.m_subsystems.definitionSource); }, "definition source"},
        // The texture manager goes with the renderer that refreshes it, after it has left the
        // renderer's list; its groups read the archive store, released later.
        {18, [](KilnApp& app) {
             if (app.m_subsystems.renderer)
                 app.m_subsystems.renderer->RemoveTextureManager(app.m_subsystems.textureManager.get());
             Release(app.m_subsystems.renderer);
             Release(app.m_subsystems.textureManager);
             Release(app.m_subsystems.textureGroups);
         }, "Renderer"},
        // Released at stage 0; the row stays for a tracker that was made later.
        {19, [](KilnApp& app) { Release(app.m_subsystems.prefetch); }, "PrefetchTracker if still held"},
        // Its teardown stops the worker link and the disk cache thread before it is freed.
        {20, [](KilnApp& app) { Release(app.m_subsystems.archiveStore, &ArchiveStore::Destroy); }, "ArchiveStore"},
        {21, [](KilnApp& app) { Release(app.m_subsystems.listPairRecord); }, "ListPairRecord"},
        // Every listener but the first-touch one goes; their owners are gone by now.
        {21, [](KilnApp& app) { app.m_subsystems.inputSignals.Reset(); }, "input signal listeners"},
        {22, [](KilnApp& app) { app.ReleaseAudio(); }, "AudioManager"},
        // Faces still held keep their library open until they go.
        {22, [](KilnApp&) { FreeTypeLibrary::Release(); }, "font library"},
        {23, [](KilnApp& app) { Release(app.m_subsystems.sharedLruCachePair); }, "SharedLruCachePair"},
        {25, [](KilnApp& app) { Release(app.m_subsystems.archiveHandles); }, "archive handles"},
        {26, [](KilnApp& app) { app.m_subsystems.inputDispatcher.SetDefaultSignals(nullptr); },
         "dispatcher's default signals"},
        {26, [](KilnApp& app) { Release(app.m_subsystems.loadingScreen); }, "LoadingScreen"},
        {27, [](KilnApp& app) { app.ShutdownRenderer(); }, "render device objects"},
        {28, [](KilnApp& app) { app.ReleaseErrorReporter(); }, "ErrorReporter"},
        {28, [](KilnApp& app) { Release(app.m_subsystems.worldEndpoints); }, "WorldEndpointList"},
        {28, [](KilnApp& app) { Release(app.m_subsystems.endpointParams); }, "endpoint parameters"},
        // The peers' ping measurements end with the streams that asked for them; the service's
        // workers are joined here so that none outlives the application.
        {28, [](KilnApp&) {
             std::shared_ptr<PingService> service;
             {
                 std::lock_guard lock(GlobalPingLock());
                 service = std::move(GlobalPingService());
             }
             service.reset();
         }, "process-wide ping service"},
        {29, [](KilnApp& app) { app.CloseLauncher(); }, "launcher connection"},
        // Last, after the launcher has its goodbye: the pools' workers end here.
        {29, [](KilnApp&) { ThreadPool::DestroySingleton(); }, "thread pool"},
    };
    static_assert(IsOrderedByStage(kSteps), "the launcher sees the stages in ascending order");
    return kSteps;
}

void KilnApp::Shutdown()
{
    // The render thread may still be executing the last frame closed, whose draws read the
    // objects the teardown takes away: the teardown begins once that frame has finished.
    if (RenderDevice* device = RenderDevice::Get())
        device->WaitForFrameInFlight();
    // The probe's scenes and frame buffer go while the render device they were made on exists.
    ReleaseHardwareProbe();
    ReleaseIconPreload();
    RunTeardown(ShutdownSteps(), *this, [this](int32_t stage) {
        if (LauncherConnection* launcher = Launcher())
            launcher->SetShutdownStep(stage);
    });
    RemoveModeListener(&m_statusBoxModeLink);
    // The stage table has no row for the script list cursor: it leaves the listeners here, so
    // that no listener outlives the shutdown in the list.
    ReleaseListener(*this, m_subsystems.scriptListCursor);
    // Nor for the owned-object list, whose objects belong to the last mode.
    ReleaseListener(*this, m_subsystems.ownedObjectList);
    // The heap figures' sampling thread is the client's too: none outlives the shutdown.
    HeapUsageSampler::StopProcess();
}

} // namespace hvn
