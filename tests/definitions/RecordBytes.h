/*
 * Appends each value to one growing vector and hands back the same object, so a record is written
 * as one chain.
 */
#pragma once
// A tiny big-endian byte writer for hand-made records in the definition tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hvn::test {

struct RecordBytes {
    std::vector<uint8_t> bytes;

    RecordBytes& U8(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    RecordBytes& U8s(std::initializer_list<uint32_t> values)
    {
        for (uint32_t v : values)
            U8(v);
        return *this;
    }
    // Built on U8, which keeps the low byte: 300 gives 1, then 44.
    RecordBytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    RecordBytes& U24(uint32_t v) { return U8(v >> 16).U16(v); }
    RecordBytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    // Adds the 0 to a copy, so the writer can still be extended.
    std::vector<uint8_t> End() const
    {
        std::vector<uint8_t> out = bytes;
        out.push_back(0);
        return out;
    }
};

} // namespace hvn::test
