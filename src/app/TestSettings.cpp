/*
 * Collects the test settings from environment variables into one value. Numbers go through a
 * single parser that turns absent or malformed text into 0, the value that leaves normal behaviour
 * in place, so a bad setting is ignored without an error. Switches kept as bool are derived from
 * the same parser by comparing with 0. The two capture groups are read only when their path is
 * given.
 */
#include "app/TestSettings.h"

#include <cerrno>
#include <cstdlib>

namespace hvn {

namespace {

int64_t ReadPositive(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    // The whole text must be a number: "500" gives 500, while "500ms" stops at the 'm' and gives
    // 0, as do "-5" and a number too large for long long.
    if (errno != 0 || *end != '\0' || value <= 0)
        return 0;
    return value;
}

} // namespace

TestSettings TestSettings::Read()
{
    TestSettings settings;
    settings.launcherWaitMs = ReadPositive("KILN_TEST_LAUNCHER_WAIT_MS");
    settings.fetchTimeoutSeconds = ReadPositive("KILN_TEST_FETCH_TIMEOUT_S");
    settings.archiveRetryMs = ReadPositive("KILN_TEST_ARCHIVE_RETRY_MS");
    settings.archiveReconnectMs = ReadPositive("KILN_TEST_ARCHIVE_RECONNECT_MS");
    settings.closeAfterMs = ReadPositive("KILN_TEST_CLOSE_AFTER_MS");
    settings.listStartupSteps = ReadPositive("KILN_TEST_LIST_STARTUP_STEPS");
    settings.reportExitThreads = ReadPositive("KILN_TEST_REPORT_EXIT_THREADS");
    settings.reportRenderContexts = ReadPositive("KILN_TEST_REPORT_RENDER_CONTEXTS");
    settings.immediateRendering = ReadPositive("KILN_TEST_IMMEDIATE_RENDERING");
    settings.autoConfigure = ReadPositive("KILN_TEST_AUTO_CONFIGURE");
    settings.quitAtProgress = ReadPositive("KILN_TEST_QUIT_AT_PROGRESS");
    settings.failFreeTypeInit = ReadPositive("KILN_TEST_FAIL_FREETYPE_INIT");
    settings.failFrameTargets = ReadPositive("KILN_TEST_FAIL_FRAME_TARGETS");
    settings.stopStartup = ReadPositive("KILN_TEST_STOP_STARTUP");
    settings.reportFirstFrame = ReadPositive("KILN_TEST_REPORT_FIRST_FRAME");
    settings.playButtonUid = ReadPositive("KILN_TEST_PLAY_FROM_LOBBY");
    settings.noDisplayWatch = ReadPositive("KILN_TEST_NO_DISPLAY_WATCH") > 0;
    settings.wedgeRenderThreadAtExit = ReadPositive("KILN_TEST_WEDGE_RENDER_THREAD_AT_EXIT") > 0;
    if (const char* log = std::getenv("KILN_TEST_STATUS_LOG"); log != nullptr)
        settings.statusLogPath = log;
    const char* path = std::getenv("KILN_TEST_CAPTURE_PATH");
    // Without a path the frame number stays 0 even if its variable is set, so no capture is
    // requested that has nowhere to go.
    if (path != nullptr && *path != '\0') {
        settings.captureFrame = ReadPositive("KILN_TEST_CAPTURE_FRAME");
        settings.closeInLobby = ReadPositive("KILN_TEST_CLOSE_IN_LOBBY") > 0;
        settings.captureInGame = ReadPositive("KILN_TEST_CAPTURE_IN_GAME") > 0;
        settings.captureSettleMs = ReadPositive("KILN_TEST_CAPTURE_SETTLE_MS");
        settings.capturePath = path;
    }
    const char* worldPath = std::getenv("KILN_TEST_CAPTURE_WORLD_PATH");
    if (worldPath != nullptr && *worldPath != '\0') {
        settings.captureWorldFrame = ReadPositive("KILN_TEST_CAPTURE_WORLD_FRAME");
        settings.captureWorldSettleMs = ReadPositive("KILN_TEST_CAPTURE_WORLD_SETTLE_MS");
        settings.captureWorldPath = worldPath;
        // The scene picture belongs to the world capture, so its path is read only inside this
        // block.
        if (const char* scenePath = std::getenv("KILN_TEST_CAPTURE_SCENE_PATH"); scenePath != nullptr)
            settings.captureScenePath = scenePath;
    }
    return settings;
}

} // namespace hvn
