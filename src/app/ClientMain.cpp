#include "app/ClientMain.h"

#include "app/EventPump.h"
#include "app/KilnApp.h"
#include "app/StartOptions.h"
#include "app/WorkerKinds.h"
#include "console/SystemInfo.h"
#include "core/CallStackText.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"

#include <SDL2/SDL.h>

#include <chrono>

namespace hvn {

namespace {

const void* g_entryAddress = nullptr;

uint64_t SteadyNs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

const void* EntryAddress()
{
    return g_entryAddress;
}

int RunClient(int argc, char** argv)
{
    g_entryAddress = reinterpret_cast<const void*>(&RunClient);
    SetEntryFunctionAddress(g_entryAddress);
    // The machine's description comes first: every later report reads it.
    static SystemInfo systemInfo;
    systemInfo.Fill();

    if (SDL_Init(0) < 0)
        return kExitSdlFailed;

    auto* app = new KilnApp();
    app->SetSystemInfo(&systemInfo);
    RegisterWorkerKinds(ThreadRegistry::Instance());
    (void)ThreadPool::Instance();
    KilnApp::SetInstance(app);

    StartOptions options = StartOptions::FromCommandLine(argc, argv);
    if (!app->Init(options)) {
        // The application is left as it is: the process ends here.
        return app->ExitCode();
    }

    app->SetRunning(true);
    SDL_StartTextInput();

    uint64_t previous = 0;
    uint64_t now = 0;
    while (app->IsRunning()) {
        PumpEvents(*app);
        previous = now;
        now = SteadyNs();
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
    return exitCode;
}

} // namespace hvn
