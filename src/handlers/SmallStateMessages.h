#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Messages that each change one small item of client state. Main thread only (as every handler).
// 28: minimap mode = m mod 3, interface flag = (m < 3).
[[nodiscard]] HandlerStatus HandleSetMinimapMode(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 131: the world update value; marks the component index changed.
[[nodiscard]] HandlerStatus HandleSetWorldValue(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 132: the option menu flag (byte 127), also set on the option menu when the context has one;
// marks the component index changed.
[[nodiscard]] HandlerStatus HandleSetOptionMenuFlag(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 137: removes the keyed character of key -2 - b, if there is one.
[[nodiscard]] HandlerStatus HandleRemoveKeyedCharacter(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 52: drops the server-provided temporary variable domain.
[[nodiscard]] HandlerStatus HandleDropDomainVarTable(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 133: the server applied the uploaded client variables: the batch is released once all applied.
[[nodiscard]] HandlerStatus HandleRunDeferredVarCallbacks(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 47: sets or empties one slot of the server slot table and stamps it. A row above 2 or a slot
// above 7 is an Error.
[[nodiscard]] HandlerStatus HandleSetServerSlot(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 136, 40 and 191: accepted, not read.
[[nodiscard]] HandlerStatus HandleIgnoreBody(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
