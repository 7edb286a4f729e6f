#pragma once

// Replies of the stand-in lobby/game server's login exchange, as the hexadecimal texts its
// script takes.

#include "core/PacketBuffer.h"

#include <cstdio>
#include <string>

namespace kiln_test {

inline std::string Hex(const hvn::PacketBuffer& b)
{
    std::string out;
    char digits[3];
    for (size_t i = 0; i < size_t(b.Position()); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", b.Data()[i]);
        out += digits;
    }
    return out;
}

// A lobby success: code 2, the payload length, the payload (assigned world 12 at 127.0.0.1).
inline std::string LobbySuccessReply()
{
    hvn::PacketBuffer p(256);
    p.WriteU8(0);
    p.WriteU8(2); // rights
    p.WriteU8(0);
    p.WriteU8(0);
    p.WriteU16(0);
    p.WriteU8(0);
    p.WriteU8(0);
    p.WriteU8(0);
    p.WriteU8(0);
    p.WriteU64(1);
    p.WriteU8(0);
    p.WriteU32(0);
    p.WriteU8(0);
    p.WriteU32(0);
    p.WriteU32(0);
    for (int i = 0; i < 3; ++i)
        p.WriteU16(0);
    p.WriteU32(0);
    p.WriteU8(0);
    p.WriteU16(0);
    p.WriteU16(0);
    p.WriteU8(0);
    p.WriteVersionedUtf8AsCp1252("Zed", 3);
    p.WriteU8(0);
    p.WriteU32(0);
    p.WriteU16(12);
    p.WriteVersionedUtf8AsCp1252("127.0.0.1", 9);
    p.WriteU16(40012);
    p.WriteU16(50012);
    char head[8];
    std::snprintf(head, sizeof head, "02%02x", unsigned(p.Position()));
    return head + Hex(p);
}

// A game login's success: code 2, the payload length, the payload (rights 1, the player's index,
// no display name).
inline std::string GameSuccessReply(int playerIndex)
{
    hvn::PacketBuffer p(64);
    p.WriteU8(0);
    p.WriteU8(1); // rights
    for (int i = 0; i < 5; ++i)
        p.WriteU8(0);
    p.WriteU16(uint32_t(playerIndex));
    p.WriteU8(0);
    p.WriteU8(0);
    p.WriteU16(9);
    p.WriteU8(0);
    p.WriteCString("", 0);
    p.WriteU16(0);
    p.WriteU32(0);
    char head[8];
    std::snprintf(head, sizeof head, "02%02x", unsigned(p.Position()));
    return head + Hex(p);
}

} // namespace kiln_test
