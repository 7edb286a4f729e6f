#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Messages that fill and remove item containers. Main thread only (as every handler). Each
// reads its whole body before it changes anything: a body cut inside an entry or a slot record
// is an Error and leaves the containers as they were. Every handled message logs the container
// id in the change log's container ring.
//
// 108: a container rebuilt from slot 0: it has at least its definition's slot count, and each
// written slot's item variables are replaced by the entry's.
[[nodiscard]] HandlerStatus HandleUpdateInventory(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 67: removes a container (also handled when there is none).
[[nodiscard]] HandlerStatus HandleDeleteInventory(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 49: slot records by slot index into a container, made when absent; the other slots stay.
[[nodiscard]] HandlerStatus HandleContainerMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
