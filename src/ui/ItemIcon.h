#pragma once

#include "archive/ArchiveStatus.h"

#include <cstdint>

namespace hvn {

class GraphicProperties;
class ObjectSprites;

// Asks the object-sprite renderer for the icon of (itemId, count) with the block's outline and
// shadow colour (and the player's appearance when the block says so), keeping a ready icon as the
// block's drawn sprite. A newly rendered icon without the player's appearance is registered with
// the application's icon registry. NotFound without a renderer.
//
// Main thread only.
[[nodiscard]] ArchiveStatus RequestItemIcon(ObjectSprites* icons, GraphicProperties& block, int32_t itemId,
                                            int32_t count);

} // namespace hvn
