#pragma once

#include "app/AppMode.h"
#include "core/SharedPtr.h"
#include "settings/HardwareProbe.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class FrameBuffer;
class HardwareProbeDeviceHooks;
class KilnApp;

// The hardware probe over the running client: its five benchmark tests are the GPU benchmark
// scenes, drawn into the probe's 2048 x 2048 frame buffer; its frame caps and swap interval are
// the application's and the main context's. The probe is the member; the host outlives it. It
// hears of mode changes and keeps everything: a measurement belongs to no mode. The render device
// reaches the probe through its hooks: a finished run is applied to the settings with the
// device's next frame notice.
//
// Main thread only.
class AppHardwareProbe final : public HardwareProbeHost, public AppModeListener {
public:
    // The test ids in the order a run takes them.
    static constexpr int32_t kTestOrder[] = {256, 260, 259, 258, 261};

    explicit AppHardwareProbe(KilnApp& app);
    ~AppHardwareProbe() override;
    AppHardwareProbe(const AppHardwareProbe&) = delete;
    AppHardwareProbe& operator=(const AppHardwareProbe&) = delete;

    [[nodiscard]] HardwareProbe& Probe() { return *m_probe; }
    // Every swap interval the probe set, in order, and the one it found before its first run.
    [[nodiscard]] const std::vector<int32_t>& SwapIntervalsSet() const { return m_swapIntervalsSet; }
    [[nodiscard]] int32_t SwapIntervalBefore() const { return m_swapIntervalBefore; }

    GraphicsSettings& Settings() override;
    OptionRenderer& Renderer() override;
    OptionEffectSet& Effects() override;
    std::vector<std::unique_ptr<BenchmarkTest>> CreateTests() override;
    bool CreateFrameBuffer(int32_t size) override;
    void DestroyFrameBuffer() override;
    void BindFrameBuffer() override;
    int32_t SwapInterval() override;
    void SetSwapInterval(int32_t interval) override;
    void SetMeasuringFlags(bool on) override;
    void SetFrameRateCaps(int32_t foreground, int32_t background) override;
    void ClearSettingsChangedFlag() override;
    void OnModeChanged(AppMode, AppMode) override {}

private:
    KilnApp& m_app;
    SharedPtr<FrameBuffer> m_frameBuffer;
    int32_t m_frameBufferSize = 0;
    int32_t m_swapInterval = -1;
    int32_t m_swapIntervalBefore = -1;
    std::vector<int32_t> m_swapIntervalsSet;
    // The primitive programs two scenes draw with, when the probe had to make them.
    bool m_ownsPrimitivePrograms = false;
    // Last, so that it is gone (its tests and frame buffer given back) before the rest.
    std::unique_ptr<HardwareProbe> m_probe;
    std::unique_ptr<HardwareProbeDeviceHooks> m_deviceHooks;
};

} // namespace hvn
