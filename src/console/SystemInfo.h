#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

// The description of the machine the client runs on: processor texts and words from CPUID,
// the memory size, and the operating system's name and kind. The entry function makes one,
// fills it first and hands it to whoever copies it.
//
// Fill: main thread, before other threads read the record; afterwards any thread may read it.
class SystemInfo {
public:
    // Probes the processor and the memory and sets the system's name and kind. The processor
    // counts are left as they are: CountProcessors sets them.
    void Fill();

    // Sets the processor counts from the kernel's CPU topology under cpuRoot (normally
    // /sys/devices/system/cpu): logical processors are the CPUs its "online" list names, physical
    // processors the distinct (package, core) pairs among them, a CPU whose topology cannot be
    // read counting as a core of its own. When the online list cannot be read or names no CPU,
    // the counts stay as they were.
    void CountProcessors(const char* cpuRoot = "/sys/devices/system/cpu");

    // Sets the texts from the three CPUID vendor words and, when complete, the 48 brand bytes
    // (null when the processor does not report them); leading and trailing blanks and tabs go.
    void SetProcessorTexts(const uint32_t vendorWords[3], const char* brand48);

    String brandName;
    String vendorName;
    uint32_t physicalProcessors = 1;
    uint32_t logicalProcessors = 1;
    // Total physical memory in MiB.
    uint32_t memorySize = 0;
    uint32_t featureEcx = 0;
    uint32_t featureEdx = 0;
    uint32_t extendedFeatures = 0;
    uint32_t signature = 0;
    String osName;
    int32_t osKind = 0;
    int32_t osMajor = 0;
    int32_t osMinor = 0;
    // When the description was taken, in seconds since the epoch; 0 while it was not.
    int64_t timestamp = 0;
};

// The memory size in MiB from sysinfo's total RAM and memory unit.
[[nodiscard]] uint32_t MemoryMiB(uint64_t totalRam, uint32_t memUnit);

} // namespace hvn
