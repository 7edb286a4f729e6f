#pragma once
// The archive server handshake the benchmarks send: opcode 15, the length of the rest (15), build
// 921 and sub-build 1 as big-endian 32-bit numbers, the text "bench" with its terminating zero,
// and locale 0.

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> BenchArchiveHandshake()
{
    // Spelled out byte by byte: gcc's -Warray-bounds misreads a vector insert of a short array.
    return { 15, 15,
             0, 0, 0x03, 0x99,
             0, 0, 0, 1,
             'b', 'e', 'n', 'c', 'h', 0,
             0 };
}
