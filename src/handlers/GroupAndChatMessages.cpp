/*
 * Bridges server messages to the group and chat decoders: each handler takes the stores it needs
 * from the shared context, hands the body on and returns the decoder's status unchanged. The group
 * handlers first stamp a change serial, then check for their stores, then decode. The chat handler
 * stamps nothing here. When a store is missing, the answer is Handled and the body stays
 * undecoded.
 */
#include "handlers/GroupAndChatMessages.h"

#include "ui/ChangeLog.h"
#include "vars/ChatMessages.h"
#include "vars/GroupDelta.h"
#include "vars/GroupMessages.h"

namespace hvn {

namespace {

// Interface hooks that wait for group changes run on every group message, also one that changes
// nothing.
void StampGroupSerial(HandlerContext& context, int kind)
{
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(kind);
}

} // namespace

HandlerStatus HandleGroupFullStateMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    // The stamp comes before the store check and the decoding, so it is also made when there is no
    // group or the decoder refuses the body.
    StampGroupSerial(context, ChangeLog::kGroupSerial);
    if (context.groupState == nullptr || context.groupDefinitions == nullptr)
        return HandlerStatus::Handled;
    return HandleGroupFullState(body, size, context.groupState, *context.groupDefinitions);
}

HandlerStatus HandleGroupMemberVarsMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    StampGroupSerial(context, ChangeLog::kGroupMemberSerial);
    if (context.groupState == nullptr || context.groupDefinitions == nullptr)
        return HandlerStatus::Handled;
    return HandleSetGroupMemberVars(body, size, context.groupState, *context.groupDefinitions);
}

HandlerStatus HandleGroupDeltaMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    StampGroupSerial(context, ChangeLog::kGroupSerial);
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
