/*
 * Acknowledges a finished load at most once per pending mark: nothing happens while the loading
 * hold is on, and the mark is cleared before the connection test, so a dropped acknowledgement is
 * not retried.
 */
#include "world/WorldFrame.h"
#include "world/WorldState.h"

#include <cstdio>

namespace hvn {

bool WorldState::AcknowledgeLoad(uint64_t nowMs, LoadAcknowledgementLink& link)
{
    if (ackPending == 0 || loadingHold.on)
        return false;
    ackPending = 0;
    link.ResetPicking();
    if (!link.IsConnected()) {
        std::fprintf(stderr, "world: load acknowledgement dropped: not connected\n");
        return false;
    }
    link.SendLoadAcknowledgement(LoadAcknowledgementBody(nowMs, ackStartMs));
    return true;
}

} // namespace hvn
