#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Message 80: the zone base moves to the scene base plus two signed offsets of 8 tiles, on the
// given level. Main thread only (as every handler).
[[nodiscard]] HandlerStatus HandleSetZoneBase(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

// Message 6: sets the zone base like message 80 (with other byte forms), then runs each
// sub-message through the zone table, each reading the rest of the batch, until the size is
// reached. A sub-opcode above 14, an unbound variable-size entry, a sub-message that cannot be
// read or whose handler answers Error end the batch with Error; what ran before stays applied.
[[nodiscard]] HandlerStatus HandleZoneBatch(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
