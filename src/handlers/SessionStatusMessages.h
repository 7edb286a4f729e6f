#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// One-byte messages that set the session's status values; a byte outside a value's set stores 3.
// Main thread only (as every handler).
[[nodiscard]] HandlerStatus HandleSetSessionStatusA(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);    // 172
[[nodiscard]] HandlerStatus HandleSetSessionStatusB(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);    // 173
[[nodiscard]] HandlerStatus HandleSetSessionStatusC(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);    // 175
// 183: also empties the status text.
[[nodiscard]] HandlerStatus HandleSetSessionStatusText(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
