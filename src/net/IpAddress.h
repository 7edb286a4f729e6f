#pragma once

#include <cstdint>

namespace hvn {

// A peer address: kind 0 for IPv4 (its 4 bytes first), 1 for IPv6; bytes in network order.
struct IpAddress {
    uint8_t kind = 0;
    uint8_t bytes[16] {};
};

} // namespace hvn
