#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// 176: one of the server's diagnostic commands (u16): 1 prints the local player's tile, 9 the
// ground height under it, 6 probes the archive connection, 25 closes it, 7 empties the debug
// texts, 13 and 20 set and clear the display flag, 15 toggles the console, 19 prints the debug
// value. Every other number does nothing. Main thread only.
[[nodiscard]] HandlerStatus HandleDebugCommand(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
