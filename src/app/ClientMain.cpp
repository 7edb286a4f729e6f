#include "app/ClientMain.h"

#include "app/CloseSignals.h"
#include "app/EventPump.h"
#include "app/ExitRoutines.h"
#include "app/KilnApp.h"
#include "app/StartOptions.h"
#include "app/TestSettings.h"
#include "app/WorkerKinds.h"
#include "console/SystemInfo.h"
#include "core/CallStackText.h"
#include "core/Clock.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <dirent.h>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace hvn {

size_t CountProcessThreads()
{
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

namespace {

const void* g_entryAddress = nullptr;

// Written from the exit routines, after the last one: only the main thread may be left.
void ReportThreadsAfterExitRoutines(size_t)
{
    std::fprintf(stderr, "kiln: threads after the exit routines: %d\n", int(CountProcessThreads()));
}

} // namespace

void PrintUsage(FILE* out)
{
    std::fputs("usage: kiln                        start against the built-in configuration address\n"
               "       kiln vl-launch://HOST/PATH  start with the configuration page at http://HOST/PATH\n"
               "       kiln ID VALUE [ID VALUE]... start with numbered launch parameters\n"
               "       kiln launcher HEXID         started by the launcher, linked through its FIFOs\n"
               "       kiln --help                 this text\n"
               "Ctrl-C or SIGTERM closes the client as closing its window does; a second one ends it at once.\n",
               out);
}

const void* EntryAddress()
{
    return g_entryAddress;
}

int RunClient(int argc, char** argv)
{
    g_entryAddress = reinterpret_cast<const void*>(&RunClient);
    SetEntryFunctionAddress(g_entryAddress);
    // First: whatever the process-wide objects made later leave behind, these release it.
    InstallExitRoutines();
    if (TestSettings::Read().reportExitThreads > 0)
        SetAfterExitRoutinesHook(&ReportThreadsAfterExitRoutines);
    // The machine's description comes first: every later report reads it.
    static SystemInfo systemInfo;
    systemInfo.Fill();
    systemInfo.CountProcessors();

    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return kExitNormal;
    }

    // Ours, not SDL's: a signal closes the client as a window close does.
    InstallCloseSignals();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(0) < 0)
        return kExitSdlFailed;

    auto* app = new KilnApp();
    app->SetSystemInfo(&systemInfo);
    RegisterWorkerKinds(ThreadRegistry::Instance());
    (void)ThreadPool::Instance();
    KilnApp::SetInstance(app);

    StartOptions options = StartOptions::FromCommandLine(argc, argv);
    if (!app->Init(options)) {
        // A start that failed has nothing to shut down in order; the application's own
        // destruction closes what it opened (the launcher link, its stores), and the exit
        // routines stop the thread pool that its shutdown would have stopped.
        const int exitCode = app->ExitCode();
        delete app;
        KilnApp::SetInstance(nullptr);
        SDL_Quit();
        return exitCode;
    }

    // A start asked to stop once it had succeeded does not enter the loop: the shutdown below
    // runs at once.
    if (!app->StopStartup())
        app->SetRunning(true);
    SDL_StartTextInput();

    uint64_t previous = 0;
    uint64_t now = 0;
    while (app->IsRunning()) {
        if (int signal = TakeCloseSignal()) {
            std::fprintf(stderr, "kiln: closing on %s (send it again to end at once)\n",
                         signal == SIGINT ? "SIGINT" : "SIGTERM");
            app->RequestClose();
        }
        PumpEvents(*app);
        previous = now;
        now = MonotonicNanoseconds();
        UpdateInputDevices(*app);
        app->Frame(static_cast<float>(static_cast<double>(now - previous) * 1e-9));
    }

    SDL_StopTextInput();
    int exitCode = app->ExitCode();
    app->Shutdown();
    app->DestroyWindow();
    delete app;
    KilnApp::SetInstance(nullptr);
    SDL_Quit();
    // Every thread the client started has been joined by now; one still listed here would run
    // on into the exit-time destruction of what it uses.
    if (TestSettings::Read().reportExitThreads > 0)
        std::fprintf(stderr, "kiln: threads at exit: %d\n", int(CountProcessThreads()));
    return exitCode;
}

} // namespace hvn
