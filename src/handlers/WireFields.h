#pragma once

#include "core/PacketBuffer.h"

#include <cstdint>

namespace hvn {

// The byte orders and byte transforms the interface messages' fields travel in. Each reads through
// the buffer's bounded readers, so a cut body only sets the buffer's error flag.
namespace WireFields {

// Bytes b0 b1 b2 b3 as b1 << 24 | b0 << 16 | b3 << 8 | b2.
inline uint32_t ReadU32InverseMixed(PacketBuffer& body)
{
    const uint32_t b0 = body.ReadU8();
    const uint32_t b1 = body.ReadU8();
    const uint32_t b2 = body.ReadU8();
    const uint32_t b3 = body.ReadU8();
    return b1 << 24 | b0 << 16 | b3 << 8 | b2;
}

inline uint16_t ReadU16LE(PacketBuffer& body)
{
    const uint32_t low = body.ReadU8();
    return uint16_t(body.ReadU8() << 8 | low);
}

// The low byte first, sent as value + 128.
inline uint16_t ReadU16LowFirstAdd128(PacketBuffer& body)
{
    const uint32_t low = uint8_t(body.ReadU8() - 128);
    return uint16_t(body.ReadU8() << 8 | low);
}

// The high byte first; the low byte sent as value + 128.
inline uint16_t ReadU16HighFirstAdd128(PacketBuffer& body)
{
    const uint32_t high = body.ReadU8();
    return uint16_t(high << 8 | uint8_t(body.ReadU8() - 128));
}

// A byte sent as value + 128.
inline uint8_t ReadU8Add128(PacketBuffer& body)
{
    return uint8_t(body.ReadU8() - 128);
}

// A byte sent negated.
inline uint8_t ReadU8Negated(PacketBuffer& body)
{
    return uint8_t(0 - body.ReadU8());
}

// A byte sent as 128 - value.
inline uint8_t ReadU8Subtract128(PacketBuffer& body)
{
    return uint8_t(128 - body.ReadU8());
}

// The u16 form of the client messages: high byte, then the low byte + 128.
inline void WriteU16HighFirstAdd128(PacketBuffer& body, uint32_t value)
{
    body.WriteU8((value >> 8) & 0xff);
    body.WriteU8((value + 128) & 0xff);
}

} // namespace WireFields

} // namespace hvn
