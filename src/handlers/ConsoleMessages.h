#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// 143: a console line the server asks the client to run (a zero-terminated Windows-1252 text),
// handed as UTF-8 to the context's console hook; an empty line or a missing hook does nothing. Main
// thread only.
[[nodiscard]] HandlerStatus HandleRunConsoleLine(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

// 140: the server's completion of the console line: an unused text, the prefix it completed (a
// space is added when it lacks one), the number of matches it found and up to a count of
// candidates, which an empty one ends early. Each candidate goes to the console behind the
// prefix. Main thread only.
[[nodiscard]] HandlerStatus HandleConsoleCompletion(HandlerContext& context, PacketBuffer& body, int size,
                                                    IsaacCipher* incoming);

} // namespace hvn
