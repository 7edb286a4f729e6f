/*
 * Gives the archive tests a shared byte vector type, a fixture loader and big-endian 32-bit
 * access, so that they can build or damage tables in the archive's byte order.
 */
#pragma once

#include "support/TreePaths.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn::test {

using Bytes = std::vector<uint8_t>;

// Reads a file made by tools/archive_fixtures.py at build time; empty when it is missing.
inline Bytes ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(KILN_ARCHIVE_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The four bytes must already exist, since nothing is resized or checked: 0x01020304 at offset 2
// fills bytes 2 to 5 with 1, 2, 3, 4.
inline void PutU32BE(Bytes& bytes, size_t at, uint32_t value)
{
    bytes[at] = uint8_t(value >> 24);
    bytes[at + 1] = uint8_t(value >> 16);
    bytes[at + 2] = uint8_t(value >> 8);
    bytes[at + 3] = uint8_t(value);
}

inline uint32_t GetU32BE(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

} // namespace hvn::test
