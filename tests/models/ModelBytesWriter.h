#pragma once
// Writes small model files byte by byte for the decoder's edge cases, in the file's own byte
// order (little-endian, texture coordinates big-endian).

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hvn::test {

struct ModelBytesWriter {
    std::vector<uint8_t> bytes;

    ModelBytesWriter& U8(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    ModelBytesWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    ModelBytesWriter& U16BigEndian(uint32_t v) { return U8(v >> 8).U8(v); }
    ModelBytesWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    ModelBytesWriter& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
    ModelBytesWriter& U16s(std::initializer_list<uint32_t> values)
    {
        for (uint32_t v : values)
            U16(v);
        return *this;
    }
    // A header: three unread bytes, then the four counts.
    ModelBytesWriter& Header(uint32_t meshParts, uint32_t quadBatches, uint32_t triangles, uint32_t points)
    {
        return U8('K').U8('L').U8('N').U16(meshParts).U8(quadBatches).U8(triangles).U8(points);
    }
    // Vertices numbered from 0: position (i, -i, 2i), normal (1, 2, 3), tangent (4, 5, 6, -1),
    // texture coordinates (i, 0x1234).
    ModelBytesWriter& Vertices(uint32_t count)
    {
        U16(count);
        for (uint32_t i = 0; i < count; ++i)
            U16(i).U16(uint32_t(-int32_t(i))).U16(2 * i);
        for (uint32_t i = 0; i < count; ++i)
            U8(1).U8(2).U8(3);
        for (uint32_t i = 0; i < count; ++i)
            U8(4).U8(5).U8(6).U8(0xFF);
        for (uint32_t i = 0; i < count; ++i)
            U16BigEndian(i).U16BigEndian(0x1234);
        return *this;
    }
};

} // namespace hvn::test
