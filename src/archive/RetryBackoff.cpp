#include "archive/RetryBackoff.h"

#include <algorithm>

namespace hvn {

void RetryBackoff::Refused(uint64_t nowMs)
{
    m_delayMs = m_refusals == 0 ? std::min(m_firstDelayMs, MaxDelayMs) : std::min(m_delayMs * 2, MaxDelayMs);
    // The count only needs to reach the report threshold; it stops well short of wrapping.
    if (m_refusals < UINT32_MAX)
        ++m_refusals;
    m_nextAskMs = nowMs + m_delayMs;
}

void RetryBackoff::Accepted()
{
    m_refusals = 0;
    m_delayMs = 0;
    m_nextAskMs = 0;
}

} // namespace hvn
