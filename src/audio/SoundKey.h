#pragma once

#include <cstdint>

namespace hvn {

// The cache key of a sound: id x 2 + 1 for the streamed variant, a 32-bit value widened to 64
// bits, so one id may be cached twice (whole and streamed). Any thread.
using SoundKey = uint64_t;

[[nodiscard]] inline SoundKey MakeSoundKey(int32_t id, bool streamed)
{
    return SoundKey(uint32_t(id) * 2u + (streamed ? 1u : 0u));
}

} // namespace hvn
