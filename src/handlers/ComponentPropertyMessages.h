#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The messages that set one property of an interface component. None touches the component: each
// stores the server's value in the component index's change of that property, which the tick's
// synchronisation applies, and counts itself there. A cut body is an Error with nothing stored
// or counted. Main thread only (as every handler).
//
// 9: colour (5-5-5 widened to 8-8-8). 12: font. 23: model view angles and zoom. 39: position.
// 55: the text's second flag. 78: graphic. 88: item and count, then the item's model view.
// 91: scroll y. 96: hidden. 115: animation. 129: recolour slot. 138: retexture slot.
// 167: the graphic's flag.
[[nodiscard]] HandlerStatus HandleSetComponentColour(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentFont(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentView(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentPosition(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentTextFlag(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentGraphic(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentItem(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentScroll(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentHidden(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentAnimation(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentRecolour(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentRetexture(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentGraphicFlag(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

// The model messages: the model a model component shows, as (kind code, value, parameter).
// 82: model id (1). 111: id (2). 93: player index with a parameter (3). 63: the local player (3).
// 101: the local player (5). 125: player index with a parameter (5). 165: preview character
// -2 - n (5). 66: two ids packed high << 16 | low with a parameter (7).
[[nodiscard]] HandlerStatus HandleSetComponentModel(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentModelById(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentPlayerModel(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentLocalPlayerModel(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentLocalPlayerHead(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentPlayerHead(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentPreviewHead(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetComponentPackedModel(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

// 16: the world marker, its tile offsets made world positions from the scene base.
[[nodiscard]] HandlerStatus HandleSetWorldMarker(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
