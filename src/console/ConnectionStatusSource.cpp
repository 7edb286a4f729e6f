/*
 * Reads the default transfer totals from process-wide counters with separate relaxed loads, so the
 * three values need not belong to one instant.
 */
#include "console/ConnectionStatusSource.h"

#include "net/NetStats.h"

#include <algorithm>

namespace hvn {

void ConnectionStatusSource::TransferTotals(uint64_t& sent, uint64_t& received, int32_t& pendingSocketBytes) const
{
    const NetStats& stats = NetStats::Instance();
    sent = stats.bytesSent.load(std::memory_order_relaxed);
    received = stats.bytesReceived.load(std::memory_order_relaxed);
    // Capped at the int32_t maximum so that a larger count cannot turn negative.
    pendingSocketBytes = int32_t(std::min<uint64_t>(stats.lastAvailable.load(std::memory_order_relaxed), 0x7fffffff));
}

} // namespace hvn
