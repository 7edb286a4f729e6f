/*
 * Keeps one mark byte per entry and decides on each poll whether that entry is due for a fetch.
 */
#include "definitions/DefinitionData.h"

namespace hvn {

DefinitionData::DefinitionData(uint32_t n, uint32_t ticksPerSecond)
{
    m_marks.AppendZeros(n);
    uint32_t tenth = ticksPerSecond / 10;
    m_reload = tenth > 2 ? tenth : 2;
}

bool DefinitionData::PollUpdateCountdown(uint32_t pos)
{
    uint8_t& b = m_marks.Data()[pos];
    switch (b >> 6) {
    case Listed:
        return true;
    case Waiting: {
        uint8_t countdown = b & 0x3f;
        if (countdown > 0) {
            b = uint8_t((b & 0xc0) | (countdown - 1));
            return false;
        }
        // At 50 ticks per second the reload is 5, so five polls answer false and the sixth true.
        b = uint8_t((b & 0xc0) | (m_reload & 0x3f));
        return true;
    }
    default:
        return false;
    }
}

} // namespace hvn
