#include "handlers/ConsoleMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"

namespace hvn {

HandlerStatus HandleRunConsoleLine(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    String line;
    body.ReadCp1252String(line);
    if (body.HasError())
        return HandlerStatus::Error;
    if (!line.IsEmpty() && context.runConsoleLine)
        context.runConsoleLine(line);
    return HandlerStatus::Handled;
}

} // namespace hvn
