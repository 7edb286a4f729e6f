#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// 143: a console line the server asks the client to run (a zero-terminated Windows-1252 text),
// handed as UTF-8 to the context's console hook; an empty line or a missing hook does nothing. Main
// thread only.
[[nodiscard]] HandlerStatus HandleRunConsoleLine(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
