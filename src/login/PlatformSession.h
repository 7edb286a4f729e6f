#pragma once

#include "core/String.h"

#include <cstdint>
#include <memory>

namespace hvn {

// What a gaming platform's integration hands the client for the social login: the platform's
// application number and, once asked for, a session ticket. The application owns one; a platform
// integration outside the client fills it.
//
// Main thread only.
struct PlatformSession {
    enum TicketStatus : int32_t { Unknown = 0, Ready = 1, Unavailable = 2 };

    struct Ticket {
        String text;
        int32_t status = Unknown;
    };

    int32_t appId = 0;
    std::unique_ptr<Ticket> ticket;
};

} // namespace hvn
