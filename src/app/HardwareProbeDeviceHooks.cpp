/*
 * Passes the render device's frame, release and reset calls on to the hardware probe.
 */
#include "app/HardwareProbeDeviceHooks.h"

#include "gl/RenderDevice.h"
#include "settings/HardwareProbe.h"

namespace hvn {

HardwareProbeDeviceHooks::HardwareProbeDeviceHooks(HardwareProbe& probe)
    : GpuResource(GpuResourceKind::Device)
    , m_probe(probe)
{
    // If no device exists yet, neither registration happens and nothing here retries it later.
    if (RenderDevice* device = RenderDevice::Get()) {
        device->RegisterResource(*this);
        Register();
    }
}

// The bases take the hooks off the device's live set and listener list.
HardwareProbeDeviceHooks::~HardwareProbeDeviceHooks() = default;

void HardwareProbeDeviceHooks::OnFrame()
{
    m_probe.ApplyResults();
}

void HardwareProbeDeviceHooks::ReleaseGLObjects()
{
    m_probe.OnDeviceLost();
}

void HardwareProbeDeviceHooks::OnDeviceReset(int32_t phase)
{
    // Phase 0 is the loss; any other value, such as 1, counts as the restore.
    if (phase == 0)
        m_probe.OnDeviceLost();
    else
        m_probe.OnDeviceRestored();
}

} // namespace hvn
