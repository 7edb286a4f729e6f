#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The placed-object change messages. Each decodes its body into a placement record and queues it
// on the context's placement changes, which the world update applies later; nothing happens to
// the scene here. Tiles are zone-relative (the position byte's bits 4-6 and 0-2 added to the
// zone base) except for message 48's packed tile. Walls of shape 2 and wall decorations of
// shape 8 added or removed by 8, 41 and 45 get a second record for their secondary slot (shape 23
// turned a quarter further, or 24 turned half a turn further).
//
// A body cut short, a tile outside 0..16,383 and, for the fixed bodies of 45, 48 and 79, a shape
// byte that announces a transform block (which they have no room for) are errors: nothing is
// queued. Without a placement store a well-formed message changes nothing.

// Message 8: an object is added or replaced (mode 2); the map view is told.
[[nodiscard]] HandlerStatus HandleAddPlacedObject(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 41: an object is added or replaced (mode 4) with optional override lists.
[[nodiscard]] HandlerStatus HandleReplacePlacedObject(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 45: the slot is emptied in the store and a removal (mode 3) queued; the map view is told.
[[nodiscard]] HandlerStatus HandleRemovePlacedObject(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 48: the state of the object at a packed tile changes (mode 1).
[[nodiscard]] HandlerStatus HandlePlacedObjectStateAt(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 79: the state of the object at a zone tile changes (mode 1).
[[nodiscard]] HandlerStatus HandlePlacedObjectState(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
