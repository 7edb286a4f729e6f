// The warm-up before the world: the hardware probe that measures the GPU with the benchmark
// scenes, run one pass per frame by the frame steps.
#include "app/KilnApp.h"

#include "app/AppHardwareProbe.h"
#include "app/AppIconPreloadHost.h"
#include "app/InventoryIconPreload.h"
#include "ui/PreloadList.h"
#include "settings/GraphicsSettings.h"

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
    // FIXME: the list remembered by the last run is read back from the object cache store with
    // the rest of the start-up stages; until then the warm-up starts from an empty list.
    m_subsystems.iconList = std::make_unique<PreloadList>(*m_subsystems.spriteAtlas);
    m_subsystems.iconPreload = std::make_unique<InventoryIconPreload>();
    m_subsystems.iconPreloadHost = std::make_unique<AppIconPreloadHost>(*this);
    m_frameSteps.SetIconPreload(m_subsystems.iconPreload.get(), m_subsystems.iconList.get(),
                                m_subsystems.iconPreloadHost.get());
}

void KilnApp::ReleaseIconPreload()
{
    m_frameSteps.SetIconPreload(nullptr, nullptr, nullptr);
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
    for (int32_t interval : host->SwapIntervalsSet())
        intervals += (intervals.empty() ? "" : ",") + std::to_string(interval);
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
