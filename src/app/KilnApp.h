#pragma once

#include "app/AppFrameSteps.h"
#include "app/AppMode.h"
#include "app/BackBufferCapture.h"
#include "app/CreationTable.h"
#include "app/FatalErrorSink.h"
#include "app/GlAppBase.h"
#include "app/LoadingScreen.h"
#include "app/StatusBox.h"
#include "app/Subsystems.h"
#include "app/TeardownTable.h"
#include "app/StatusLog.h"
#include "app/TestSettings.h"
#include "app/WindowSettings.h"
#include "archive/ArchiveStatus.h"
#include "core/FrameStats.h"
#include "core/PacketBuffer.h"
#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/TaskQueue.h"
#include "core/Thread.h"
#include "login/ClientParams.h"
#include "login/LauncherHost.h"
#include "ui/FontHolder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace hvn {

class ArchiveHandleTable;
class ArchiveStore;
class SquareZoneTableCache;
class ClientConsole;
class OverlayManager;
class ConfigDefinitions;
class CrashReport;
class ErrorReporter;
class ScriptEngine;
class SystemInfo;
struct AppSystemRecord;
class AssetRequestQueue;
class PrefetchTracker;
class LauncherConnection;
class VarStore;
class SceneManager;
struct WorldRenderRect;
class DestinationMarkers;
class AppWorldEffects;
class AppWorldEntityViews;
class Model;
class PlacementChangeQueue;
class TileEntityRegistry;
class MenuTargetEntity;
class PlayerVarDomain;
class AppInterfaces;
class AppMiniMenu;
struct ClientIdentity;
class SettingsStore;

// Exit codes of the process.
inline constexpr int32_t kExitNormal = 0;
inline constexpr int32_t kExitStartFailed = 1;
inline constexpr int32_t kExitSdlFailed = 255;

// The one application object of the process: it owns the subsystems, the client parameters, the
// launcher connection, the application mode with its listeners and the paths by which a crash
// on any thread is reported.
//
// Main thread only, except PostToMainThread, ReportCrash and ReportError (any thread).
// The host name of a server URL: what follows "//", up to the first "/" and then the first ":".
// A bare host name is its own host.
[[nodiscard]] String HostOfServerUrl(const String& url);

class KilnApp final : public GlAppBase, public FatalErrorSink, public LauncherHost {
public:
    // The shutdown's stage table: every release and shutdown action in the order the launcher
    // sees the stages.
    [[nodiscard]] static std::span<const TeardownStep<KilnApp>> ShutdownSteps();
    // The construction's step table: every object the application holds for game state, in the
    // order it is built.
    [[nodiscard]] static std::span<const CreationStep<KilnApp>> CreationSteps();

    KilnApp();
    ~KilnApp() override;

    // Start-up: parameters, launcher connection, window settings, then the renderer start.
    [[nodiscard]] bool Init(const StartOptions& options) override;
    // Releases everything in its fixed order, reporting the stages to the launcher.
    void Shutdown() override;
    void SetRunning(bool running) override;
    // Keeps the start options; the first call (while the render size is still 0) also sets the
    // render size to the options' size divided by their scale, rounded half away from zero.
    void ApplyStartOptions(const StartOptions& options) override;
    [[nodiscard]] bool Start(const StartOptions& options) override;
    void OnFrame() override;
    void Tick() override;
    void Render(float dt) override;
    // The window's close path: with a launcher attached the launcher is asked (message 32) and
    // decides; without one, or once it has agreed, the application stops. True when the close
    // was handled.
    bool RequestClose() override;
    // The lowest rate goes back to the largest value so that the next frame sets it.
    void ResetFrameStats() override;

    // FatalErrorSink: each reports with flags 7 (stack, de-duplicated), tells the launcher
    // (message 24) and sets the fatal-report event. Not for use inside a signal handler.
    void ReportCrash(const char* message, const char* callStack) override;
    void ReportError(const char* message) override;

    // The machine's description made by the entry function; read by the error reports.
    void SetSystemInfo(const SystemInfo* info) { m_systemInfo = info; }
    [[nodiscard]] const SystemInfo* GetSystemInfo() const { return m_systemInfo; }
    // The error reporter; null until the client parameters have parsed.
    [[nodiscard]] ErrorReporter* GetErrorReporter() const { return m_subsystems.errorReporter.get(); }

    // Mode changes are told to every listener, newest first, before the mode is stored. A change
    // asked for by a listener while a change is being told waits until that change has reached
    // every listener, then is told in turn.
    void SetMode(AppMode mode);
    [[nodiscard]] AppMode Mode() const { return m_mode; }
    // A listener is appended after the object is complete and leaves the list when it is
    // released; removing one during a change means it is not told of the rest of the change.
    void AddModeListener(AppModeListener* listener);
    void RemoveModeListener(AppModeListener* listener);
    [[nodiscard]] size_t ModeListenerCount() const { return m_modeListeners.size(); }

    // LauncherHost.
    void PostToMainThread(MainThreadTask task) override;
    void RequestExit() override { SetRunning(false); }
    void ApplyLauncherWindowOptions(const LauncherWindowOptions& options) override;
    void ApplyLauncherFolders(const String& cacheFolder, const String& userFolder) override;
    StorageTotals LauncherStorageUsage() override;
    void ShowAndRaiseWindow(bool show) override;
    // True while the application has a window with an SDL window in it.
    [[nodiscard]] bool HasWindow() const override;
    void SetLauncherMenu(MenuNode root) override { m_launcherMenu = std::move(root); }
    void SetWindowLoggedOut(bool loggedOut) override { m_windowLoggedOut = loggedOut; }
    [[nodiscard]] LauncherConnection* Launcher() override;

    // The archive connection's opening message: opcode 15, the length of what follows, the build
    // 921 and sub-build 1, the text of parameter 29 with its 0 byte, and the language id.
    [[nodiscard]] PacketBuffer BuildArchiveHandshake() const;

    // Shows the window, then tells the launcher, once, that the client's window has started.
    void ShowWindow();
    // The interface manager's call once the first root interface has finished loading (or is
    // known not to exist): tick-only mode ends and the window is shown. The tick that makes it
    // is the last of its batch; the ticks still due run in the next, normal, frame.
    void LeaveStartupPresentation();
    // Sends the launcher the window's centre, position and size (message 26). Called by the
    // window's event watch on moves and resizes once the render contexts use the window.
    void ReportWindowGeometry() override;

    [[nodiscard]] const ClientParams& Params() const { return m_params; }
    [[nodiscard]] ClientParams& Params() { return m_params; }
    [[nodiscard]] const WindowSettings& GetWindowSettings() const { return m_windowSettings; }
    [[nodiscard]] WindowSettings WindowSettingsForStart() const override { return m_windowSettings; }
    [[nodiscard]] bool IsExitRequested() const { return m_exitRequested; }
    [[nodiscard]] bool LauncherGraphicsFlag() const { return m_launcherGraphicsFlag; }
    [[nodiscard]] uint64_t StartTimeMs() const { return m_startTimeMs; }

    // Builds the objects of the step table once, appending the listeners in step order; a step
    // whose class the application does not have goes to `standIn` when given (tests), else it is
    // skipped. False when a step that can fail did (the start then fails).
    [[nodiscard]] bool CreateSubsystemObjects(const CreationStandIn<KilnApp>& standIn = {});
    struct CreationRecord {
        int32_t step;
        bool built;
        bool operator==(const CreationRecord&) const = default;
    };
    // What the last construction did, one record per step reached.
    [[nodiscard]] const std::vector<CreationRecord>& CreationLog() const { return m_creationLog; }
    // The subsystem objects, for reading.
    [[nodiscard]] const Subsystems& SubsystemObjects() const { return m_subsystems; }
    // The start-up progress: to the launcher when one is attached, and to the loading screen.
    void ReportStartupProgress(int32_t percent);
    // Loading progress for the launcher and the loading screen. Stages measure their own share
    // and a later one may start below where an earlier one ended, so what is shown is the
    // highest value of the run: a launcher's bar never moves back.
    void ShowLoadProgress(float percent);
    // The test-only status log (KILN_TEST_STATUS_LOG); null when the run keeps none.
    [[nodiscard]] StatusLog* GetStatusLog() const { return m_statusLog.get(); }

    // Start-up stages: one step per tick until start-up has completed (configuration page,
    // download acceptance, then the subsystems).
    void RunStartupStages();
    // Fetches, parses and applies the configuration page at the address; true when applied.
    [[nodiscard]] bool FetchClientConfig(const String& address);
    // Opens the error page of that name in the browser and stops the application.
    void ShowErrorPage(const String& page);
    [[nodiscard]] int32_t StartupStage() const { return m_startupStage; }
    [[nodiscard]] bool IsStartupComplete() const;
    [[nodiscard]] bool IsOutOfDate() const { return m_outOfDate; }
    [[nodiscard]] const LoadingScreen* GetLoadingScreen() const { return m_subsystems.loadingScreen.get(); }
    // Makes the start-up screen presenter, replacing the one there is, on its first stage (2, 2).
    void CreateStartupScreenPresenter();
    [[nodiscard]] const String& ServerBranch() const { return m_serverBranch; }
    [[nodiscard]] const String& Stream() const { return m_stream; }
    // The archive store and the handles of the game's archives; null until the subsystems exist.
    [[nodiscard]] ArchiveStore* GetArchiveStore() const { return m_subsystems.archiveStore.get(); }
    [[nodiscard]] ArchiveHandleTable* GetArchiveHandles() const { return m_subsystems.archiveHandles.get(); }
    // The background prefetch, made with the store; its in-flight limit is 0 until the mode
    // changes set it.
    [[nodiscard]] PrefetchTracker* GetPrefetch() const { return m_subsystems.prefetch.get(); }
    // The queue of background asset builds; null until the subsystems exist.
    [[nodiscard]] AssetRequestQueue* GetAssetQueue() const { return m_subsystems.assetQueue.get(); }
    // Whether the definition registry is ready with no manager still loading.
    [[nodiscard]] bool DefinitionsReady() const;
    [[nodiscard]] const WorldMapAreaList* GetWorldMapAreas() const { return m_subsystems.worldMapAreas.get(); }
    // The registry; null until the subsystems exist.
    [[nodiscard]] ConfigDefinitions* GetDefinitions() const { return m_subsystems.definitions.get(); }

    // Input. The dispatcher's default signals are the application's own once InitInput ran.
    [[nodiscard]] InputDispatcher* GetInputDispatcher() override { return &m_subsystems.inputDispatcher; }
    [[nodiscard]] InputSignals& GetInputSignals() { return m_subsystems.inputSignals; }
    // Opens the joystick subsystem, links the application's signals to the dispatcher and
    // connects the audio-recovery and first-touch listeners (a repeated call connects nothing
    // twice). False when exit is pending.
    [[nodiscard]] bool InitInput();
    // Empties the signals' slot table and forgets the mouse buttons held, the unread mouse
    // events of the input records and the fingers down.
    void ResetInputState();
    // Creates the input records of the client-variable store and connects them to the
    // application's signals; a second call keeps the existing store.
    void CreateVarStore();
    [[nodiscard]] VarStore* GetVarStore() const { return m_subsystems.varStore.get(); }
    [[nodiscard]] PlayerVarDomain* GetPlayerVars() const { return m_subsystems.playerVars.get(); }
    // The renderer's display scale; the identity scale while no renderer exists.
    [[nodiscard]] const DisplayScale& GetDisplayScale() const;
    // The interface manager with the application's side of it; null until start-up built it.
    [[nodiscard]] AppInterfaces* GetInterfaces() const { return m_subsystems.interfaces.get(); }
    // The interfaces' part of a drawn frame: the "InterfaceScale" option handed on when it
    // changed, the screen pass, the sprite atlas's pending retry and the test capture.
    void DrawInterfaces(float fraction);
    // How far the frame is into the current tick, in [0, 1).
    [[nodiscard]] float TickFraction() const;
    [[nodiscard]] bool CreateInterfaces();
    // The option menu with the application's side of it, over the interfaces' fonts unless a
    // face source is given (replacing one made before); null until start-up made it.
    // The lists' font is `defaultFontId`, or with -1 the font settings' menu slot, read while
    // a list has no font yet (the slot is given the developer font when it is unset then).
    AppMiniMenu* CreateMiniMenu(FontHolder::FaceSource fonts = {}, int32_t defaultFontId = -1);
    // The font slots; the menu slot is read by the option menu until its lists have their font.
    [[nodiscard]] AppFontSettings& FontSettings() { return m_subsystems.fontSettings; }
    [[nodiscard]] AppMiniMenu* GetMiniMenu() const { return m_subsystems.miniMenu.get(); }
    // The option menu's two steps of the tick: a new list before the interfaces refill it, and
    // its update once they have, before the tick's press is consumed.
    void ResetMiniMenu(bool lastTickOfFrame);
    void UpdateMiniMenu();
    // While above 0 the option menu defers clicks.
    [[nodiscard]] int32_t InputHoldCount() const { return m_inputHoldCount; }
    void SetInputHoldCount(int32_t count) { m_inputHoldCount = count; }
    // Makes the graphics settings over the device's capabilities and the main window; their
    // stored values arrive when the "Config" store has loaded. A second call keeps them.
    void CreateGraphicsSettings();
    // Makes the scene manager over the archive store, the registry, the asset queue and the
    // renderer (replacing one made before), and hands it the variable store and the graphics
    // settings once they exist.
    void CreateSceneManager();
    // Copies the machine's description, its stamp's year and month and the GL texts into the
    // application's system record (replacing one made before).
    void CreateSystemRecord();
    [[nodiscard]] const AppSystemRecord* GetSystemRecord() const { return m_subsystems.systemRecord.get(); }
    [[nodiscard]] SceneManager* GetSceneManager() const { return m_subsystems.sceneManager.get(); }
    // The destination markers over the current scene, the renderer's sprite atlas and the
    // monotonic clock (replacing ones made before); they load and draw through the marker
    // services over the world render's main view.
    void CreateDestinationMarkers();
    // The main view of the world render as the entities the server adds see it; made on first
    // use and kept to the end.
    [[nodiscard]] AppWorldEntityViews& WorldEntityViews();
    [[nodiscard]] const AppWorldEntityViews* GetWorldEntityViews() const { return m_subsystems.worldEntityViews.get(); }
    // Fills an empty model from its file in the models archive (NotFound while the character
    // models' request context is not there).
    [[nodiscard]] ArchiveStatus BuildEmptyModel(Model& model);
    [[nodiscard]] DestinationMarkers* GetDestinationMarkers() const
    {
        return m_subsystems.destinationMarkers.get();
    }
    // Where the player sent an action: the minimap's destination becomes (x, z) with the plain
    // flag, the earlier markers start fading and a marker is placed at the tile (world units) or
    // at and following the target's entity (nothing for a target without one). The marker value
    // is the option's; -1 shows the ground sprite.
    void MarkDestinationAtTile(int32_t worldX, int32_t worldZ, int32_t level);
    void MarkDestinationAtEntity(const SharedPtr<MenuTargetEntity>& target, int32_t level, int32_t markerValue);
    // The frame's step of the markers: faded ones leave, the others follow and refresh.
    void UpdateDestinationMarkers();
    // Creation step 22: the placement changes the zone messages queue, with its mode link.
    AppModeListener* CreatePlacementChangeRegistry();
    // Creation step 30: the item stacks of the tiles over the registry's item definitions, with
    // its mode link; the zone messages get their scenes, object definitions and model requests.
    AppModeListener* CreateTileEntityRegistry();
    void ConnectZoneMessages();
    // A new scene manager: the registries and the zone messages make and apply in its scenes.
    void PointRegistriesAtScenes();
    // The zone and tile messages reach the current spot effects and projectiles.
    void ConnectWorldEffects();
    [[nodiscard]] AppWorldEffects* GetWorldEffects() const { return m_subsystems.worldEffects.get(); }
    // The map region moved to [baseX, baseX + size] x [baseZ, baseZ + size] (tiles) with the
    // region kind the scene messages set: both registries follow it.
    void UpdateMapRegion(int32_t baseX, int32_t baseZ, int32_t size, int32_t regionKind);
    [[nodiscard]] PlacementChangeQueue* GetPlacementChanges() const { return m_subsystems.placementChanges.get(); }
    [[nodiscard]] TileEntityRegistry* GetTileEntityRegistry() const { return m_subsystems.tileEntityRegistry.get(); }
    // Creation step 27: the player table, with the link that lets its players go on every mode
    // change. Step 31: the NPC table likewise, and what the character messages reach (both
    // tables, the character definitions of the registry, the marks sink, the clock) handed to
    // the handlers.
    AppModeListener* CreatePlayerTable();
    AppModeListener* CreateNpcTable();
    void ConnectCharacterMessages();
    // Creation step 32: the hint manager over the application's tables and scenes, with the link
    // that takes its icons and arrows away on every mode change (KilnAppWorld.cpp).
    AppModeListener* CreateHintManager();
    // Creation step 34: the tile path slots, with the link that lets them go on every mode
    // change (KilnAppWorld.cpp).
    AppModeListener* CreateTilePathSlots();
    AppModeListener* CreateWorldStateModeLink();
    // The world's side of the application over its current tables and scenes (KilnAppWorld.cpp).
    [[nodiscard]] AppWorldHost& WorldHost();
    // The world's tick, once per due tick before the interface tick while the main render
    // context keeps its surface; nothing before the handlers' context and the scene manager.
    void TickWorld();
    // The logged-in player's session countdown goes down by one tick while it is above 0, each
    // step stamped for the interfaces that show it.
    void TickSessionCountdown();
    // The world's part of the frame in game, over the whole window until the world-view
    // component draws it; it ends with the load acknowledgement once the loading hold is over.
    // Nothing before the handlers' context, or while the main context has no surface.
    void RenderWorld();
    // The world's part of the frame into a rectangle of the window (top-left origin, window
    // pixels): what the world-view component draws it with. The same conditions as RenderWorld.
    void RenderWorldInto(const WorldRenderRect& rect);
    // Installs the process's font cache over the registry, the sprite archive and a sprite atlas
    // sized by the render device (replacing one made before); nothing without a registry and an
    // archive store.
    void CreateFontCache();
    // Null until start-up has made them and after shutdown has saved and released them.
    // Makes the audio manager over the archive store and starts its output; nothing without a
    // store, and a second call keeps the manager.
    void CreateAudio();
    // The manager's update (each tick until frames drive it), its volumes refreshed first.
    // The mixer's copies of the volume options, refreshed by the tick.
    void RefreshAudioVolumes();
    void UpdateAudio(float dt);
    // The drawn frame's sound step: the manager's update over the frame's duration, then the
    // listener on the ground under the local player's character (y 0) on its level. False
    // without an audio manager.
    bool UpdateAudioForFrame(float dt);
    // Stops the output and frees the manager with what it reads.
    void ReleaseAudio();
    [[nodiscard]] AudioManager* GetAudio() const { return m_subsystems.audio.get(); }
    // The volumes the mixer reads; null without an audio manager.
    [[nodiscard]] const VolumeOptionSource* GetVolumeSource() const;
    // The frame caps follow the settings' "MaxForegroundFps" and "MaxBackgroundFps". Each tick.
    void ApplyGraphicsSettings();
    // Checks the parameters start-up cannot do without and makes the client's identity from
    // them (replacing an earlier one); false, with nothing made, when they are incomplete.
    [[nodiscard]] bool CreateClientIdentity();
    [[nodiscard]] const ClientIdentity* GetClientIdentity() const { return m_subsystems.clientIdentity.get(); }
    // Opens the player settings store ("player", in the folder of the identity's game) and
    // installs it; the store it replaces is then released as SettingsStore::Destroy releases
    // one, so a load that never ends holds the caller no longer than the store's wait limit.
    // Nothing without an identity.
    void OpenPlayerSettings();
    [[nodiscard]] SettingsStore* GetPlayerSettings() const { return m_subsystems.playerSettings.get(); }
    // Builds the world endpoints from the client parameters, the server connections and the
    // login machines over them; false when the login key setting does not form a key. A second
    // call keeps what exists.
    [[nodiscard]] bool CreateConnections();
    // Builds the script machine (the cache with the runner) over the registry, replacing one made
    // before; answers the cache's mode listener, null without a registry.
    AppModeListener* CreateScripts();
    // Wires what the runner's operations read (interfaces, variables, the client's state) once
    // those exist; answers the runner's mode listener, null without a script machine.
    AppModeListener* ConnectScripts();
    // Hands the login machines, the connections and the client id to the scripts' client state:
    // start-up makes them after the runner, so this runs again once they exist.
    void HandLoginToScripts();
    // The tick's server steps outside start-up: the message pump, then the login state machine,
    // then the session login.
    void RunLoginSteps();
    [[nodiscard]] ServerConnectionManager* GetConnections() const { return m_subsystems.connections.get(); }
    // The client reports; null before the construction and after the shutdown.
    [[nodiscard]] AppInputReporter* GetInputReports() const { return m_subsystems.mouseEventReporter.get(); }
    // Builds the chat log and the player's group, lends them to the server message handlers and
    // answers the link that empties the log and the group at the login screen; null (and nothing
    // built) without the handlers' context.
    AppModeListener* CreateChatAndGroup();
    // The chat code read from its archive file, handed to the server message handlers; replaces
    // one made before. Not a mode listener.
    void CreateChatCodec();
    // The chat log, the chat code and the player's group; null until they are built.
    [[nodiscard]] ChatLog* GetChatLog() const { return m_subsystems.chatLog.get(); }
    [[nodiscard]] HuffmanCodec* GetChatCodec() const { return m_subsystems.chatCodec.get(); }
    [[nodiscard]] GroupState* GetGroupState() const { return m_subsystems.groupState.get(); }
    // The joined chat channel and the four chat channel records.
    [[nodiscard]] JoinedChannel* GetJoinedChannel() const { return m_subsystems.joinedChannel.get(); }
    [[nodiscard]] ChatChannelSlots* GetChatChannels() const { return m_subsystems.chatChannels.get(); }
    [[nodiscard]] LoginManager* GetLogin() const { return m_subsystems.login.get(); }
    // The script runner and what it reads; null until the interfaces exist.
    [[nodiscard]] ScriptEngine* GetScripts() const { return m_subsystems.scripts.get(); }
    [[nodiscard]] WorldEndpointList* GetWorldEndpoints() const { return m_subsystems.worldEndpoints.get(); }
    [[nodiscard]] GraphicsSettings* GetGraphicsSettings() const { return m_subsystems.graphicsSettings.get(); }
    // What the options drive; alive as long as the settings.
    [[nodiscard]] AppGraphicsTargets* GetGraphicsTargets() const { return m_subsystems.graphicsTargets.get(); }
    // Whether the client runs against the live environment (client parameter 25); an unset
    // parameter counts as live.
    [[nodiscard]] bool IsLiveEnvironment() const;
    // The graphics setting "ConsoleKeyPress", or none while the graphics settings do not exist.
    [[nodiscard]] std::optional<int32_t> ConsoleKeyPressSetting() const;
    // Queues the console toggle on the main-thread task queue.
    void PostConsoleToggle();
    // Toggles the console now. Main thread.
    void ToggleConsole()
    {
        if (m_consoleToggle)
            m_consoleToggle();
    }
    // Creates the developer tools once during start-up: the overlays, the client console (its
    // prompt the system's name, its mode listener appended last, its console key installed,
    // the server's console lines handed to it) with start-up progress 21 and 24. False when an
    // exit was asked for meanwhile (start-up then stops).
    [[nodiscard]] bool ConstructConsole();
    // The client console; null until ConstructConsole made it.
    [[nodiscard]] ClientConsole* GetConsole() const { return m_subsystems.console.get(); }
    // The developer overlays; null until ConstructConsole made them.
    [[nodiscard]] OverlayManager* GetOverlays() const { return m_subsystems.overlays.get(); }
    // The frame's developer tools, drawn over the interfaces: the overlay column and the open
    // console. False while there is no renderer or font cache to draw with.
    bool DrawDeveloperTools();
    // Every overlay's 20 ms tick.
    void TickOverlays();
    // The console registers how it toggles; until then the toggle does nothing.
    void SetConsoleToggle(std::function<void()> toggle) { m_consoleToggle = std::move(toggle); }
    // Whether any touch has reached the application in this process.
    [[nodiscard]] static bool TouchInputSeen();

    // The one message box shown over everything.
    [[nodiscard]] StatusBox& GetStatusBox() { return m_statusBox; }
    [[nodiscard]] AppFrameSteps& FrameStepsOfApp() { return m_frameSteps; }
    // The client language id the status box's texts are chosen by (0 before the parameters).
    [[nodiscard]] int32_t StatusLanguageId() const;
    // The hardware probe over the renderer and the settings, handed to the frame steps; a
    // second call keeps the one that exists. ReleaseHardwareProbe takes it back.
    void CreateHardwareProbe();
    void ReleaseHardwareProbe();
    // The inventory-icon warm-up over the sprite atlas, handed to the frame steps; released
    // before the atlas it holds icons in.
    void CreateIconPreload();
    void ReleaseIconPreload();
    [[nodiscard]] AppHardwareProbe* GetHardwareProbe() const { return m_subsystems.hardwareProbe.get(); }
    // Called by the frame step that ended the probe's run: says so on the output (with the
    // frame caps and swap interval it gave back) and, for a test run, closes the client.
    void OnAutoConfigurationFinished();

    // The process-wide application, set by the entry once the application and the thread pool
    // exist.
    [[nodiscard]] static KilnApp* Instance();
    static void SetInstance(KilnApp* app);

protected:
    void RunMainThreadTasks() override;
    void StoreRenderSize(int32_t width, int32_t height) override;

private:
    [[nodiscard]] bool FailStart();
    // The overlay manager with its five overlays, replacing an earlier one.
    void ConstructOverlays();
    // Hands the manager to the "Diagnostics" option and applies the option's value.
    void ApplyDiagnostics();
    // Whether the archive cache is moving its files to a new folder; an exit waits for that.
    [[nodiscard]] bool ArchiveCacheMoving() const;
    // The window icon and the main render context's swap interval.
    void SetUpWindowForDisplay();
    [[nodiscard]] bool ConnectLauncher();
    // Whether a configuration page could complete incomplete launch arguments later.
    [[nodiscard]] bool CanFetchClientConfig() const;
    void ReportFatal(const char* message, bool crash);
    // Makes the error reporter (replacing an earlier one) and posts the reports that crashed
    // runs left behind.
    void CreateErrorReporter();
    void ReleaseErrorReporter();
    // Copies what a crash report needs into the fixed storage the crash hook reads. Each tick.
    void RefreshCrashSnapshot();
    // The crash hook, inside the fatal-signal handler: writes the pending report and sends the
    // launcher the prebuilt message 24, with no allocation and no lock.
    static void OnFatalSignal(CrashReport& report);
    // Builds every subsystem once and marks start-up complete; false stops the application.
    [[nodiscard]] bool CreateSubsystems();
    void RecordAcceptedDownloads();
    // Registers the archives and builds the archive store with its worker; false when there is
    // no per-user folder for the disk cache.
    [[nodiscard]] bool CreateArchiveStore();
    // The archive worker's configuration from the parameters: the server addresses, the game and
    // the handshake in the current language.
    [[nodiscard]] std::shared_ptr<PacketBuffer> BuildArchiveConfigureMessage() const;
    // Builds the asset request queue with its workers (replacing a queue made before); false
    // when its workers cannot be started.
    [[nodiscard]] bool CreateAssetQueue();
    // Builds the renderer (replacing one built before), sizes and builds its frame targets and
    // opens its program store, then reports progress 15; then turns vsync on, makes the
    // resource cache and a fresh FreeType library, installs the resolver of sprite tags and
    // hands the canvas to the interfaces. False when its device objects failed, no main context
    // exists, an exit was asked for meanwhile or FreeType cannot be initialised.
    [[nodiscard]] bool CreateRenderer();
    // Hands the renderer the texture manager its upkeep refreshes (made the first time, over the
    // texture archives) and the interface atlas whose unused placements it expires.
    void AttachRendererTextures();
    // Sprite tags in texts find their frames through the sprite cache while it exists.
    void InstallMarkupImageResolver();
    // The interface manager draws on the renderer's canvas and into the main context through
    // the renderer's display scale and render targets; called whenever either is built.
    void HandCanvasToInterfaces();
    // The asset step of the tick; skipped while the main render context exists but is not live.
    void UpdateAssetQueue();
    // The camera's pending world-area load (KilnAppWorldArea.cpp): resolves the tile's area into
    // its coordinate map, makes the scene for it and updates its squares around the tile,
    // storing the answer in the request until it reaches 100.
    void RunPendingAreaLoad();
    // The test-only capture of the N-th world frame whose main scene view was drawn.
    void CaptureWorldFrame();
    // Whether the background prefetch may run: no area load waiting, or one past 90 percent.
    [[nodiscard]] bool AreaLoadAllowsPrefetch() const;
    // The archive steps of the tick: worker messages, the store's pump, background prefetch and
    // the archive connection's failures. False when the tick ends with the loading screen.
    [[nodiscard]] bool RunArchiveSteps();
    [[nodiscard]] bool HandleArchiveFailures();
    // Builds the definition registry over the archive store (replacing one built before); false
    // without a store.
    [[nodiscard]] bool CreateDefinitions();
    // The definitions step of the tick: one build step of the registry, then the loading
    // progress it gives to the launcher and the loading screen.
    void RunDefinitionSteps();
    // The first two start-up modes: mode 0 waits for the definitions and the world map's areas,
    // then mode 1 waits for the loading screen to close, then the login screen (mode 10) comes.
    void RunStartModes();
    // The tick's language step: a language change asked for on the login screen (mode 10)
    // starts the client over in the new language from mode 0, with the loading screen showing
    // the new language's picture and nothing drawn but it; asked for in any other mode it is
    // dropped. On the live environment the configuration page is fetched again first, and a
    // failed fetch leaves the request for the next tick.
    void RunLanguageReload();
    // The language option tells the client-variable store of a change to another language.
    void InstallLanguageChangeCallback();
    // True once the world map's areas are loaded, or known to be unavailable (reported once).
    [[nodiscard]] bool WorldMapAreasLoaded();
    // The local player's stat table: one fresh entry per stat type of the ready definitions.
    void BuildStatTable();
    void CloseLauncher();


    TaskQueue<KilnApp> m_mainTasks;
    int32_t m_inputHoldCount = 0;

    std::function<void()> m_consoleToggle;
    uint64_t m_startTimeMs = 0;
    ClientParams m_params;
    WindowSettings m_windowSettings;
    WindowSettings m_launcherWindowSettings;
    bool m_launcherGraphicsFlag = false;
    // The world map's areas while they load; handed to the subsystems once loaded.
    std::unique_ptr<WorldMapAreaList> m_worldMapLoader;
    MenuNode m_launcherMenu;
    bool m_windowLoggedOut = true;

    // The connection is replaced and released on the main thread; crash reports on other
    // threads read it under the mutex.
    mutable std::mutex m_launcherMutex;
    std::unique_ptr<LauncherConnection> m_launcher;

    // Listeners, oldest first. During a round of notifications a removed listener becomes null
    // and the holes are closed when the round ends; changes asked for during a round wait in
    // the queue.
    std::vector<AppModeListener*> m_modeListeners;
    std::vector<AppMode> m_queuedModes;
    bool m_notifyingListeners = false;
    bool m_listenerRemoved = false;
    AppMode m_mode = AppMode::Start;
    bool m_started = false;
    bool m_exitPending = false;
    bool m_exitRequested = false;
    TestSettings m_testSettings;
    // Frames drawn since the mode last changed, which the server's probe asks for.
    uint32_t m_framesSinceModeChange = 0;
    // Frames drawn with a root interface, counted for the test capture.
    int64_t m_rootFramesDrawn = 0;
    BackBufferCaptureRequest m_capture;
    bool m_worldCaptured = false;
    // Set by the render thread once the world capture's pictures are written.
    std::shared_ptr<std::atomic<bool>> m_worldCaptureWritten = std::make_shared<std::atomic<bool>>(false);
    // The frame steps of the world's frames since its first main view, for the captures' waits.
    double m_worldSettledSeconds = 0.0;
    bool m_firstFrameSaid = false;
    // The "InterfaceScale" percentage last handed to the render resolution (0: none yet).
    int32_t m_interfaceScalePercent = 0;
    std::vector<CreationRecord> m_creationLog;
    bool m_creationFailed = false;
    bool m_closeRequestedByTest = false;
    StartOptions m_startedOptions;
    ManualEvent m_fatalReportEvent;

    const SystemInfo* m_systemInfo = nullptr;
    // What the crash hook reads: the reporter, and the launcher's outgoing descriptor with the
    // frame of message 24, refreshed on the main thread each tick.
    std::atomic<ErrorReporter*> m_crashReporter{nullptr};
    std::atomic<int> m_crashLauncherFd{-1};
    uint8_t m_crashLauncherFrame[16] = {};
    std::atomic<uint32_t> m_crashLauncherFrameLength{0};

    // Start-up stages. The configuration-ready and start-up-complete flags are guarded by the
    // start-up mutex, which the tick also takes to read the latter.
    mutable std::mutex m_startupMutex;
    bool m_configReady = false;
    bool m_startupComplete = false;
    // The login with the launcher's tokens is tried once.
    bool m_launcherTokenLoginStarted = false;
    int32_t m_startupStage = 0;
    bool m_outOfDate = false;
    bool m_firstFetchDone = false;
    // The failed fetch of the configuration page is said once, not at every retry.
    bool m_fetchFailureSaid = false;
    uint64_t m_lastFetchAttemptMs = 0;
    String m_serverBranch;
    String m_stream;
    // The registry state last said on the output.
    int32_t m_definitionsStateSaid = -1;
    // The launcher has been asked to close the client: loading progress is no longer its news.
    bool m_closeRequested = false;

    StatusBox m_statusBox;
    // Added before the subsystem objects' listeners, so the box hears a change after the
    // interface manager; removed at shutdown.
    StatusBoxModeLink m_statusBoxModeLink {m_statusBox, [this] { return StatusLanguageId(); }};
    AppFrameSteps m_frameSteps {*this};

    // Declared last, so that whatever the shutdown left goes first, while the rest of the
    // application it was handed still exists.
    Subsystems m_subsystems {*this};
    // The zone tables the area load resolves tiles with, made on first use; and its tick count.
    std::unique_ptr<SquareZoneTableCache> m_areaZoneTables;
    int32_t m_areaLoadTick { 0 };
    // The highest progress the current area load has shown: squares' scenery zones join the
    // load's weights only once their squares are near-built, so the scenes' answer can fall.
    int32_t m_areaProgressShown { 0 };

    // Test-only status log and the unattended lobby play (see TestSettings). The destructor's
    // body writes the exit line, after the shutdown.
    void OpenStatusLog();
    void ObserveStatus();
    void StepTestPlay();
    std::unique_ptr<StatusLog> m_statusLog;
    float m_highestLoadProgress = 0.0f;
    bool m_testPlayPressed = false;
    bool m_testPlayButtonMissingSaid = false;
    int32_t m_loadingErrorSaid = 0;
};

} // namespace hvn
