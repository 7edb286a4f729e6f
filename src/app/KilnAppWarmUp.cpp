// The warm-up before the world: the hardware probe that measures the GPU with the benchmark
// scenes, run one pass per frame by the frame steps.
#include "app/KilnApp.h"

#include "app/AppHardwareProbe.h"
#include "app/AppIconPreloadHost.h"
#include "app/InventoryIconPreload.h"
#include "ui/PreloadList.h"
#include "settings/GraphicsSettings.h"
#include "settings/Locale.h"
#include "storage/FileSystemSqlStore.h"

#include <cstdio>
#include <string>

namespace hvn {

void KilnApp::CreateHardwareProbe()
{
    if (m_subsystems.hardwareProbe || !m_subsystems.graphicsSettings || !m_subsystems.graphicsTargets)
        return;
    m_subsystems.hardwareProbe = std::make_unique<AppHardwareProbe>(*this);
    m_frameSteps.SetHardwareProbe(&m_subsystems.hardwareProbe->Probe());
    if (m_testSettings.autoConfigure > 0) {
        HardwareProbe& probe = m_subsystems.hardwareProbe->Probe();
        probe.Start();
        std::fprintf(stderr, "kiln: auto-configuration %s\n",
                     probe.GetState() == HardwareProbe::State::Running ? "started" : "could not start");
    }
}

void KilnApp::ReleaseHardwareProbe()
{
    m_frameSteps.SetHardwareProbe(nullptr);
    if (m_subsystems.hardwareProbe)
        RemoveModeListener(m_subsystems.hardwareProbe.get());
    m_subsystems.hardwareProbe.reset();
}

void KilnApp::CreateIconPreload()
{
    if (m_subsystems.iconPreload || !m_subsystems.spriteAtlas)
        return;
    m_subsystems.iconList = std::make_unique<PreloadList>(*m_subsystems.spriteAtlas);
    m_subsystems.iconPreload = std::make_unique<InventoryIconPreload>();
    // The list lives in the object cache beside the game's other stores; the last run's keys
    // arrive with a later pump, and start-up goes on without them.
    const char* gameName = m_params.Game() ? m_params.Game()->displayName : GameById(0).displayName;
    m_subsystems.iconPreload->SetStore(
        FileSystemSqlStore::Acquire("ObjCache", FileSystemSqlStore::kCacheFolder, gameName, false));
    (void)m_subsystems.iconPreload->Restore(*m_subsystems.iconList);
    m_subsystems.iconPreloadHost = std::make_unique<AppIconPreloadHost>(*this);
    m_frameSteps.SetIconPreload(m_subsystems.iconPreload.get(), m_subsystems.iconList.get(),
                                m_subsystems.iconPreloadHost.get());
}

void KilnApp::ReleaseIconPreload()
{
    m_frameSteps.SetIconPreload(nullptr, nullptr, nullptr);
    // The next run warms up the icons this one used; the store finishes the write before its
    // thread ends.
    if (m_subsystems.iconPreload && m_subsystems.iconList)
        (void)m_subsystems.iconPreload->Save(*m_subsystems.iconList);
    m_subsystems.iconPreload.reset();
    m_subsystems.iconPreloadHost.reset();
    m_subsystems.iconList.reset();
}

void KilnApp::OnAutoConfigurationFinished()
{
    AppHardwareProbe* host = m_subsystems.hardwareProbe.get();
    GraphicsSettings* settings = m_subsystems.graphicsSettings.get();
    if (!host || !settings)
        return;
    const HardwareProbe& probe = host->Probe();
    std::string intervals;
    for (int32_t interval : host->SwapIntervalsSet()) {
        if (!intervals.empty())
            intervals += ',';
        intervals += std::to_string(interval);
    }
    std::fprintf(stderr,
                 "kiln: auto-configuration finished: %zu tests, frame caps %d/%d (settings %d/%d), swap interval %d"
                 " set to %s; status message %d\n",
                 probe.Results().Records().size(), int(ForegroundFrameCap()), int(BackgroundFrameCap()),
                 int(settings->MaxForegroundFps().GetValue()), int(settings->MaxBackgroundFps().GetValue()),
                 int(host->SwapIntervalBefore()), intervals.c_str(), int(m_statusBox.MessageId()));
    for (const BenchmarkResult& record : probe.Results().Records())
        std::fprintf(stderr, "kiln: auto-configuration test %d: status %d, score %d\n", int(record.testId),
                     int(record.status), int(record.score));
    if (m_testSettings.autoConfigure > 0 && !m_closeRequestedByTest) {
        m_closeRequestedByTest = true;
        (void)RequestClose();
    }
}

} // namespace hvn
