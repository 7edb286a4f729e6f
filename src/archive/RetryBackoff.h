#pragma once

#include <cstdint>

namespace hvn {

// How often a reply that arrived but was refused (a master index whose signature does not check,
// an index or group whose CRC or digest does not match) is asked for again. A server that keeps
// sending the same bad bytes would otherwise be asked on every tick; instead the next request
// waits 1 s, then twice as long after each further refusal up to 30 s, and an accepted reply
// starts over. After three refusals in a row the owner shows the failure to the player, while
// the requests go on at the capped pace in case the server is mended.
//
// Threads: one owner thread; the times are the caller's steady clock in milliseconds.
class RetryBackoff {
public:
    static constexpr uint64_t FirstDelayMs = 1000;
    static constexpr uint64_t MaxDelayMs = 30000;
    static constexpr uint32_t RefusalsBeforeReport = 3;

    // A first wait other than FirstDelayMs (0 keeps it) doubles in the same way; it is for tests
    // that wait for the refusals to be reported.
    explicit RetryBackoff(uint64_t firstDelayMs = FirstDelayMs) : m_firstDelayMs(firstDelayMs == 0 ? FirstDelayMs : firstDelayMs) {}

    // A refused reply at nowMs: the next request waits for the doubled delay.
    void Refused(uint64_t nowMs);
    // An accepted reply: the count and the delay start over.
    void Accepted();

    // True when a request may go out at nowMs.
    [[nodiscard]] bool MayAsk(uint64_t nowMs) const { return m_refusals == 0 || nowMs >= m_nextAskMs; }
    [[nodiscard]] uint32_t Refusals() const { return m_refusals; }
    // True once enough refusals in a row came that the player should be told.
    [[nodiscard]] bool ShouldReport() const { return m_refusals >= RefusalsBeforeReport; }
    [[nodiscard]] uint64_t NextAskMs() const { return m_nextAskMs; }
    // The wait that followed the latest refusal; 0 before any.
    [[nodiscard]] uint64_t DelayMs() const { return m_delayMs; }

private:
    uint64_t m_firstDelayMs;
    uint32_t m_refusals = 0;
    uint64_t m_delayMs = 0;
    uint64_t m_nextAskMs = 0;
};

} // namespace hvn
