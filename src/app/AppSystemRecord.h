#pragma once

#include "console/SystemInfo.h"
#include "core/String.h"

#include <cstdint>

namespace hvn {

struct DeviceCapabilities;

// The application's copy of what it knows about the machine: the system description taken at
// start-up, the local year and month of the description's stamp, and the GL implementation's
// renderer and version texts. Filled once by start-up on the main thread; read-only afterwards.
struct AppSystemRecord {
    SystemInfo system;
    // 0 while the stamp is unset or does not convert to local time.
    int32_t year = 0;
    int32_t month = 0;
    String glRenderer;
    String glVersion;
};

// The local year (e.g. 2026) and month (1 to 12) of a stamp in seconds since the epoch. False,
// leaving both as they are, for a stamp of 0 and one the C library cannot convert.
[[nodiscard]] bool LocalYearMonth(int64_t stamp, int32_t& year, int32_t& month);

// Copies the description into the record, with the stamp's year and month when it converts
// (the record's fields stay as they were otherwise), then the device's GL texts when a device
// was probed (null: none).
void FillSystemRecord(AppSystemRecord& record, const SystemInfo& system, const DeviceCapabilities* caps);

} // namespace hvn
