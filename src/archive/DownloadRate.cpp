/*
 * Turns a running byte counter into a rate, one window at a time; a reset leaves the window's
 * start alone.
 */
#include "archive/DownloadRate.h"

namespace hvn {

void DownloadRate::Reset()
{
    m_rate = 0.0f;
    m_hasSample = false;
}

void DownloadRate::Update(uint64_t nowMs, bool connected, uint32_t receivedBytes)
{
    if (nowMs - m_lastSampleMs < WindowMs)
        return;
    const uint64_t elapsedMs = nowMs - m_lastSampleMs;
    m_rate = 0.0f;
    m_lastSampleMs = nowMs;
    if (!connected)
        return;
    if (m_hasSample) {
        // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 gives 32 bytes.
        const uint32_t bytes = receivedBytes - m_counterSample;
        m_rate = float(double(bytes) / double(1u << 20) / (double(elapsedMs) * 0.001));
    }
    m_counterSample = receivedBytes;
    m_hasSample = true;
}

} // namespace hvn
