#pragma once

#include "core/PacketBuffer.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace hvn::ModelBytes {

// The model format is little-endian apart from its texture coordinates. These readers work on a
// block taken from the buffer whole, so each record is bounds-checked once.

// The next n bytes of data, or null with the buffer's error flag set when fewer remain.
inline const uint8_t* Take(PacketBuffer& data, size_t n)
{
    if (data.HasError() || n > data.Remaining()) {
        data.SetError();
        return nullptr;
    }
    const uint8_t* bytes = data.Data() + data.Position();
    data.Skip(n);
    return bytes;
}

inline uint16_t U16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint16_t U16BigEndian(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline float F32(const uint8_t* p)
{
    return std::bit_cast<float>(U32(p));
}

} // namespace hvn::ModelBytes
