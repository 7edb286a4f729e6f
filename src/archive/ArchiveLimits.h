#pragma once
// The sizes every part of the archive store shares: the store's tables, the disk cache's files
// and the master index decoder are all sized from these.

#include <cstdint>

namespace hvn {

// Archive ids run from 0 to 61; the master index lists no more archives than this.
inline constexpr uint32_t ArchiveCount = 62;

// The request classes: 0 is served first and 3 last. Class 3 also keeps an archive out of the
// background prefetch.
inline constexpr uint8_t RequestClassCount = 4;
// The last class; requests of a higher class are served as this one.
inline constexpr uint8_t LastRequestClass = RequestClassCount - 1;

} // namespace hvn
