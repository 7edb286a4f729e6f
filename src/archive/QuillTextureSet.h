#pragma once

#include "archive/DataBlock.h"

namespace hvn {

// Turns a decompressed texture set (image count N; per image a mip count M and M length-prefixed
// PNG files) into raw pixels: M, the first mip's width W and height H (big-endian), then for every
// image each mip m as (W >> m) x (H >> m) RGBA pixels. A later image whose mip count or size
// differs from the first's ends the copy; its place stays zero. N = 0 gives an empty block.
//
// False, with the block left as it was, when a PNG does not decode or the set is cut short or
// would decode to more than a container may hold: such a set must not be taken for a texture.
// Any thread.
[[nodiscard]] bool DecodeTextureSet(DataBlock& bytes);

} // namespace hvn
