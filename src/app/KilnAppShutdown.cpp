// Teardown of the application after the main loop.
#include "app/KilnApp.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/PrefetchTracker.h"
#include "archive/StorePrefetchSource.h"
#include "assets/AssetRequestQueue.h"
#include "core/BucketAllocator.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"
#include "login/LauncherConnection.h"
#include "vars/VarStore.h"

namespace hvn {

void KilnApp::Shutdown()
{
    // The launcher follows the teardown as a series of stage numbers: 0 to 23, then 25 to 29.
    auto stage = [this](int32_t step) {
        if (LauncherConnection* launcher = Launcher())
            launcher->SetShutdownStep(step);
    };

    SetProbeFlag(false);
    // FIXME: the login session reset and the preload list are released here once they exist.
    BucketAllocator::ThreadShutdown();
    stage(0);
    ThreadRegistry::Instance().StopAll();
    stage(1);
    stage(2);
    // FIXME: the subsystem objects are released between these stages as they are built into
    // the application (settings store, graphics settings, asset queue, scenes, scripts,
    // interfaces, connections, definitions, renderer, archive store, audio, loading screen).
    for (int32_t step = 3; step <= 23; ++step) {
        stage(step);
        if (step == 10)
            m_varStore.reset();
        // The asset workers stop and the queued requests are released before the stores they
        // read from go.
        if (step == 4)
            m_assetQueue.reset();
        // The store's teardown stops its worker link and the disk cache thread before it is freed.
        if (step == 20) {
            m_prefetch.reset();
            m_prefetchSource.reset();
            if (m_archiveStore)
                m_archiveStore->Destroy();
            m_archiveStore.reset();
        }
        // Every listener but the first-touch one goes; their owners are gone by now.
        if (step == 21)
            m_inputSignals.Reset();
    }
    for (int32_t step = 25; step <= 27; ++step) {
        stage(step);
        if (step == 25)
            m_archiveHandles.reset();
        if (step == 26)
            m_inputDispatcher.SetDefaultSignals(nullptr);
    }
    ShutdownRenderer();
    stage(28);
    stage(29);
    CloseLauncher();
    ThreadPool::DestroySingleton();
}

} // namespace hvn
