#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The messages that change the session as a whole, the world list and the client identifier.
// Each answers Error for a body that does not decode, having changed nothing. Main thread only.

// 174: the full reset. The archive connection is dropped, the session ends (mode 0), the loaded
// content goes, a new game login starts and the archive connects again.
[[nodiscard]] HandlerStatus HandleFullReset(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 141: a move to another world (world id, host, ports, hop flag), then mode 37, whose login goes
// there. A host that is not a host name or address is refused.
[[nodiscard]] HandlerStatus HandleWorldHop(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 100: a logout with a reason that also forgets the saved sign-in and revokes its token, unless
// the client keeps them.
[[nodiscard]] HandlerStatus HandleLogoutRevoke(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 122: a logout with a reason; back to the lobby when the login manager says so, never for 20.
[[nodiscard]] HandlerStatus HandleLogout(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 145: a probe answered at once with client message 24 (its two values and 0 - min(frames,
// 255)).
[[nodiscard]] HandlerStatus HandleProbe(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 130: the end of a loading phase.
[[nodiscard]] HandlerStatus HandleLoadingPhaseDone(HandlerContext& context, PacketBuffer& body, int size,
                                                   IsaacCipher* incoming);
// 177: the lobby's host, id and ports.
[[nodiscard]] HandlerStatus HandleSetLobbyEndpoint(HandlerContext& context, PacketBuffer& body, int size,
                                                   IsaacCipher* incoming);
// 150: one part of the world list; a refused list answers Error and keeps the current one.
[[nodiscard]] HandlerStatus HandleWorldListPart(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 127: a new client identifier with its CRC-32; a wrong check value changes nothing.
[[nodiscard]] HandlerStatus HandleSetClientUid(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
