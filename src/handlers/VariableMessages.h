#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The id rings of the change log that the variable messages write: the player variables' ring,
// into which the tick moves committed player variables, and the ring of the server temporary
// domain's variables.
inline constexpr int kPlayerVarRing = 3;
inline constexpr int kTempDomainRing = 0;

// Messages that set, clear or reset variables. Main thread only (as every handler). Each reads
// its whole body before it changes anything; a cut body is an Error.
//
// 26, 71 (integer) and 57, 97 (string): a client variable (domain 2) queued in the component
// index as kind 1 or 2 under the definition's id. The index's message count moves even when the
// variable has no definition.
[[nodiscard]] HandlerStatus HandleSetVarLarge(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetVarSmall(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetVarStringLarge(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetVarString(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 65, 110: a bit field of a client variable, through the component index.
[[nodiscard]] HandlerStatus HandleSetPVarBitLarge(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetPVarBitSmall(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 33, 50: a bit field of a player variable, received by the player variables.
[[nodiscard]] HandlerStatus HandleSetClientPVarBitLarge(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetClientPVarBitSmall(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 103: empties the player variables and marks their whole ring changed.
[[nodiscard]] HandlerStatus HandleResetClientPVars(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 43: a new empty server temporary domain replaces the old one.
[[nodiscard]] HandlerStatus HandleClearDomainVars(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 112: one variable of the server temporary domain (made when absent), read by its value type.
// A variable without a definition cannot be read: Error.
[[nodiscard]] HandlerStatus HandleSetDomainVar(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 83 (32-bit value) and 107 (8-bit value): a player variable from the server. A variable without
// a definition: Error.
[[nodiscard]] HandlerStatus HandleSetPlayerVarLarge(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetPlayerVarSmall(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
