#pragma once

#include "app/AppFontSettings.h"
#include "app/KeyedRecordTable.h"
#include "app/KilnInputDispatcher.h"
#include "core/DisplayScale.h"
#include "core/InputSignals.h"
#include "vars/AppEventSubscription.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class AppDefinitionDeviceHooks;
class ArchiveHandleTable;
class WaterEnvironmentRequester;
class ArchiveStore;
class AppConsoleHost;
struct AppSystemRecord;
class CompletionTicketRegistry;
class AppHardwareProbe;
class AppIconPreloadHost;
class InventoryIconPreload;
class PreloadList;
class AppErrorReportInfo;
class ClientConsole;
class AppConnectionStatus;
class OverlayManager;
class OverlayInstanceList;
class RenderThreadTiming;
class SqlCacheStatistics;
class AppLoginHost;
class AppComponentIndexHost;
class ComponentIndex;
class WorldMapAreaList;
class AppVolumeSource;
class AudioManager;
class VolumeOptionSource;
class StoreSoundArchive;
class ConfigDefinitions;
class FontArchiveLoader;
class ArchiveTextureGroups;
class SpriteAtlas;
class SpriteCache;
class TextureManager;
class RecordSource;
class Renderer;
class SceneManager;
class AppSceneryServices;
class AppCharacterModels;
class DestinationMarkers;
class AppMarkerServices;
class AppWorldEntityViews;
class AppWorldEffects;
class AssetRequestQueue;
class RsaKey;
class ServerConnectionManager;
class SettingsStore;
class WorldEndpointList;
struct ClientIdentity;
struct EndpointParams;
class GraphicsSettings;
class AppGraphicsTargets;
class ErrorReportTransport;
class ErrorReporter;
class KilnApp;
class InterfaceImageSequence;
class LoadingScreen;
class LoadingScreenLook;
class PlayerVarDomain;
class LoginManager;
class PrefetchTracker;
class SessionLogin;
class HandlerContext;
class ArchiveHuffmanTable;
class ChatAndGroupModeLink;
class ChatChannelSlots;
class ChatLog;
class JoinedChannel;
class GroupDefinitions;
class GroupState;
class HuffmanCodec;
class HandlerDefinitions;
class ServerMessageHandlers;
class AppInputReporter;
class StorePrefetchSource;
class VarStore;
class VarStoreModeLink;
class AppVarStoreEvents;
class AppInterfaces;
class AppWorldTargets;
class AppTargetTriggers;
class AppMiniMenu;
class ScriptEngine;
struct LoginDetails;
struct PlayerRecords;
class AppPlayerServices;
class AppPlayerCameraReset;
class ComponentEventRelay;
class InterfaceModelCacheHolder;
class LoginLinks;
class ClientStateSync;
class HandlerSharedState;
class PlayerNameList;
class SharedRefSlot;
class TickCallbackLists;
class SlotRecordTable;
class InterfaceCounters;
class OwnedObjectList;
class ScriptListCursor;
class TickExpiryList;
class SharedLruCachePair;
class ListPairRecord;
class TextRecordList;
class ResourceLruCache;
class PlacementChangeQueue;
class TileEntityRegistry;
class AppItemStackServices;
class AppObjectDefinitions;
class RegionRegistryModeLink;
class EntityTable;
class EntityHashTable;
class CharacterTableModeLink;
class AppCharacterDefinitions;
class CharacterStatusMarks;
struct CharacterUpdateServices;
class ModeIndependentLink;
class AppWorldHost;
class AppWorldRenderHost;
class TilePathSlots;
class WorldStateModeLink;
class AppHintServices;
class HintManager;
class HintManagerModeLink;
class TilePathSlotsModeLink;
struct PickingRecord;

// Every subsystem object the application owns, in one place. Members are declared in the order
// in which start-up builds them, so that whatever the shutdown table has not released is freed
// in reverse order of building. Each object is handed what it uses in its constructor (the
// variable store its input signals, the prefetch its source and handles); nothing reaches back
// through the application's Instance().
//
// The shutdown releases these members through one stage table (KilnAppShutdown.cpp); a member
// that start-up never built is empty and is skipped there.
//
// Main thread only.
struct Subsystems {
    // The dispatcher asks the application about the console key.
    explicit Subsystems(KilnApp& app);
    ~Subsystems();
    Subsystems(const Subsystems&) = delete;
    Subsystems& operator=(const Subsystems&) = delete;

    // Input, set up by the application's start: the dispatcher, the signals that link back to
    // it, the identity display scale the variable store maps the mouse through while no
    // renderer exists (the renderer owns the real one), and the application's own two listeners.
    KilnInputDispatcher inputDispatcher;
    InputSignals inputSignals;
    // The application's event tables: key events and interface events, subscribed to by the
    // variable store. Declared before the store so that they outlive it.
    AppEventTables eventTables;
    DisplayScale displayScale;
    InputSignal<>::Listener audioRecoveryListener;
    InputSignal<int64_t, float, float>::Listener firstTouchListener;

    // Error reports, made once the client parameters have parsed: what the application tells
    // a report, the HTTP transport, and the reporter that uses both.
    std::unique_ptr<AppErrorReportInfo> errorReportInfo;
    std::unique_ptr<ErrorReportTransport> errorReportTransport;
    std::unique_ptr<ErrorReporter> errorReporter;

    // The start-up stages' loading screen, made when the application starts.
    std::unique_ptr<LoadingScreen> loadingScreen;
    // The interface screen's image sequence the scripts restart; made with the scripts' state.
    std::unique_ptr<InterfaceImageSequence> imageSequence;
    // The look scripts give the loading screen; made with the scripts' state, kept past the
    // presenter.
    std::unique_ptr<LoadingScreenLook> loadingScreenLook;

    // Who the client is, made from the checked client parameters before anything that reads it.
    std::unique_ptr<ClientIdentity> clientIdentity;
    // The machine's description with the GL texts, copied once the scene manager is made.
    std::unique_ptr<AppSystemRecord> systemRecord;
    // The completion order of the server's visual events, advanced by the end of each loading
    // phase. Declared before everything that holds tickets, so that it goes after them.
    std::unique_ptr<CompletionTicketRegistry> completionTickets;
    // The tick's animated models (weak references) that the world render brings up to each
    // frame: the world tick empties it, and the characters, placed objects, spot effects and
    // projectiles of that tick fill it. Made with the subsystems, before anything that fills it.
    std::unique_ptr<OverlayInstanceList> overlayInstances;

    // The archives: the handles of the registered archives, the store that reads them through
    // them, and the background prefetch that looks at the store.
    std::unique_ptr<ArchiveHandleTable> archiveHandles;
    std::unique_ptr<ArchiveStore> archiveStore;
    std::unique_ptr<StorePrefetchSource> prefetchSource;
    std::unique_ptr<PrefetchTracker> prefetch;
    // Background asset builds; requests gather their inputs from the store.
    std::unique_ptr<AssetRequestQueue> assetQueue;
    // The squares' environment builds (their water surfaces) over that queue; the scenes made
    // later borrow it.
    std::unique_ptr<WaterEnvironmentRequester> waterEnvironments;
    // The 3D renderer with the interface canvas, its clip rectangle and the render resolution;
    // made once the archives and the render device exist.
    std::unique_ptr<Renderer> renderer;
    // The renderer's texture manager over the four texture archives, with their groups; made
    // with the first renderer and handed to every renderer, whose upkeep refreshes it.
    std::unique_ptr<ArchiveTextureGroups> textureGroups;
    std::unique_ptr<TextureManager> textureManager;
    // Shared resources kept between frames; made right after the renderer.
    std::unique_ptr<ResourceLruCache> resourceLruCache;
    // The main view of the world render as the entities the server adds see it, and what the
    // markers have of the application; both are borrowed by the markers, stacks and hints below,
    // so they are declared before them and go after them.
    std::unique_ptr<AppWorldEntityViews> worldEntityViews;
    std::unique_ptr<AppMarkerServices> markerServices;
    // The markers of the player's destinations, made with the option menu. Their nodes hang
    // under the current scene's root: the scene manager's reset lets them go, and the manager,
    // declared after them, goes first.
    std::unique_ptr<DestinationMarkers> destinationMarkers;
    // The models and definitions of the scenes' placed scenery, made with the scene manager;
    // declared before it, as its scenes borrow them.
    std::unique_ptr<AppSceneryServices> sceneryServices;
    // The models and animations of the world's characters, made with the scene manager; the
    // characters borrow them, so a set made for an earlier renderer is kept until shutdown.
    std::unique_ptr<AppCharacterModels> characterModels;
    std::vector<std::unique_ptr<AppCharacterModels>> retiredCharacterModels;
    // The spot effects and projectiles the zone and tile messages add, with their services; made
    // and remade with the character models, whose request context and animations they borrow.
    // Their nodes hang under the current scene's root: the scene manager's reset lets them go, and
    // the manager, declared after them, goes first.
    std::unique_ptr<AppWorldEffects> worldEffects;
    // The world scenes, made once the renderer exists; declared after the renderer, so that a
    // manager the shutdown has not released goes before it.
    std::unique_ptr<SceneManager> sceneManager;
    // What the zone messages fill and the map region bounds (creation steps 22 and 30): the
    // placement changes waiting for the world update, the item stacks of the tiles with what
    // they have of the application, each with the link that empties it on a mode change; and the
    // object definitions the model preloads look up. Declared after the scene manager: the stacks
    // stand on its scenes' nodes, so a registry the shutdown has not released goes first.
    std::unique_ptr<PlacementChangeQueue> placementChanges;
    std::unique_ptr<RegionRegistryModeLink> placementChangesModeLink;
    std::unique_ptr<AppItemStackServices> itemStackServices;
    std::unique_ptr<TileEntityRegistry> tileEntityRegistry;
    std::unique_ptr<RegionRegistryModeLink> tileEntityRegistryModeLink;
    std::unique_ptr<AppObjectDefinitions> objectDefinitions;
    // The world's characters (creation steps 27 and 31): the player table and the NPC table, each
    // with the link that lets its characters go on a mode change, and what the character
    // messages reach. Declared after the scene manager: the characters stand on its scenes'
    // nodes, so tables the shutdown has not released go first.
    // What the player messages reach: players made in the current scene and their appearances.
    // Declared before the player table: its players keep references into it to the end.
    // Handed to every player character the player services make: declared first, so that it
    // goes after them.
    std::unique_ptr<AppPlayerCameraReset> playerCameraReset;
    std::unique_ptr<AppPlayerServices> playerServices;
    std::unique_ptr<EntityTable> playerTable;
    std::unique_ptr<CharacterTableModeLink> playerTableModeLink;
    std::unique_ptr<EntityHashTable> npcTable;
    std::unique_ptr<CharacterTableModeLink> npcTableModeLink;
    std::unique_ptr<AppCharacterDefinitions> characterDefinitions;
    std::unique_ptr<CharacterStatusMarks> characterMarks;
    std::unique_ptr<CharacterUpdateServices> characterServices;
    // Creation step 32: the hints the server places (an icon and an arrow per slot, with the
    // requests waiting for them), what they have of the application, and the link that takes them
    // away on every mode change.
    std::unique_ptr<AppHintServices> hintServices;
    std::unique_ptr<HintManager> hints;
    std::unique_ptr<HintManagerModeLink> hintsModeLink;
    // Creation step 34: the tile paths the server shows, with the link that lets them go on
    // every mode change; declared after the scene manager, whose scenes they stand in.
    std::unique_ptr<TilePathSlots> tilePaths;
    std::unique_ptr<TilePathSlotsModeLink> tilePathsModeLink;
    std::unique_ptr<WorldStateModeLink> worldStateModeLink;
    // The world state's side of the application (its tick, reset and load acknowledgement over
    // the tables above), made with the first world tick; and what the picking last found.
    std::unique_ptr<PickingRecord> picking;
    std::unique_ptr<AppWorldHost> worldHost;

    // The definition registry, the source through which it reads the archive store, and the
    // language id it and its managers read.
    std::unique_ptr<RecordSource> definitionSource;
    // Fills the registry's font list in its first stage; it outlives the registry that calls it.
    std::unique_ptr<FontArchiveLoader> fontLoader;
    std::unique_ptr<ConfigDefinitions> definitions;
    uint32_t definitionLanguage = 0;
    // Passes the render device's release and reset on to the registry; declared after it, so
    // that it goes first.
    std::unique_ptr<AppDefinitionDeviceHooks> definitionDeviceHooks;
    // The world map's areas, read through the same source; the first start-up mode waits for
    // them.
    std::unique_ptr<WorldMapAreaList> worldMapAreas;

    // The sprite archive's groups and the atlas the font cache places bitmap fonts' glyphs in;
    // made with the process's font cache once the registry and the renderer exist.
    std::unique_ptr<ArchiveTextureGroups> spriteGroups;
    std::unique_ptr<SpriteAtlas> spriteAtlas;
    // Sprites by id placed in that atlas, for the status box's borders.
    std::unique_ptr<SpriteCache> spriteCache;

    // The player's variables, which the variable store empties on every mode change; the
    // client-variable store with its input records, connected to the input signals above; and
    // the link that tells the store (and the keyed records, which live with the game mode) of
    // mode changes.
    std::unique_ptr<PlayerVarDomain> playerVars;
    std::unique_ptr<VarStore> varStore;
    std::unique_ptr<VarStoreModeLink> varStoreModeLink;
    // The keyed records model components of kinds 8 and 9 look for.
    KeyedRecordTable keyedRecords;
    // The application's side of the store's key events, with the saved direct-login record.
    std::unique_ptr<AppVarStoreEvents> varStoreEvents;

    // The graphics and client settings with what their options drive: the window, and stand-ins
    // for the renderer parts that do not exist yet. The settings save themselves when released,
    // so the targets they write to are declared first and outlive them.
    std::unique_ptr<AppGraphicsTargets> graphicsTargets;
    std::unique_ptr<GraphicsSettings> graphicsSettings;
    // The hardware probe with its benchmark scenes; it reads the settings, so it goes before them.
    std::unique_ptr<AppHardwareProbe> hardwareProbe;
    // The inventory-icon warm-up: the remembered icon keys over the sprite atlas, the step that
    // draws them and what it asks of the client.
    std::unique_ptr<PreloadList> iconList;
    std::unique_ptr<InventoryIconPreload> iconPreload;
    std::unique_ptr<AppIconPreloadHost> iconPreloadHost;

    // The game's sound: the volumes the mixer reads (copied from the settings each tick), the
    // archives it loads sounds from, and the audio manager.
    std::unique_ptr<AppVolumeSource> volumeSource;
    std::unique_ptr<StoreSoundArchive> soundArchive;
    std::unique_ptr<AudioManager> audio;

    // The servers: the lobby and game endpoints, the connections to them with their message
    // pump, and the application's side of both (mode, archive words, mode changes passed on).
    std::unique_ptr<EndpointParams> endpointParams;
    std::unique_ptr<WorldEndpointList> worldEndpoints;
    std::unique_ptr<AppLoginHost> loginHost;
    // What the server message handlers change, and their installer; both outlive the connections.
    std::unique_ptr<HandlerContext> handlerContext;
    // What the targeted sub-interfaces are attached to; declared before the interfaces, whose
    // links keep a pointer to it, so that it goes after them.
    std::unique_ptr<AppWorldTargets> worldTargets;
    // The trigger scripts those links run, for the same reason declared here.
    std::unique_ptr<AppTargetTriggers> targetTriggers;
    std::unique_ptr<ServerMessageHandlers> messageHandlers;
    // The definitions the variable and container messages look up, answered by the registry.
    std::unique_ptr<HandlerDefinitions> handlerDefinitions;
    std::unique_ptr<ServerConnectionManager> connections;
    // The client reports the tick sends the game: input, window, camera and settings.
    std::unique_ptr<AppInputReporter> mouseEventReporter;
    // The chat code, read from its archive file; the chat log that coded chat lines and chat
    // scripts share; the player's group with what its deltas need of the registry; the joined
    // chat channel and the chat channel records; the link that empties the log, the group and the
    // channels at the login screen. Lent to the handlers' context, which forgets each one as it
    // goes.
    std::unique_ptr<ArchiveHuffmanTable> huffmanTable;
    std::unique_ptr<HuffmanCodec> chatCodec;
    std::unique_ptr<ChatLog> chatLog;
    std::unique_ptr<GroupState> groupState;
    std::unique_ptr<GroupDefinitions> groupDefinitions;
    std::unique_ptr<JoinedChannel> joinedChannel;
    std::unique_ptr<ChatChannelSlots> chatChannels;
    std::unique_ptr<ChatAndGroupModeLink> chatModeLink;

    // Logging in: the key that seals login blocks, the login's two settings sections ("totp" and
    // "login"), the records a login fills (player, session flags, player list), what the login
    // blocks say about this client, the session login over the lobby connection and the login
    // state machine.
    std::unique_ptr<RsaKey> loginKey;
    std::unique_ptr<SettingsStore> totpSettings;
    std::unique_ptr<SettingsStore> loginSettings;
    std::unique_ptr<PlayerRecords> playerRecords;
    std::unique_ptr<LoginDetails> loginDetails;
    std::unique_ptr<SessionLogin> sessionLogin;
    std::unique_ptr<LoginManager> login;

    // The queued component and variable changes of server messages and scripts, applied after
    // each pump, and the application's side of them.
    std::unique_ptr<AppComponentIndexHost> componentIndexHost;
    std::unique_ptr<ComponentIndex> componentIndex;

    // The interfaces: the store over the registry's interface records and the interface manager,
    // registered as a mode listener; built once the connections and the variable store exist.
    std::unique_ptr<AppInterfaces> interfaces;
    // The option menu with the application's side of it, a mode listener.
    std::unique_ptr<AppMiniMenu> miniMenu;
    // The script runner with its cache and environment, built with the cache; its operations are
    // wired to the interfaces and the client's state once those exist. The cache and the runner
    // each hear of mode changes through a link that keeps everything.
    std::unique_ptr<ScriptEngine> scripts;
    std::unique_ptr<ModeIndependentLink> scriptCacheModeLink;
    std::unique_ptr<ModeIndependentLink> scriptRunnerModeLink;

    // The small holders of the subsystem objects' construction, in its step order.
    std::unique_ptr<ComponentEventRelay> componentEventRelay;
    std::unique_ptr<InterfaceModelCacheHolder> interfaceModelCacheHolder;
    std::unique_ptr<LoginLinks> loginLinks;
    std::unique_ptr<ClientStateSync> clientStateSync;
    std::unique_ptr<HandlerSharedState> handlerSharedState;
    std::unique_ptr<PlayerNameList> playerNameList;
    std::unique_ptr<SharedRefSlot> sharedRefSlot;
    std::unique_ptr<TickCallbackLists> tickCallbackLists;
    std::unique_ptr<SlotRecordTable> slotRecordTable;
    std::unique_ptr<InterfaceCounters> interfaceCounters;
    std::unique_ptr<OwnedObjectList> ownedObjectList;
    std::unique_ptr<ScriptListCursor> scriptListCursor;
    std::unique_ptr<TickExpiryList> tickExpiryList;
    std::unique_ptr<SharedLruCachePair> sharedLruCachePair;
    std::unique_ptr<ListPairRecord> listPairRecord;
    std::unique_ptr<TextRecordList> textRecordList;

    // The developer tools, made last: the console's side of the application (also the console's
    // mode listener) and the client console.
    // The overlay manager with its five overlays, held shared as the "Diagnostics" option keeps
    // a weak link to it; what its disk-cache and connection overlays read outlives it.
    std::unique_ptr<SqlCacheStatistics> diskCacheStatistics;
    std::unique_ptr<AppConnectionStatus> connectionStatus;
    std::shared_ptr<OverlayManager> overlays;
    // The render thread's frame statistics as the "Render" frame-rate overlay reads them.
    std::unique_ptr<RenderThreadTiming> renderThreadTiming;
    // The fonts of the overlays and the console: the developer font, and a font the console
    // prefers to it while that one is loaded (-1 for none).
    int32_t developerFontId = 0;
    int32_t preferredConsoleFontId = -1;
    // The font slots that the option menu (the third slot) reads its lists' default font from.
    AppFontSettings fontSettings;
    std::unique_ptr<AppConsoleHost> consoleHost;
    std::unique_ptr<ClientConsole> console;

    // The player's own preferences ("player"), opened last; a store is released only after its
    // "uid" read, as SettingsStore::Destroy does it.
    std::unique_ptr<SettingsStore> playerSettings;

    // The world frame's side of the application, made with the first world frame; declared last
    // so that it goes first, while the audio manager and the reports it points at still exist.
    std::unique_ptr<AppWorldRenderHost> worldRenderHost;
};

} // namespace hvn
