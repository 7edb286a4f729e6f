// Start-up of the application: launch arguments, the launcher link and the window settings,
// up to the renderer start.
#include "app/KilnApp.h"

#include "core/BucketAllocator.h"
#include "core/Clock.h"
#include "core/ReportHook.h"
#include "login/ClientConfigSource.h"
#include "login/LaunchArguments.h"
#include "login/LauncherConnection.h"
#include "login/LauncherPipe.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace hvn {

namespace {

// How long start-up waits for the launcher's answer to the hello.
constexpr int64_t kLauncherWaitMs = 20000;

} // namespace

bool KilnApp::Init(const StartOptions& options)
{
    m_startTimeMs = MonotonicMilliseconds();
    m_testSettings = TestSettings::Read();
    OpenStatusLog();
    ApplyStartOptions(options);
    // The main thread's bucket pools and the process-wide shared pools. A second start in the
    // same process finds them registered already and keeps them.
    (void)BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::Main);

    // A lone argument must be a launch URL of the form "vl-launch://host/path"; anything else
    // would be read as half a key/value pair or turned into an address of another scheme.
    if (m_startOptions.arguments.size() == 2 && !IsUsableLaunchUrl(m_startOptions.arguments)) {
        Report(nullptr, __FILE__, __LINE__, "kiln: refusing the launch argument \"%s\": expected vl-launch://host/path",
                     m_startOptions.arguments[1].CStr());
        return FailStart();
    }

    bool complete = ParseLaunchArguments(m_params, m_startOptions.arguments);

    m_launcherWindowSettings = m_windowSettings;
    if (const GameRecord* game = m_params.Game(); game && game->displayName[0] != '\0')
        m_launcherWindowSettings.title = game->displayName;

    // Arguments without the required parameters are completed by the client configuration
    // page during the start-up stages; only when no page can be fetched is the start hopeless.
    if (!complete && !HasClientConfigSource(m_startOptions.arguments, m_params)) {
        std::fprintf(stderr, "kiln: the launch arguments name no configuration page (see kiln --help)\n");
        return FailStart();
    }
    if (m_startOptions.arguments.size() <= 1) {
        std::fprintf(stderr, "kiln: no launch arguments; using the built-in configuration page %s\n",
                     ClientConfigAddress(m_startOptions.arguments, m_params).CStr());
    }

    // Failures from here on reach the web service.
    CreateErrorReporter();
    RefreshCrashSnapshot();

    // FIXME: the platform session and the instance-lock switch are set up here once their
    // subsystems exist.

    if (m_params.launcherId != 0 && !ConnectLauncher())
        return FailStart();
    if (m_params.launcherId != 0)
        std::fprintf(stderr, "kiln: start-up: launcher linked\n");

    ShowLoadProgress(3.0f);

    // Whatever the launcher's reader queued meanwhile (its window options, an exit request) is
    // applied before the settings are read back.
    RunMainThreadTasks();
    if (m_exitRequested)
        return FailStart();

    m_windowSettings = m_launcherWindowSettings;
    const bool started = StartRenderer();
    if (started && m_testSettings.stopStartup > 0)
        SetStopStartup(true);
    return started;
}

bool KilnApp::FailStart()
{
    // A start that did not happen is a failure for whoever started the client.
    m_exitCode = kExitStartFailed;
    return false;
}

bool KilnApp::ConnectLauncher()
{
    {
        auto connection = std::make_unique<LauncherConnection>(*this, m_params.launcherId);
        std::lock_guard lock(m_launcherMutex);
        m_launcher.swap(connection);
        // The previous connection, if any, goes away with `connection` here.
    }
    m_launcher->Start();

    int64_t waitMs = m_testSettings.launcherWaitMs > 0 ? m_testSettings.launcherWaitMs : kLauncherWaitMs;
    uint64_t deadline = MonotonicMilliseconds() + static_cast<uint64_t>(waitMs);
    auto finished = [this] {
        LauncherConnection::State state = m_launcher->GetState();
        return state == LauncherConnection::State::Connected || state == LauncherConnection::State::Failed;
    };
    while (!finished() && MonotonicMilliseconds() < deadline) {
        RunMainThreadTasks();
        ::usleep(1000);
    }
    RunMainThreadTasks();
    if (m_launcher->GetState() == LauncherConnection::State::Connected)
        return true;

    // Say which FIFO was wrong, or that the launcher never answered.
    bool pipeFailed = false;
    for (const LauncherPipe* pipe : {&m_launcher->Incoming(), &m_launcher->Outgoing()}) {
        String failure = pipe->OpenFailure();
        if (!failure.IsEmpty()) {
            std::fprintf(stderr, "kiln: the launcher link failed: %s: %s\n", pipe->Path().CStr(), failure.CStr());
            pipeFailed = true;
            break;
        }
    }
    if (!pipeFailed) {
        std::fprintf(stderr, "kiln: the launcher link failed: no answer to the hello within %lld ms on %s\n",
                     static_cast<long long>(waitMs), m_launcher->Incoming().Path().CStr());
    }

    std::unique_ptr<LauncherConnection> failed;
    {
        std::lock_guard lock(m_launcherMutex);
        failed = std::move(m_launcher);
    }
    return false;
}

} // namespace hvn
