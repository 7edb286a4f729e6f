#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// 102: a player option (slot + 128, text, value with 0xffff as -1, flag byte 0 for set).
[[nodiscard]] HandlerStatus HandleSetPlayerOption(HandlerContext& context, PacketBuffer& body, int size,
                                                  IsaacCipher* incoming);
// 180: a web address enciphered with the incoming cipher stream, opened in the browser when it is
// an http or https address.
[[nodiscard]] HandlerStatus HandleOpenWebAddress(HandlerContext& context, PacketBuffer& body, int size,
                                                 IsaacCipher* incoming);
// 106: a mode byte and one or (mode 1) two enciphered addresses; the second wins when not empty.
[[nodiscard]] HandlerStatus HandleOpenWebAddressPair(HandlerContext& context, PacketBuffer& body, int size,
                                                     IsaacCipher* incoming);
// 194: a text over a tile of the current zone.
[[nodiscard]] HandlerStatus HandleTileText(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
