#pragma once
// A tiny big-endian byte writer for hand-made records in the definition tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hvn::test {

struct RecordBytes {
    std::vector<uint8_t> bytes;

    RecordBytes& u8(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    RecordBytes& u8s(std::initializer_list<uint32_t> values)
    {
        for (uint32_t v : values)
            u8(v);
        return *this;
    }
    RecordBytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    RecordBytes& u24(uint32_t v) { return u8(v >> 16).u16(v); }
    RecordBytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    std::vector<uint8_t> end() const
    {
        std::vector<uint8_t> out = bytes;
        out.push_back(0);
        return out;
    }
};

} // namespace hvn::test
