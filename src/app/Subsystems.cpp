/*
 * Builds and tears down the set of objects the application owns. The header only forward-declares
 * most of their types, and a std::unique_ptr can delete only a complete type, so the constructor
 * and destructor are defined here, where the includes supply the full definitions; a new owned
 * type needs its header in this list too. The destructor body first cuts the links that
 * reverse-order destruction alone would leave dangling, then the members free themselves, last
 * declared first.
 */
#include "app/Subsystems.h"
#include "app/AppSystemRecord.h"
#include "app/ClientIdentity.h"
#include "scene/CompletionTicketRegistry.h"
#include "app/ResourceLruCache.h"
#include "app/RenderThreadTiming.h"
#include "settings/SettingsStore.h"
#include "script/ScriptEngine.h"

#include "app/AppComponentIndexHost.h"
#include "app/AppConsoleHost.h"
#include "app/AppInputReporter.h"
#include "app/AppInterfaces.h"
#include "app/AppMiniMenu.h"
#include "app/AppTargetTriggers.h"
#include "app/AppWorldTargets.h"
#include "app/AppZoneState.h"
#include "app/AppCharacterTables.h"
#include "app/AppPlayerServices.h"
#include "app/AppSceneHooks.h"
#include "app/AppCharacterModels.h"
#include "app/AppSceneryServices.h"
#include "handlers/CharacterStatusMarks.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/TileEntityRegistry.h"
#include "app/AppErrorReportInfo.h"
#include "app/AppDefinitionDeviceHooks.h"
#include "app/AppGraphicsTargets.h"
#include "app/AppHardwareProbe.h"
#include "app/AppIconPreloadHost.h"
#include "app/InventoryIconPreload.h"
#include "ui/InterfaceImageSequence.h"
#include "ui/PreloadList.h"
#include "app/AppLoginHost.h"
#include "app/AppVolumeSource.h"
#include "app/AppVarStoreEvents.h"
#include "app/ChatAndGroupModeLink.h"
#include "archive/ArchiveHuffmanTable.h"
#include "handlers/ChatLog.h"
#include "handlers/DestinationMarkers.h"
#include "handlers/HandlerContext.h"
#include "net/HuffmanCodec.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"
#include "handlers/ServerMessageHandlers.h"
#include "renderer/water/WaterEnvironmentRequester.h"
#include "audio/AudioManager.h"
#include "audio/SoundArchive.h"
#include "app/LoadingScreen.h"
#include "app/StartupHolders.h"
#include "app/VarStoreModeLink.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/PrefetchTracker.h"
#include "archive/StorePrefetchSource.h"
#include "assets/AssetRequestQueue.h"
#include "console/ClientConsole.h"
#include "console/DiskCacheStatistics.h"
#include "console/OverlayManager.h"
#include "app/AppConnectionStatus.h"
#include "console/ErrorReportTransport.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/RecordSource.h"
#include "console/ErrorReporter.h"
#include "vars/PlayerVarDomain.h"
#include "login/LoginBlock.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "login/SessionLogin.h"
#include "net/BlockCiphers.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "renderer/Renderer.h"
#include "scene/SceneManager.h"
#include "app/AppHintServices.h"
#include "app/AppMarkerServices.h"
#include "app/AppWorldEffects.h"
#include "app/AppWorldEntityViews.h"
#include "app/AppWorldHost.h"
#include "models/ModelInstance.h"
#include "app/AppWorldRenderHost.h"
#include "scene/TilePathSlots.h"
#include "settings/GraphicsSettings.h"
#include "text/FontArchiveLoader.h"
#include "text/FontCache.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "vars/VarStore.h"
#include "vars/WorldMapAreaList.h"

namespace hvn {

// Only the dispatcher and the list of animated models get something here; the other owning
// pointers start null and are filled by later start-up steps, so code that runs early has to
// expect them empty. The compiler also needs the members' destructors here, to undo a construction
// that throws partway.
Subsystems::Subsystems(KilnApp& app)
    : inputDispatcher(app)
    , overlayInstances(std::make_unique<OverlayInstanceList>())
{
}

// Runs while all members still exist, and copes with a start-up that stopped early or a shutdown
// that has already released some of them, hence the null tests. The scene manager and the sprite
// atlas are declared after the renderer and so are freed before it; clearing the renderer's
// pointers to them here keeps its own destructor from reaching freed objects. A new member that an
// earlier-declared one points back to needs the same treatment.
Subsystems::~Subsystems()
{
    // The player store goes through its own release, "uid" read first, before the members
    // below go in reverse order.
    SettingsStore::Destroy(playerSettings);
    // The scene manager goes before the renderer that keeps its listener.
    if (renderer)
        renderer->SetSceneListener(nullptr);
    // An application freed without its shutdown still leaves no process-wide font cache reading
    // the atlas, groups and registry freed here.
    if (spriteAtlas)
        FontCache::Uninstall();
    // The atlas goes before the renderer, which resets the atlas it was given at its end.
    if (renderer)
        renderer->SetSpriteAtlas(nullptr);
}

} // namespace hvn
