#pragma once

#include <atomic>
#include <cstdint>

namespace hvn {

// Transfer counters shared by every stream of the process, read by the diagnostics overlay and
// the archive worker's rate display. Any thread; the counters are independent, so relaxed order
// is enough.
struct NetStats {
    std::atomic<uint64_t> bytesSent { 0 };
    std::atomic<uint64_t> bytesReceived { 0 };
    std::atomic<uint64_t> receiveCalls { 0 };
    std::atomic<uint64_t> lastAvailable { 0 };
    std::atomic<uint64_t> flushCount { 0 };
    std::atomic<uint64_t> flushMillis { 0 };

    [[nodiscard]] static NetStats& Instance();
};

} // namespace hvn
