#pragma once

#include "archive/ArchiveStatus.h"

#include <cstdint>

namespace hvn {

struct CursorDefinition;
struct CursorImage;
class TextureGroupSource;

// The window cursor of a cursor definition: the first frame of its sprite as 32-bit pixels (the
// bytes red, green, blue, alpha) with the definition's hot spot moved from the sprite's canvas
// into the frame and kept within the frame's size. Pending while the sprite is on its way;
// NotFound without a sprite id, a source, the sprite group, or a frame that decodes.
[[nodiscard]] ArchiveStatus LoadCursorImage(const CursorDefinition& definition, TextureGroupSource* sprites,
                                            CursorImage& out);

} // namespace hvn
