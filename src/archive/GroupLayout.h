#pragma once

#include "archive/DataBlock.h"

#include <cstdint>
#include <span>

namespace hvn {

// Multi-file groups arrive in a transfer layout (the files cut into interleaved chunks, a table
// of piece sizes at the end) and are kept in an indexed layout: format byte 1, then F + 1
// big-endian offsets (file 0 ... file F - 1, then the end), then the files one after another.
// A group with a single file is that file's bytes and is never unpacked.

inline constexpr uint8_t IndexedGroupFormat = 1;
inline constexpr uint32_t MaxGroupFiles = 0xffff;

// Rearranges a decompressed group of `fileCount` files from the transfer layout into the indexed
// layout. False, with `out` empty, when the size table does not fit the data (a table longer
// than the data, a negative piece, pieces that run into the table) or the file count exceeds
// MaxGroupFiles. Any thread may call it.
[[nodiscard]] bool UnpackGroupFiles(DataBlock& out, std::span<const uint8_t> decoded, uint32_t fileCount);

// The bytes of the file in `slot` of an indexed-layout group, as a view into `group`. False when
// the offset entries lie outside the group or do not satisfy start <= end <= group size.
[[nodiscard]] bool GroupFileBytes(std::span<const uint8_t> group, uint32_t slot, std::span<const uint8_t>& file);

// Copies the file in `slot` of an indexed-layout group into `out` (checked as GroupFileBytes).
[[nodiscard]] bool ExtractGroupFile(DataBlock& out, std::span<const uint8_t> group, uint32_t slot);

} // namespace hvn
