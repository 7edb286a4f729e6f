#include "app/KilnApp.h"

#include "scene/SquareZoneTable.h"
#include "app/ResourceLruCache.h"
#include "renderer/Renderer.h"
#include "renderer/RendererProcessObjects.h"
#include "console/ClientConsole.h"
#include "app/StartupHolders.h"
#include "net/HttpRequest.h"

#include "app/AppInterfaces.h"
#include "app/AppInputReporter.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "app/AppErrorReportInfo.h"
#include "archive/SqlCacheManager.h"
#include "console/ErrorReportBuilder.h"
#include "console/ErrorReportTransport.h"
#include "console/ErrorReporter.h"
#include "core/FrameClock.h"
#include "core/FatalSignal.h"
#include "core/BuildNumber.h"
#include "core/Clock.h"
#include "login/LauncherConnection.h"
#include "login/LoginManager.h"
#include "login/SessionLogin.h"
#include "script/ScriptEngine.h"
#include "script/ScriptRunner.h"
#include "storage/FileSystemSqlStore.h"
#include "vars/WorldMapAreaList.h"
#include "storage/UserPaths.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <unistd.h>

namespace hvn {

namespace {

std::atomic<KilnApp*> g_app {nullptr};
std::atomic<FatalErrorSink*> g_fatalErrorSink {nullptr};
// The application whose crash hook is installed.
std::atomic<KilnApp*> g_crashHookApp {nullptr};

// The random device that seeds the client's secure random numbers; opened once and kept for
// the life of the process.
int g_randomDevice = -1;

} // namespace

FatalErrorSink* FatalErrorSink::Current()
{
    return g_fatalErrorSink.load(std::memory_order_acquire);
}

void FatalErrorSink::Register(FatalErrorSink* sink)
{
    g_fatalErrorSink.store(sink, std::memory_order_release);
}

KilnApp* KilnApp::Instance()
{
    return g_app.load(std::memory_order_acquire);
}

void KilnApp::SetInstance(KilnApp* app)
{
    g_app.store(app, std::memory_order_release);
}

KilnApp::KilnApp()
{
    m_startTimeMs = MonotonicMilliseconds();
    FatalErrorSink::Register(this);
    g_crashHookApp.store(this, std::memory_order_release);
    SetCrashHook(&KilnApp::OnFatalSignal);
}

KilnApp::~KilnApp()
{
    if (m_statusLog)
        m_statusLog->Exit(m_exitCode);
    if (FatalErrorSink::Current() == static_cast<FatalErrorSink*>(this))
        FatalErrorSink::Register(nullptr);
    KilnApp* self = this;
    if (g_crashHookApp.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel))
        SetCrashHook(nullptr);
    ReleaseErrorReporter();
    CloseLauncher();
    // Nothing tells listeners of mode changes any more; the members still held go below.
    m_modeListeners.clear();
    // The HTTP library's global state, taken by the error reports' transport, is given back once
    // the reporter has gone.
    DropHttpGlobals();
    if (g_randomDevice >= 0) {
        ::close(g_randomDevice);
        g_randomDevice = -1;
    }
}

void KilnApp::SetRunning(bool running)
{
    if (running) {
        m_started = true;
        m_running = true;
        return;
    }
    // While the archive cache moves its files to a new folder the exit waits for the move: the
    // request is kept and the tick repeats it until the move has finished.
    if (ArchiveCacheMoving()) {
        m_exitRequested = true;
        return;
    }
    if (m_started) {
        m_running = false;
    } else {
        m_exitPending = true;
        m_exitRequested = true;
    }
}

bool KilnApp::Start(const StartOptions& options)
{
    m_startedOptions = options;
    if (m_exitPending)
        return false;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (g_randomDevice < 0)
        g_randomDevice = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (!InitInput())
        return false;
    // A launcher gives the window its icon and decides the swap interval itself.
    if (m_params.launcherId == 0 || !Launcher())
        SetUpWindowForDisplay();
    // The loading screen exists from here on; its first stage is the configuration.
    CreateStartupScreenPresenter();
    m_startupStage = 2;
    return true;
}

void KilnApp::CreateStartupScreenPresenter()
{
    // The old presenter goes first, so that only one ever holds the swap interval at 0.
    m_subsystems.loadingScreen.reset();
    m_subsystems.loadingScreen = std::make_unique<LoadingScreen>([this] {
        const LocaleRecord* language = m_params.Language();
        return language ? int32_t(language->id) : 0;
    });
    m_subsystems.loadingScreen->SetMode(2, 2);
}

void KilnApp::OnFrame()
{
    // The frame clock paces what waits on the archives from frame to frame (the animation
    // caches' retries among them): it moves with every frame, not only while the loading screen
    // draws.
    FrameClock::Global().Tick();
    int64_t closeAfterMs = m_testSettings.closeAfterMs;
    if (closeAfterMs > 0 && !m_closeRequestedByTest
        && MonotonicMilliseconds() - m_startTimeMs >= static_cast<uint64_t>(closeAfterMs)) {
        m_closeRequestedByTest = true;
        RequestClose();
    }
}

bool KilnApp::ArchiveCacheMoving() const
{
    ArchiveStore* store = m_subsystems.archiveStore.get();
    const SqlCacheManager* cache = store ? store->CacheManager() : nullptr;
    return cache && cache->MoveInProgress();
}

void KilnApp::Tick()
{
    RefreshCrashSnapshot();
    ObserveStatus();
    // An exit that had to wait for the archive cache is asked for again until it goes through.
    if (m_exitRequested && m_started && IsRunning())
        SetRunning(false);
    // Until start-up has completed only the start-up stages run.
    if (!IsStartupComplete()) {
        RunStartupStages();
        return;
    }
    // The stores' results (the settings' loads among them) arrive here, on the main thread.
    FileSystemSqlStore::PumpAll();
    ApplyGraphicsSettings();
    if (!RunArchiveSteps())
        return;
    // The renderer's upkeep runs once per frame, with its last tick, after the archives moved:
    // its static tables load from them.
    if (LastTickOfFrame() && m_subsystems.renderer)
        m_subsystems.renderer->Update();
    RunDefinitionSteps();
    RunLanguageReload();
    RunStartModes();
    RunLoginSteps();
    UpdateAssetQueue();
    // The console runs its next waiting line (typed, pasted or from a script) with the
    // interface tick.
    if (ClientConsole* console = GetConsole())
        console->Tick();
    TickOverlays();
    // A new option list for the interfaces to fill; the menu's update runs inside the
    // interface step, which consumes the tick's press after it.
    ResetMiniMenu(LastTickOfFrame());
    TickSessionCountdown();
    // The world's tick comes right before the interface tick.
    TickWorld();
    // The interface tick, after the server messages and the login, before sound.
    if (AppInterfaces* interfaces = GetInterfaces())
        interfaces->Tick();
    else
        UpdateMiniMenu();
    UpdateDestinationMarkers();
    // The audio manager's update runs with each drawn frame (the frame's sound step); the tick
    // keeps the mixer's volumes up to date.
    RefreshAudioVolumes();
    // Shared objects idle for 500 ticks that nobody else holds leave the two caches.
    if (m_subsystems.sharedLruCachePair)
        m_subsystems.sharedLruCachePair->ExpireIdle();
    if (m_subsystems.resourceLruCache)
        m_subsystems.resourceLruCache->Age();
    // Suspended script runs resume, then the queued hooks and triggers run.
    if (ScriptEngine* scripts = GetScripts())
        scripts->Runner().Tick();
    // The client reports go late, after the messages, the login machines and the scripts.
    if (AppInputReporter* reports = m_subsystems.mouseEventReporter.get())
        reports->Tick();
    RunPendingAreaLoad();
}

void KilnApp::Render(float dt)
{
    // FIXME: the probe flag follows the auto-configuration runner once it exists.
    SetProbeFlag(false);
    // Frames drawn before the window exists (a pbuffer context) have nothing to show the box on,
    // unless no window can ever exist: a headless run draws into the main context's own surface.
    if (!HasWindow() && !DrawsHeadless())
        return;
    RendererProcessObjects::AdvanceRenderClock(dt);
    RenderFrame(m_frameSteps, m_statusBox, dt);
    if (m_statusLog && m_mode == AppMode::Game)
        m_statusLog->FirstWorldFrame();
    ++m_framesSinceModeChange;
}

bool KilnApp::RequestClose()
{
    LauncherConnection* launcher = Launcher();
    if (!launcher || !launcher->Incoming().IsOpen() || !launcher->Outgoing().IsOpen()) {
        SetRunning(false);
        return false;
    }
    if (launcher->IsCloseConfirmed()) {
        SetRunning(false);
        return true;
    }
    // The launcher decides; it answers with its close message when the client may go.
    m_closeRequested = true;
    launcher->SendCloseRequest();
    return true;
}

void KilnApp::ResetFrameStats()
{
    m_frameStats.runningFps = 0;
    m_frameStats.lowestFps = static_cast<uint32_t>(INT32_MAX);
    m_frameStats.highestFps = 0;
    m_frameStats.runningAverage = 0.0f;
    m_frameStats.framesCounted = 0;
}

PacketBuffer KilnApp::BuildArchiveHandshake() const
{
    constexpr uint8_t kOpcode = 15;
    const String& text = m_params.GetText(29);
    const LocaleRecord* language = m_params.Language();
    PacketBuffer message(text.Length() + 12);
    message.WriteU8(kOpcode);
    message.WriteU8(static_cast<uint32_t>(text.Length() + 10));
    message.WriteU32(uint32_t(kClientBuildNumber));
    message.WriteU32(uint32_t(kClientSubBuildNumber));
    message.WriteBytes(text.CStr(), text.Length());
    message.WriteU8(0);
    message.WriteU8(static_cast<uint32_t>(language ? language->id : 0) & 0xFF);
    return message;
}

void KilnApp::ReportCrash(const char* message, const char* callStack)
{
    // The stack arrives as text, so it travels inside the message.
    if (callStack != nullptr && callStack[0] != '\0') {
        std::string text = std::string(message ? message : "") + "\n" + callStack;
        ReportFatal(text.c_str(), true);
        return;
    }
    ReportFatal(message, true);
}

void KilnApp::ReportError(const char* message)
{
    ReportFatal(message, false);
}

void KilnApp::ReportFatal(const char* message, bool crash)
{
    // FIXME: resetting the main render context's state comes with the render device.
    if (ErrorReporter* reporter = m_crashReporter.load(std::memory_order_acquire))
        reporter->Report(message ? message : "", nullptr, kReportCrashFlags);
    {
        std::lock_guard lock(m_launcherMutex);
        if (m_launcher && m_launcher->Outgoing().IsOpen())
            m_launcher->SendErrorReported(crash);
    }
    m_fatalReportEvent.Set();
}

void KilnApp::CreateErrorReporter()
{
    ReleaseErrorReporter();
    Subsystems& s = m_subsystems;
    s.errorReportInfo = std::make_unique<AppErrorReportInfo>(*this, m_systemInfo);
    s.errorReportTransport = std::make_unique<HttpErrorReportTransport>();
    s.errorReporter = std::make_unique<ErrorReporter>(*s.errorReportInfo, *s.errorReportTransport,
                                                      UserPaths::GetUserFolder());
    m_crashReporter.store(s.errorReporter.get(), std::memory_order_release);
    (void)s.errorReporter->PostPendingReports();
}

void KilnApp::ReleaseErrorReporter()
{
    // The crash hook stops seeing the reporter before it goes.
    m_crashReporter.store(nullptr, std::memory_order_release);
    Release(m_subsystems.errorReporter);
    Release(m_subsystems.errorReportTransport);
    Release(m_subsystems.errorReportInfo);
}

void KilnApp::RefreshCrashSnapshot()
{
    if (ErrorReporter* reporter = m_subsystems.errorReporter.get())
        reporter->RefreshSnapshot();
    int fd = -1;
    {
        std::lock_guard lock(m_launcherMutex);
        if (m_launcher && m_launcher->Outgoing().IsOpen()) {
            std::vector<uint8_t> frame = m_launcher->ErrorReportedFrame(true);
            if (frame.size() <= sizeof m_crashLauncherFrame) {
                // The length goes to 0 while the bytes change, so the hook never sends a mix.
                m_crashLauncherFrameLength.store(0, std::memory_order_release);
                std::memcpy(m_crashLauncherFrame, frame.data(), frame.size());
                m_crashLauncherFrameLength.store(static_cast<uint32_t>(frame.size()), std::memory_order_release);
                fd = m_launcher->Outgoing().Descriptor();
            }
        }
    }
    m_crashLauncherFd.store(fd, std::memory_order_release);
}

void KilnApp::OnFatalSignal(CrashReport& report)
{
    KilnApp* app = g_crashHookApp.load(std::memory_order_acquire);
    if (app == nullptr)
        return;
    if (ErrorReporter* reporter = app->m_crashReporter.load(std::memory_order_acquire))
        (void)reporter->WritePendingReport(report.Message(), &report.Trace(), kReportCrashFlags);
    int fd = app->m_crashLauncherFd.load(std::memory_order_acquire);
    uint32_t length = app->m_crashLauncherFrameLength.load(std::memory_order_acquire);
    // One write of a frame below the pipe's atomic size, so it cannot interleave with another
    // thread's frame. The process is ending, so the descriptor may turn non-blocking: a full
    // pipe then fails the write at once rather than holding the crash open.
    if (fd >= 0 && length > 0) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        (void)!::write(fd, app->m_crashLauncherFrame, length);
    }
}

void KilnApp::SetMode(AppMode mode)
{
    // A listener that changes the mode from inside its reaction would otherwise make the
    // listeners after it hear old -> X while the ones before it heard old -> new, and the outer
    // call would then store new over X. Such a change waits until the current one has reached
    // every listener; each listener then hears one sequence of changes, and the stored mode is
    // the last one told.
    if (m_notifyingListeners) {
        m_queuedModes.push_back(mode);
        return;
    }
    m_notifyingListeners = true;
    AppMode next = mode;
    size_t queued = 0;
    for (;;) {
        if (next != m_mode) {
            m_framesSinceModeChange = 0;
            // Newest first. Listeners added during the round are not told of it; a removed one
            // leaves a hole that the round skips and that is closed afterwards.
            for (size_t i = m_modeListeners.size(); i-- > 0;) {
                if (AppModeListener* listener = m_modeListeners[i])
                    listener->OnModeChanged(m_mode, next);
            }
            m_mode = next;
        }
        if (queued == m_queuedModes.size())
            break;
        next = m_queuedModes[queued++];
    }
    m_queuedModes.clear();
    m_notifyingListeners = false;
    if (m_listenerRemoved) {
        m_listenerRemoved = false;
        std::erase(m_modeListeners, nullptr);
    }
}

void KilnApp::AddModeListener(AppModeListener* listener)
{
    m_modeListeners.push_back(listener);
}

void KilnApp::RemoveModeListener(AppModeListener* listener)
{
    if (!m_notifyingListeners) {
        std::erase(m_modeListeners, listener);
        return;
    }
    for (AppModeListener*& entry : m_modeListeners) {
        if (entry == listener) {
            entry = nullptr;
            m_listenerRemoved = true;
        }
    }
}

void KilnApp::PostToMainThread(MainThreadTask task)
{
    m_mainTasks.RunOnMainThread(*this, [task = std::move(task)](KilnApp& app) { task(app); });
}

void KilnApp::RunMainThreadTasks()
{
    m_mainTasks.RunAll(*this);
}

void KilnApp::ApplyLauncherWindowOptions(const LauncherWindowOptions& options)
{
    WindowSettings& settings = m_launcherWindowSettings;
    if (options.hasTitle) {
        settings.title = options.title;
        settings.titleGiven = true;
    }
    if (options.hasPlacement) {
        for (size_t i = 0; i < options.placement.size(); ++i)
            settings.placement[i] = options.placement[i];
        settings.width = options.width;
        settings.height = options.height;
    }
    if (options.hasBlob)
        settings.placementBlob = options.blob;
    if (options.graphicsFlag)
        m_launcherGraphicsFlag = true;
}

void KilnApp::ApplyLauncherFolders(const String& cacheFolder, const String& userFolder)
{
    // The per-user paths are the one record of both folders: they make the new folders and tell
    // their listeners (the archive cache, the file stores), which move their files. An empty
    // text keeps that folder.
    std::string cache = cacheFolder.IsEmpty() ? UserPaths::GetCacheFolder() : std::string(cacheFolder.CStr());
    std::string user = userFolder.IsEmpty() ? UserPaths::GetUserFolder() : std::string(userFolder.CStr());
    UserPaths::SetFolders(cache, user);
}

StorageTotals KilnApp::LauncherStorageUsage()
{
    // The stores' totals are as of the last pump (every tick); the archive cache's sum is its
    // thread's last one. The cache-folder stores and the archive cache share the first figure.
    StorageTotals totals;
    totals.first = FileSystemSqlStore::CacheFolderStoreBytes();
    totals.second = FileSystemSqlStore::UserFolderStoreBytes();
    ArchiveStore* store = m_subsystems.archiveStore.get();
    if (const SqlCacheManager* cache = store ? store->CacheManager() : nullptr)
        totals.first += cache->TotalSize();
    return totals;
}

LauncherConnection* KilnApp::Launcher()
{
    return m_launcher.get();
}

void KilnApp::CloseLauncher()
{
    std::unique_ptr<LauncherConnection> launcher;
    {
        std::lock_guard lock(m_launcherMutex);
        if (!m_launcher)
            return;
        // Goodbye, then both pipes closed; the connection stays reachable until it is gone.
        m_launcher->SendGoodbye();
        launcher = std::move(m_launcher);
    }
    launcher.reset();
}

} // namespace hvn
