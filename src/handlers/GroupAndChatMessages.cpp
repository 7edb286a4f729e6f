#include "handlers/GroupAndChatMessages.h"

#include "vars/ChatMessages.h"
#include "vars/GroupDelta.h"

namespace hvn {

HandlerStatus HandleGroupDeltaMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    if (context.groupState == nullptr || context.groupDefinitions == nullptr)
        return HandlerStatus::Handled;
    return HandleGroupDelta(body, context.groupState, *context.groupDefinitions);
}

HandlerStatus HandleCodedChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    if (context.chatCodec == nullptr || context.chatLog == nullptr)
        return HandlerStatus::Handled;
    return HuffmanChatMessage(body, *context.chatCodec, *context.chatLog);
}

} // namespace hvn
