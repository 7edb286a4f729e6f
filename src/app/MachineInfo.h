#pragma once

namespace hvn {

struct DeviceCapabilities;
struct MachineInfo;
class SystemInfo;

// What the login blocks say about the machine: the processor, its counts and signature and the
// memory from the system description, the renderer and version texts the GL driver reports.
// Either source may be missing (no render device yet): its fields are then left as they are.
// Figures the client does not measure stay 0 and their texts empty. Main thread only.
void FillMachineInfo(MachineInfo& info, const SystemInfo* system, const DeviceCapabilities* device);

} // namespace hvn
