#pragma once

#include <cstdint>
#include <string>

namespace hvn {

// Settings that only tests and maintainers use, read from the process environment when the
// application starts:
//
//   KILN_TEST_LAUNCHER_WAIT_MS   how long start-up waits for the launcher's hello answer,
//                                instead of 20,000 ms.
//   KILN_TEST_FETCH_TIMEOUT_S    seconds the configuration page's fetch may take before it
//                                fails, instead of 5.
//   KILN_TEST_ARCHIVE_RETRY_MS   the first wait before a refused master index is asked for
//                                again, instead of 1,000 ms; the later ones double as before.
//   KILN_TEST_ARCHIVE_RECONNECT_MS the wait between the archive connection's attempts,
//                                instead of 1,000 ms.
//   KILN_TEST_CLOSE_AFTER_MS     after this many milliseconds of running, the client closes as
//                                if its window had been closed (with a launcher attached this
//                                asks the launcher first).
//   KILN_TEST_LIST_STARTUP_STEPS when above 0, start-up writes one line per step of the
//                                subsystem objects' construction, saying whether it was built
//                                or skipped.
//   KILN_TEST_REPORT_EXIT_THREADS when above 0, the client writes how many threads the process
//                                still has once the application and SDL are gone.
//   KILN_TEST_REPORT_RENDER_CONTEXTS when above 0, the renderer start writes whether the main
//                                context is deferred and how many pool workers hold a context.
//   KILN_TEST_IMMEDIATE_RENDERING when above 0, the renderer start asks for an immediate main
//                                context instead of the deferred one (its GL work on the
//                                "Deferred Render" thread) it asks for otherwise.
//   KILN_TEST_CAPTURE_FRAME      when above 0, the back buffer of the N-th frame drawn with a
//   KILN_TEST_CAPTURE_PATH       root interface is written as an RGBA PNG to the path (which
//                                must be given too), after the interfaces and before the swap;
//                                the client then closes as if its window had been closed
//                                (once the world capture below is taken, when one is asked).
//   KILN_TEST_CAPTURE_WORLD_FRAME when above 0, the back buffer of the N-th frame in which the
//   KILN_TEST_CAPTURE_WORLD_PATH  world's main scene view was drawn (the loading hold released)
//                                is written as an RGBA PNG to the path (which must be given
//                                too), after the world and before the interfaces; the client
//                                goes on running. The camera of that view goes beside it, as
//                                JSON in PATH.camera.json (see WriteCaptureCamera).
//   KILN_TEST_CAPTURE_SCENE_PATH with the world capture: the same frame's main scene target
//                                (the picture before post-processing) as an RGBA PNG, its
//                                linear colour sRGB-encoded without the tone curve.
//   KILN_TEST_CAPTURE_WORLD_SETTLE_MS with the world capture: the capture waits, past the N-th
//                                main view, until the frame steps handed to the world's frames
//                                since its first main view add up to at least this many
//                                milliseconds (so that the eye adaptation has had that long).
//   KILN_TEST_CAPTURE_SETTLE_MS  with the capture: it waits, past the N-th frame, until the frame
//                                steps handed to the world's frames since its first main view
//                                add up to at least this many milliseconds (the world's own
//                                time, however slowly its frames come), as the world capture's
//                                settle time does.
//   KILN_TEST_REPORT_FIRST_FRAME when above 0, start-up says "kiln: window created" once the
//                                window and its render context exist and "kiln: first frame
//                                presented" once the start-up screen has presented its first
//                                frame (a launcher of the process times the two).
//   KILN_TEST_CLOSE_IN_LOBBY     when above 0, the close after that capture waits until the
//                                client has reached the lobby.
//   KILN_TEST_CAPTURE_IN_GAME    when above 0, the capture counts only the frames drawn in game
//                                (mode 30) with a root interface: the in-game root the server
//                                sets over the world.
//   KILN_TEST_QUIT_AT_PROGRESS   when above 0, an exit is asked for as the construction of the
//                                subsystems reports this progress percentage, as if it had been
//                                asked for before the start; the next quit check stops start-up.
//   KILN_TEST_AUTO_CONFIGURE     when above 0, the hardware probe starts a run as soon as it
//                                is built at start-up, as the settings script would ask for it.
//   KILN_TEST_FAIL_FREETYPE_INIT when above 0, the renderer start's FreeType initialisation
//                                fails, as it does without memory.
//   KILN_TEST_FAIL_FRAME_TARGETS when above 0, the renderer start asks for frame targets wider
//                                and taller than the device's largest texture, which it cannot
//                                build.
//   KILN_TEST_STOP_STARTUP       when above 0, a start that succeeded stops before the main loop
//                                (the stop-start-up flag), and the client shuts down at once.
//   KILN_TEST_STATUS_LOG         a path: the client appends one line per event of the run to it
//                                (modes, loading texts, progress, errors, exit; see StatusLog).
//   KILN_TEST_PLAY_FROM_LOBBY    the uid of the lobby's play button (interface << 16 | index):
//                                when above 0, once the lobby's own scripts have the world list,
//                                the button's first operation is chosen, as a left click on it
//                                does, once per visit of the lobby.
//   KILN_TEST_NO_DISPLAY_WATCH   when above 0, the window runs without its display-loss watch:
//                                a lost X display is left to Xlib's own handling, which ends
//                                the process through exit() and its handlers.
//   KILN_TEST_WEDGE_RENDER_THREAD_AT_EXIT when above 0, the first exit handler to run puts the
//                                render thread into a call that never returns, as a driver's
//                                call on a dead display connection does, before the render
//                                device's own handler stops it.
//
// A value that is absent, not a number or not above 0 leaves the normal behaviour.
struct TestSettings {
    int64_t launcherWaitMs = 0;
    int64_t fetchTimeoutSeconds = 0;
    int64_t archiveRetryMs = 0;
    int64_t archiveReconnectMs = 0;
    int64_t closeAfterMs = 0;
    int64_t listStartupSteps = 0;
    int64_t reportExitThreads = 0;
    int64_t reportRenderContexts = 0;
    int64_t immediateRendering = 0;
    int64_t captureFrame = 0;
    bool closeInLobby = false;
    bool captureInGame = false;
    int64_t captureSettleMs = 0;
    int64_t reportFirstFrame = 0;
    std::string capturePath;
    int64_t captureWorldFrame = 0;
    int64_t captureWorldSettleMs = 0;
    std::string captureWorldPath;
    std::string captureScenePath;
    int64_t autoConfigure = 0;
    int64_t quitAtProgress = 0;
    int64_t failFreeTypeInit = 0;
    int64_t failFrameTargets = 0;
    int64_t stopStartup = 0;
    std::string statusLogPath;
    int64_t playButtonUid = 0;
    bool noDisplayWatch = false;
    bool wedgeRenderThreadAtExit = false;

    [[nodiscard]] static TestSettings Read();
};

} // namespace hvn
