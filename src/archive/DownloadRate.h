#pragma once

#include <cstdint>

namespace hvn {

// The download rate the prefetch shows: bytes received on every TCP stream of the process over
// windows of at least 2.5 s. The counter is the low 32 bits of the process-wide received-bytes
// count, so differences are taken modulo 2^32. Main thread only.
class DownloadRate {
public:
    static constexpr uint64_t WindowMs = 2500;

    // Starts over: rate 0 and no counter sample, so the next window only takes a sample. Without
    // a sample the first rate would count every byte since the process started.
    void Reset();
    // One call per tick. When more than 2499 ms have passed since the last window began, a new
    // window begins: the rate drops to 0 and, while `connected`, becomes the bytes received since
    // the last counter sample over the elapsed time.
    void Update(uint64_t nowMs, bool connected, uint32_t receivedBytes);

    // MiB per second.
    [[nodiscard]] float MibPerSecond() const { return m_rate; }
    // When the current window began (the clock of Update), 0 before the first window: a new value
    // tells that a window ended even when its rate equals the one before.
    [[nodiscard]] uint64_t WindowStartMs() const { return m_lastSampleMs; }

private:
    uint64_t m_lastSampleMs { 0 };
    uint32_t m_counterSample { 0 };
    bool m_hasSample { false };
    float m_rate { 0.0f };
};

} // namespace hvn
