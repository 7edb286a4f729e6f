#pragma once
// The archive server handshake the benchmarks send: opcode 15, its length, build 921 and
// sub-build 1, the text "bench", and locale 0.

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> BenchArchiveHandshake()
{
    const char text[] = "bench";
    std::vector<uint8_t> h = { 15, uint8_t(sizeof text - 1 + 10), 0, 0, 3, 0x99, 0, 0, 0, 1 };
    // Room for the whole handshake first: growing inside insert trips a false out-of-bounds
    // warning of GCC 12 at -O3.
    h.reserve(h.size() + sizeof text - 1 + 2);
    h.insert(h.end(), text, text + sizeof text - 1);
    h.push_back(0);
    h.push_back(0);
    return h;
}
