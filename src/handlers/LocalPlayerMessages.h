#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Messages that set single values of the logged-in player's record; before the first login there
// is no record and a whole message changes nothing. Main thread only (as every handler).
// 184: the signed 24-bit value and the flag (set when its byte is 1).
[[nodiscard]] HandlerStatus HandleSetLocalPlayerFlagValue(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 99: the address.
[[nodiscard]] HandlerStatus HandleSetLocalPlayerAddress(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 144: the packed id (kind in bits 16-23, index in bits 0-15).
[[nodiscard]] HandlerStatus HandleSetLocalPlayerPackedId(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 166 and 170: the option modes of white and of yellow target names.
[[nodiscard]] HandlerStatus HandleSetOptionModeWhite(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetOptionModeYellow(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
