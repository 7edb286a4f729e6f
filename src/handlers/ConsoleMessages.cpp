/*
 * Decodes two console messages and hands the result to optional hooks in the handler context. Each
 * reads all it needs first and calls its hook only when the body shows no error, so a cut message
 * reaches no hook.
 */
#include "handlers/ConsoleMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"

#include <vector>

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

HandlerStatus HandleConsoleCompletion(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Read only to move past it, since the prefix follows it in the body.
    String unused;
    body.ReadCp1252String(unused);
    String prefix;
    body.ReadCp1252String(prefix);
    if (!prefix.IsEmpty() && prefix.CStr()[prefix.Length() - 1] != ' ')
        prefix.PushBack(' ');
    const uint32_t matches = body.ReadU32();
    const uint16_t count = body.ReadU16();
    std::vector<String> candidates;
    // The error test ends the loop on a cut body, whatever count it announced.
    for (uint16_t i = 0; i < count && !body.HasError(); ++i) {
        String candidate;
        body.ReadString(candidate);
        if (candidate.IsEmpty())
            break;
        if (prefix.IsEmpty()) {
            candidates.push_back(candidate);
        } else {
            // A prefix sent as "give" has become "give " by now, so the candidate "sword" is
            // stored as "give sword".
            String joined = prefix;
            joined.Append(candidate.Begin(), candidate.End());
            candidates.push_back(joined);
        }
    }
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.completeConsole)
        context.completeConsole(prefix, matches, std::move(candidates));
    return HandlerStatus::Handled;
}

} // namespace hvn
