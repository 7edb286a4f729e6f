#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// 32-bit FNV-1 (multiply, then exclusive-or each byte; not the FNV-1a order), the hash of every
// text key of the client's own tables. Pure; any thread.
constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

[[nodiscard]] constexpr uint32_t FnvHashRange(const char* first, const char* last)
{
    uint32_t hash = kFnvOffsetBasis;
    for (; first != last; ++first)
        hash = (hash * kFnvPrime) ^ static_cast<uint8_t>(*first);
    return hash;
}

// The hash of a zero-terminated text; a null text hashes like the empty one.
[[nodiscard]] constexpr uint32_t FnvHashCString(const char* text)
{
    uint32_t hash = kFnvOffsetBasis;
    for (; text != nullptr && *text != 0; ++text)
        hash = (hash * kFnvPrime) ^ static_cast<uint8_t>(*text);
    return hash;
}

} // namespace hvn
