#pragma once
// Writes terrain tile files entry by entry, as the archives carry them, for the tests of the
// decoder, the grid fill and the build request.

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn::test {

// One tile entry; an entry whose flags are 0 is empty.
struct TileEntry {
    uint8_t f = 0;
    uint8_t height = 0;
    uint8_t secondHeight = 0;
    int32_t base = -1;
    uint16_t colour = 0;
    int32_t layer = -1;
    int32_t altLayer = -1;
    uint8_t shape = 0;
    int32_t altBase = -1;
};

// Flag bits of an entry: 0x01 a plain tile, 0x10 extended, 0x08 the linked bit (tile flag bit 2).
constexpr uint8_t kPlain = 0x01;
constexpr uint8_t kExtended = 0x10;
constexpr uint8_t kLinked = 0x08;

inline void PutSmart(std::vector<uint8_t>& out, int32_t value)
{
    if (value < 0x80) {
        out.push_back(uint8_t(value));
    } else {
        out.push_back(uint8_t(((value + 0x8000) >> 8) & 0xFF));
        out.push_back(uint8_t(value & 0xFF));
    }
}

inline void PutEntry(std::vector<uint8_t>& out, const TileEntry& e)
{
    out.push_back(e.f);
    out.push_back(e.height);
    if (e.f == 0)
        return;
    bool extended = (e.f & kExtended) != 0;
    if (extended)
        out.push_back(e.secondHeight);
    PutSmart(out, e.base + 1);
    if (e.base != -1) {
        out.push_back(uint8_t(e.colour >> 8));
        out.push_back(uint8_t(e.colour & 0xFF));
    }
    PutSmart(out, e.layer + 1);
    if (extended)
        PutSmart(out, e.altLayer + 1);
    if (e.layer != -1) {
        out.push_back(e.shape);
        if (extended)
            PutSmart(out, e.altBase + 1);
    }
}

using TileFunction = std::function<TileEntry(int32_t x, int32_t z)>;

// One level block: the level byte, then 66 rows of 66 entries.
inline void PutBlock(std::vector<uint8_t>& out, uint8_t level, const TileFunction& tile)
{
    out.push_back(level);
    for (int32_t x = 0; x < 66; ++x)
        for (int32_t z = 0; z < 66; ++z)
            PutEntry(out, tile(x, z));
}

inline TileFunction Everywhere(TileEntry entry)
{
    return [entry](int32_t, int32_t) { return entry; };
}

}
