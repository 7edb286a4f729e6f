#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuResource.h"

namespace hvn {

class HardwareProbe;

// What the render device tells the hardware probe: once a frame the probe gets the chance to
// apply a finished run's recommendations (it does nothing in any other state), and while a run
// lasts a release or loss drops its frame buffer's GL objects and a restore makes them again.
// Registered with the device that exists when it is made; it takes itself off when it goes.
//
// Main thread only.
class HardwareProbeDeviceHooks final : public GpuResource, public DeviceListener {
public:
    explicit HardwareProbeDeviceHooks(HardwareProbe& probe);
    ~HardwareProbeDeviceHooks() override;
    HardwareProbeDeviceHooks(const HardwareProbeDeviceHooks&) = delete;
    HardwareProbeDeviceHooks& operator=(const HardwareProbeDeviceHooks&) = delete;

    void OnFrame() override;
    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;

private:
    HardwareProbe& m_probe;
};

} // namespace hvn
