#pragma once

// Inflating a compressed row or container whose whole input is at hand, into an output whose
// exact size is known: libdeflate's whole-buffer decoder, several times faster than zlib's
// streaming one. Data that arrives in pieces still goes through zlib.

#include <cstdint>
#include <span>

namespace hvn {

// A zlib stream (header, deflate data, Adler-32) that fills out exactly; bytes after the
// stream's end are ignored, as zlib's inflate ignores them. Any thread (each has its own
// decoder).
[[nodiscard]] bool InflateZlibWhole(std::span<const uint8_t> in, std::span<uint8_t> out);

// Raw deflate data that fills out exactly and ends exactly at the end of in. Any thread.
[[nodiscard]] bool InflateDeflateWhole(std::span<const uint8_t> in, std::span<uint8_t> out);

// The CRC-32 and the Adler-32 of a whole buffer, equal to zlib's crc32 and adler32 started from
// their initial values, through libdeflate's vectorised routines (several times zlib's speed on
// the group replies every cold fetch checks). Any thread.
[[nodiscard]] uint32_t Crc32Whole(std::span<const uint8_t> bytes);
[[nodiscard]] uint32_t Adler32Whole(std::span<const uint8_t> bytes);

} // namespace hvn
