#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The messages that open, move and close sub-interfaces and replace the root interface. Every one
// counts itself with the component index when it is applied. An opening message answers NotReady
// until the root interface has loaded, Error for an interface or a parent component that does
// not exist (nothing opened, nothing counted). Main thread only (as every handler).
//
// 19: opens an interface attached to an item on a tile stack.
[[nodiscard]] HandlerStatus HandleOpenTileStackInterface(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 20: opens an interface attached to a character.
[[nodiscard]] HandlerStatus HandleOpenCharacterInterface(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 25: opens an interface attached to a player.
[[nodiscard]] HandlerStatus HandleOpenPlayerInterface(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 126: opens an interface attached to a placed object. A shape byte announcing a transform
// block, which the message's fixed body has no room for, is an Error.
[[nodiscard]] HandlerStatus HandleOpenPlacedObjectInterface(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 42: moves the sub-interface of one parent component to another, closing what the destination
// showed; nothing when the source shows none.
[[nodiscard]] HandlerStatus HandleMoveSubInterface(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 81: closes the sub-interface of a parent component and drops the held continue component.
[[nodiscard]] HandlerStatus HandleCloseSubInterface(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 87: replaces the root interface; it loads on the interface manager's next pass.
[[nodiscard]] HandlerStatus HandleSetRootInterface(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
