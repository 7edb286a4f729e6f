// Teardown of the application after the main loop.
#include "app/KilnApp.h"

#include "app/AppInterfaces.h"
#include "app/AppGraphicsTargets.h"
#include "app/AppLoginHost.h"
#include "app/VarStoreModeLink.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/PrefetchTracker.h"
#include "archive/StorePrefetchSource.h"
#include "assets/AssetRequestQueue.h"
#include "core/BucketAllocator.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/RecordSource.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"
#include "login/LauncherConnection.h"
#include "vars/PlayerVarDomain.h"
#include "login/LoginBlock.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "login/SessionLogin.h"
#include "net/BlockCiphers.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "settings/SettingsStore.h"
#include "settings/GraphicsSettings.h"
#include "vars/VarStore.h"
#include "vars/WorldMapAreaList.h"

namespace hvn {

std::span<const TeardownStep<KilnApp>> KilnApp::ShutdownSteps()
{
    // The launcher follows the teardown as a series of stage numbers, 0 to 23 then 25 to 29;
    // a stage that releases nothing yet has an empty row so that it is still reported. An
    // object goes only after every thread that uses it has been joined (the worker threads at
    // stage 0) and before whatever it looks at (the prefetch before the store, the store before
    // the archive handles, the variable store before the input signals it is connected to).
    static constexpr TeardownStep<KilnApp> kSteps[] = {
        {kNoStage, [](KilnApp& app) { app.SetProbeFlag(false); }},
        // The login session is dropped where it stands, without a mode change.
        {kNoStage, [](KilnApp& app) {
             if (app.m_subsystems.login)
                 app.m_subsystems.login->ResetSession(false, LoginManager::SwitchMode::No);
         }},
        // FIXME: the preload list goes here once it exists.
        {kNoStage, [](KilnApp&) { BucketAllocator::ThreadShutdown(); }},
        {0, [](KilnApp&) { ThreadRegistry::Instance().StopAll(); }},
        // FIXME: the subsystems still to come are released at their stages as they are built
        // into the application (settings store, scenes, scripts, interfaces, definitions,
        // renderer).
        {1},
        // The graphics settings write every option back as they go.
        {2, [](KilnApp& app) { Release(app.m_subsystems.graphicsSettings); }},
        {2, [](KilnApp& app) { Release(app.m_subsystems.graphicsTargets); }},
        {2, [](KilnApp& app) { Release(app.m_subsystems.playerRecords); }},
        {3},
        // The asset workers stop and the queued requests are released before the stores they
        // read from go.
        {4, [](KilnApp& app) { Release(app.m_subsystems.assetQueue); }},
        {5},
        {6},
        {7},
        {8},
        {9},
        // The interfaces read the variable store, the connections and the registry.
        {10, [](KilnApp& app) { Release(app.m_subsystems.interfaces); }},
        {10, [](KilnApp& app) { Release(app.m_subsystems.login); }},
        {10, [](KilnApp& app) { Release(app.m_subsystems.loginSettings); }},
        {10, [](KilnApp& app) { Release(app.m_subsystems.totpSettings); }},
        {10, [](KilnApp& app) { Release(app.m_subsystems.loginDetails); }},
        {10, [](KilnApp& app) { Release(app.m_subsystems.varStoreModeLink); }},
        {10, [](KilnApp& app) { Release(app.m_subsystems.varStore); }},
        {10, [](KilnApp& app) { Release(app.m_subsystems.playerVars); }},
        {11},
        {12},
        // The connections close; nothing tells the application of mode changes after them.
        {13, [](KilnApp& app) { Release(app.m_subsystems.connections); }},
        {13, [](KilnApp& app) {
             if (app.m_subsystems.loginHost)
                 app.RemoveModeListener(app.m_subsystems.loginHost.get());
             Release(app.m_subsystems.loginHost);
         }},
        {14},
        {15, [](KilnApp& app) { Release(app.m_subsystems.sessionLogin); }},
        {15, [](KilnApp& app) { Release(app.m_subsystems.loginKey); }},
        {16},
        {17},
        {18},
        // The registry and its record source read the archive store: they go before it.
        {19, [](KilnApp& app) { Release(app.m_subsystems.worldMapAreas); }},
        {19, [](KilnApp& app) { app.m_worldMapLoader.reset(); }},
        {19, [](KilnApp& app) { Release(app.m_subsystems.definitions); }},
        {19, [](KilnApp& app) { Release(app.m_subsystems.definitionSource); }},
        {20, [](KilnApp& app) { Release(app.m_subsystems.prefetch); }},
        {20, [](KilnApp& app) { Release(app.m_subsystems.prefetchSource); }},
        // Its teardown stops the worker link and the disk cache thread before it is freed.
        {20, [](KilnApp& app) { Release(app.m_subsystems.archiveStore, &ArchiveStore::Destroy); }},
        // Every listener but the first-touch one goes; their owners are gone by now.
        {21, [](KilnApp& app) { app.m_subsystems.inputSignals.Reset(); }},
        {22, [](KilnApp& app) { app.ReleaseAudio(); }},
        {23},
        {25, [](KilnApp& app) { Release(app.m_subsystems.archiveHandles); }},
        {26, [](KilnApp& app) { app.m_subsystems.inputDispatcher.SetDefaultSignals(nullptr); }},
        {26, [](KilnApp& app) { Release(app.m_subsystems.loadingScreen); }},
        {27, [](KilnApp& app) { app.ShutdownRenderer(); }},
        {28, [](KilnApp& app) { app.ReleaseErrorReporter(); }},
        {28, [](KilnApp& app) { Release(app.m_subsystems.worldEndpoints); }},
        {28, [](KilnApp& app) { Release(app.m_subsystems.endpointParams); }},
        {29, [](KilnApp& app) { app.CloseLauncher(); }},
        {29, [](KilnApp&) { ThreadPool::DestroySingleton(); }},
    };
    static_assert(IsOrderedByStage(kSteps), "the launcher sees the stages in ascending order");
    return kSteps;
}

void KilnApp::Shutdown()
{
    RunTeardown(ShutdownSteps(), *this, [this](int32_t stage) {
        if (LauncherConnection* launcher = Launcher())
            launcher->SetShutdownStep(stage);
    });
}

} // namespace hvn
