/*
 * Turns a time stamp into a local year and month and gathers the machine's description and GL
 * texts into one record.
 */
#include "app/AppSystemRecord.h"

#include "gl/DeviceCapabilities.h"

#include <ctime>

namespace hvn {

bool LocalYearMonth(int64_t stamp, int32_t& year, int32_t& month)
{
    if (stamp == 0)
        return false;
    const std::time_t seconds = static_cast<std::time_t>(stamp);
    // A stamp outside time_t's range would convert to another date.
    if (static_cast<int64_t>(seconds) != stamp)
        return false;
    std::tm local {};
    if (localtime_r(&seconds, &local) == nullptr)
        return false;
    // The C library counts years from 1900 and months from 0: tm_year 126 with tm_mon 0 becomes
    // 2026 and 1.
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    return true;
}

void FillSystemRecord(AppSystemRecord& record, const SystemInfo& system, const DeviceCapabilities* caps)
{
    record.system = system;
    (void)LocalYearMonth(system.timestamp, record.year, record.month);
    // Without a probed device the GL texts keep what they held.
    if (caps != nullptr) {
        record.glRenderer = caps->rendererText;
        record.glVersion = caps->versionText;
    }
}

} // namespace hvn
