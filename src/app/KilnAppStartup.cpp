// Start-up stages of the application: the client configuration (from the command line or the
// configuration page), the acceptance of downloads, then the subsystems.
#include "app/KilnApp.h"

#include "app/ClientConfig.h"
#include "app/StartupEffects.h"
#include "core/BuildNumber.h"
#include "core/Clock.h"
#include "core/ReportHook.h"
#include "gl/RenderDevice.h"
#include "login/ClientConfigSource.h"
#include "net/HttpRequest.h"
#include "renderer/Renderer.h"
#include "shaders/ShaderEffectRegistry.h"
#include "scene/SceneManager.h"
#include "login/LaunchArguments.h"
#include "login/LauncherConnection.h"
#include "login/WebLinks.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace hvn {

namespace {

// No configuration attempt follows another sooner than this.
constexpr uint64_t kFetchRetryMs = 1000;
constexpr int32_t kFetchTimeoutSeconds = 5;

} // namespace

bool KilnApp::IsStartupComplete() const
{
    std::lock_guard lock(m_startupMutex);
    return m_startupComplete;
}

void KilnApp::RunStartupStages()
{
    if (m_subsystems.loadingScreen) {
        int32_t stage = m_subsystems.loadingScreen->HasScreen() ? m_subsystems.loadingScreen->ModeParameter() : m_startupStage;
        m_startupStage = stage;

        if (stage == 2) {
            uint64_t now = MonotonicMilliseconds();
            bool attempt = !m_outOfDate && (!m_firstFetchDone || now - m_lastFetchAttemptMs > kFetchRetryMs);
            if (attempt) {
                bool ready = ParseLaunchArguments(m_params, m_startOptions.arguments);
                if (!ready) {
                    m_firstFetchDone = true;
                    m_lastFetchAttemptMs = now;
                    String address = ClientConfigAddress(m_startOptions.arguments, m_params);
                    if (address.IsEmpty()) {
                        Report(nullptr, __FILE__, __LINE__,
                               "kiln: the launch arguments name no configuration page "
                               "(expected \"vl-launch://host/path\" or parameters 27 and 35)");
                        m_exitCode = kExitStartFailed;
                        SetRunning(false);
                        return;
                    }
                    if (!m_fetchFailureSaid)
                        m_subsystems.loadingScreen->SetMessage(
                            String::CreateFormatted("Fetching the configuration page %s", address.CStr()));
                    ready = FetchClientConfig(address);
                    // The next attempt waits a full second after this one has ended, so a slow
                    // failure is not followed by another request straight away.
                    m_lastFetchAttemptMs = MonotonicMilliseconds();
                }
                if (ready) {
                    m_subsystems.loadingScreen->SetMessage(String("Starting"));
                    std::fprintf(stderr, "kiln: start-up: configuration ready\n");
                    std::lock_guard lock(m_startupMutex);
                    m_configReady = true;
                }
            }
            bool configReady;
            {
                std::lock_guard lock(m_startupMutex);
                configReady = m_configReady;
            }
            if (configReady)
                stage = 3;
        }
        if (stage == 3) {
            RecordAcceptedDownloads();
            stage = 4;
        }
        m_startupStage = stage;

        if (stage == 1)
            m_subsystems.loadingScreen->ShowInitial();
        else if (stage >= 2 && stage <= 4)
            m_subsystems.loadingScreen->SetMode(stage, stage);
        m_subsystems.loadingScreen->DrawFrame();
        if (m_testSettings.reportFirstFrame > 0 && !m_firstFrameSaid && m_subsystems.loadingScreen->DrawCount() > 0) {
            m_firstFrameSaid = true;
            std::fprintf(stderr, "kiln: first frame presented\n");
        }
        if (stage != 4)
            return;
    }

    if (!CreateSubsystems()) {
        // A subsystem that cannot be built fails the start; an exit asked for meanwhile keeps
        // the exit code of its own close path.
        if (!m_exitRequested)
            m_exitCode = kExitStartFailed;
        SetRunning(false);
    }
}

bool KilnApp::FetchClientConfig(const String& address)
{
    HttpRequest request;
    request.Init(0);
    request.timeout = m_testSettings.fetchTimeoutSeconds > 0 ? int32_t(m_testSettings.fetchTimeoutSeconds)
                                                             : kFetchTimeoutSeconds;
    request.url = address;
    request.state.store(int32_t(HttpState::Running), std::memory_order_relaxed);
    HttpRunner::Perform(request);
    if (request.State() != HttpState::Succeeded) {
        if (m_subsystems.loadingScreen)
            m_subsystems.loadingScreen->errorCode = LoadingScreen::kConnectionFailed;
        String failure = String::CreateFormatted("the configuration page %s: %s; retrying every second",
                                                 address.CStr(), HttpRunner::DescribeFailure(request).CStr());
        if (m_subsystems.loadingScreen)
            m_subsystems.loadingScreen->SetMessage(String::CreateFormatted("Cannot fetch %s", failure.CStr()));
        if (!m_fetchFailureSaid) {
            m_fetchFailureSaid = true;
            std::fprintf(stderr, "kiln: cannot fetch %s\n", failure.CStr());
        }
        return false;
    }

    ClientConfig config;
    config.Parse(request.body.Data(), request.body.Size());

    // The page's parameters go through the same parser as the command line, as argument pairs.
    std::vector<String> arguments;
    arguments.emplace_back("dummy_exe");
    for (const auto& entry : config.Parameters()) {
        arguments.push_back(entry.key);
        arguments.push_back(entry.value);
    }

    int32_t version = config.GetServerVersion();
    if (version != 0 && version > kClientBuildNumber) {
        if (m_subsystems.loadingScreen)
            m_subsystems.loadingScreen->errorCode = LoadingScreen::kOutOfDate;
        m_outOfDate = true;
        String text = String::CreateFormatted("The configuration page asks for build %d or later; this client is build %d",
                                              int(version), int(kClientBuildNumber));
        if (m_subsystems.loadingScreen)
            m_subsystems.loadingScreen->SetMessage(text);
        std::fprintf(stderr, "kiln: %s\n", text.CStr());
        return false;
    }

    (void)ParseLaunchArguments(m_params, arguments);
    m_serverBranch = config.GetValue(String("server_branch"));
    m_stream = config.GetValue(String("stream"));
    return true;
}

void KilnApp::RecordAcceptedDownloads()
{
    // A temporary store in the folder of the default game, closed again right after the write.
    SettingsStore init;
    init.Open(GameById(0).displayName, 1, "init");
    init.SetInt("acceptedDownloads", 1);
    init.Close();
}

void KilnApp::ReportStartupProgress(int32_t percent)
{
    // Once the launcher has been asked to close the client, loading progress is no longer news
    // to it.
    // A test run can ask for the exit as start-up reaches a milestone, as if it had been asked
    // for before the start: the next quit check then stops start-up.
    if (m_testSettings.quitAtProgress > 0 && m_testSettings.quitAtProgress == percent && m_startupStage >= 4) {
        m_exitPending = true;
        m_exitRequested = true;
    }
    ShowLoadProgress(float(percent));
}

bool KilnApp::CreateSubsystems()
{
    // Each milestone is reported, then the exit-pending flag is read: an exit asked for while
    // start-up runs stops it there, and the teardown releases what was built so far.
    auto milestone = [this](int32_t percent) {
        ReportStartupProgress(percent);
        return !m_exitPending;
    };
    // The input step reports 6 itself.
    if (!InitInput())
        return false;
    if (!CreateClientIdentity())
        return false;
    if (!milestone(7))
        return false;
    if (!milestone(10))
        return false;
    if (!CreateArchiveStore())
        return false;
    if (!milestone(11))
        return false;
    if (!CreateDefinitions())
        return false;
    if (!CreateAssetQueue())
        return false;
    if (!milestone(12))
        return false;
    // The render contexts were started with the window; the renderer follows them.
    if (!CreateRenderer())
        return false;
    if (!milestone(16))
        return false;
    if (Renderer* renderer = m_subsystems.renderer.get()) {
        const RenderDevice* device = RenderDevice::Get();
        ApplyStartupShaderEffects(renderer->Effects(), device != nullptr ? device->Caps().vendor : GpuVendor::Unknown);
    }
    CreateSceneManager();
    CreateSystemRecord();
    if (!milestone(17) || m_creationFailed)
        return false;
    CreateGraphicsSettings();
    if (m_subsystems.sceneManager)
        m_subsystems.sceneManager->SetGraphicsSettings(m_subsystems.graphicsSettings.get());
    CreateFontCache();
    CreateIconPreload();
    if (!milestone(18))
        return false;
    if (!CreateSubsystemObjects())
        return false;
    if (!ConstructConsole())
        return false;
    CreateAudio();
    OpenPlayerSettings();
    if (!milestone(25))
        return false;
    std::fprintf(stderr, "kiln: start-up: subsystems ready, running\n");
    std::lock_guard lock(m_startupMutex);
    m_startupComplete = true;
    return true;
}

void KilnApp::ShowErrorPage(const String& page)
{
    if (m_exitRequested || !IsRunning())
        return;
    (void)OpenUrlInBrowser(ErrorPageUrl(m_params, page.CStr()));
    SetRunning(false);
}

} // namespace hvn
