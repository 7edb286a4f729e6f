#include "app/MachineInfo.h"

#include "console/SystemInfo.h"
#include "gl/DeviceCapabilities.h"
#include "login/LoginBlock.h"

#include <algorithm>

namespace hvn {

void FillMachineInfo(MachineInfo& info, const SystemInfo* system, const DeviceCapabilities* device)
{
    if (system != nullptr) {
        info.cpuVendor = system->vendorName;
        info.cpuBrand = system->brandName;
        // The counts travel as bytes and the memory as 24 bits: a larger figure is sent as the
        // largest the field holds rather than as its low bits.
        info.physicalProcessors = uint8_t(std::min<uint32_t>(system->physicalProcessors, 0xFF));
        info.logicalProcessors = uint8_t(std::min<uint32_t>(system->logicalProcessors, 0xFF));
        info.memoryMegabytes = std::min<uint32_t>(system->memorySize, 0xFFFFFF);
        info.cpuSignature = system->signature;
    }
    if (device != nullptr) {
        info.glRenderer = device->rendererText;
        info.glVersion = device->versionText;
    }
}

} // namespace hvn
