#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The messages that write interface state outside the component index, and the server's script
// runs. A cut body is an Error with nothing written or counted. Main thread only (as every
// handler).
//
// 0: 24-bit server values for a range of components of one interface. Values of an interface
// that is not loaded, and of indices past its component count, are consumed and dropped.
[[nodiscard]] HandlerStatus HandleSetComponentServerValues(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 11: the downloaded-image id of a graphic component; nothing for a missing or other component.
[[nodiscard]] HandlerStatus HandleSetComponentWebImage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 15 and 114: the server's override of the settings flags (15) or the target parameter (114) for
// a range of a component's children, -1 standing for the component itself.
[[nodiscard]] HandlerStatus HandleOverrideComponentSettings(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleOverrideComponentTarget(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 62: hook event 40 on the root interface; not counted.
[[nodiscard]] HandlerStatus HandleRootInterfaceEvent(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 1: runs a client script with the arguments the server chose: a signature ('s' a string, any
// other byte an int), the values last argument first, then the script id. The whole body is
// decoded before the script runs; a body that ends early is an Error and runs nothing.
[[nodiscard]] HandlerStatus HandleRunScript(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
