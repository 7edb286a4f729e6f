#pragma once

#include <cstdint>
#include <string_view>

namespace hvn {

// The hash by which archive groups are found by name: h = h x 31 + c over the exact bytes of
// the name, each byte taken as signed, in wrapping 32-bit arithmetic. NameHash("main") is
// 3343801.
[[nodiscard]] constexpr int32_t NameHash(std::string_view name)
{
    uint32_t hash = 0;
    for (char c : name)
        hash = hash * 31u + uint32_t(int32_t(static_cast<signed char>(c)));
    return int32_t(hash);
}

inline constexpr int32_t MainGroupNameHash = NameHash("main");
static_assert(MainGroupNameHash == 3343801);

} // namespace hvn
