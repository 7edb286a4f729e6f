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

namespace hvn {

// The tile messages of the current zone. A tile byte names base x + bits 4-6, base z + bits 0-2
// on the zone base's level. Bodies cut short are errors (nothing applied); a store, scene or
// audio manager the application has not made yet makes a message change nothing.

// Message 105: an item dropped by another player joins the tile's stack (the local player's own
// drops are already shown).
[[nodiscard]] HandlerStatus HandleAddTileItem(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 117: an item joins the tile's stack.
[[nodiscard]] HandlerStatus HandleAddTileItemShort(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 68: the entries of an item with the old count get the new count.
[[nodiscard]] HandlerStatus HandleSetTileItemCount(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 98: the first entry of the item leaves the tile's stack; an emptied stack goes.
[[nodiscard]] HandlerStatus HandleRemoveTileItem(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 56: the zone becomes the zone base and is cleared: its item stacks, the placement
// changes remembered and waiting for it (the kept region then follows the scene base), and in
// the current scene the objects changes made there and the state changes matched there.
[[nodiscard]] HandlerStatus HandleClearZone(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 7 and zone entry 4 (one more byte: 1 picks mixer group 8 instead of 6): a sound at a
// tile of the kept region, heard within (byte >> 4) tiles, played (byte & 7) times.
[[nodiscard]] HandlerStatus HandleAreaSound(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleZoneAreaSound(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 151: the models of one shape of an object definition are requested ahead of use
// (shape 23 stands for 2, 24 for 8). Nothing while the definition is not available.
[[nodiscard]] HandlerStatus HandlePreloadObjectModels(HandlerContext& context, PacketBuffer& body, int size,
                                                      IsaacCipher* incoming);
// Messages 163 and 123: a projectile between two points of the zone (half tiles, or tile
// centres); effect id 65,535 launches nothing.
[[nodiscard]] HandlerStatus HandleLaunchEffect(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleLaunchTileEffect(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
