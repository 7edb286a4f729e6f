#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// The per-entry progress of a cache that loads a whole type in polled steps: one byte per entry,
// whose top two bits are the mark and low six bits a countdown.
//   mark 0  absent or not yet known        (never due)
//   mark 1  listed, to be fetched           (due on every poll)
//   mark 2  fetched without result: waits   (due when the countdown has run out; it is reloaded)
//   mark 3  done                            (never due)
// The countdown spaces out the retries of an entry whose fetch did not complete: it is tried again
// on every (reload + 1)-th poll.
//
// Main thread only, by the cache that owns it.
class DefinitionData {
public:
    static constexpr uint32_t kTicksPerSecond = 50;

    enum Mark : uint8_t { Absent = 0, Listed = 1, Waiting = 2, Done = 3 };

    // n zero bytes; the reload is max(2, ticksPerSecond / 10).
    explicit DefinitionData(uint32_t n, uint32_t ticksPerSecond = kTicksPerSecond);

    // True when entry pos is due for a fetch; a running countdown goes down by one.
    [[nodiscard]] bool PollUpdateCountdown(uint32_t pos);
    // Sets the mark, keeping the countdown bits.
    void SetMark(uint32_t pos, Mark mark) { m_marks.Data()[pos] = uint8_t((m_marks.Data()[pos] & 0x3f) | (mark << 6)); }
    // Mark 2 with a full countdown.
    void SetWaiting(uint32_t pos) { m_marks.Data()[pos] = uint8_t(0x80 | (m_reload & 0x3f)); }

    [[nodiscard]] Mark MarkOf(uint32_t pos) const { return Mark(m_marks.Data()[pos] >> 6); }
    [[nodiscard]] uint8_t Byte(uint32_t pos) const { return m_marks.Data()[pos]; }
    void SetByte(uint32_t pos, uint8_t value) { m_marks.Data()[pos] = value; }
    [[nodiscard]] uint32_t Reload() const { return m_reload; }
    [[nodiscard]] uint32_t Size() const { return uint32_t(m_marks.Size()); }

private:
    Vector<uint8_t> m_marks;
    uint32_t m_reload = 2;
};

} // namespace hvn
