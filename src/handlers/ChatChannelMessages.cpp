/*
 * Dispatches six chat channel messages to the joined channel object and to the selector-indexed
 * settings and channel slots. A handler stamps its serial in the change log, answers Handled if
 * its store is absent, and otherwise decodes the body. Joined channel messages and deltas go
 * straight to the code that applies them, whose success flag becomes the status. Whole records go
 * through ReplaceRecord, which builds a separate object before it touches the slot.
 */
#include "handlers/ChatChannelMessages.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "ui/ChangeLog.h"
#include "vars/ChatChannelDeltas.h"
#include "vars/ChatChannels.h"

namespace hvn {

namespace {

void StampSerial(HandlerContext& context, int kind)
{
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(kind);
}

const String& LocalDisplayName(const HandlerContext& context)
{
    // Static because the function returns a reference: a local empty string would be gone before
    // the caller read it.
    static const String kNoName;
    if (context.players == nullptr || context.players->player == nullptr)
        return kNoName;
    return GetDisplayName(*context.players->player, context.playerNames);
}

HandlerStatus StatusOf(bool decoded) { return decoded ? HandlerStatus::Handled : HandlerStatus::Error; }

// Replaces one slot with a record decoded from the rest of the body, or empties it when the
// selector is the whole body. The slot keeps its record when the body cannot be decoded.
template <typename Record, typename Slot>
HandlerStatus ReplaceRecord(PacketBuffer& body, int size, Slot slotOf)
{
    const uint8_t selector = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    // Bound by reference so that the assignments below change the store itself and not a copy of
    // the pointer.
    SharedPtr<Record>& slot = slotOf(selector);
    // The size counts the selector byte already read: 1 means that no record follows, while 5
    // would leave four bytes for Decode.
    if (size == 1) {
        slot = nullptr;
        return HandlerStatus::Handled;
    }
    SharedPtr<Record> record = MakeHeapShared<Record>();
    if (!record || !Record::Decode(*record, body))
        return HandlerStatus::Error;
    slot = std::move(record);
    return HandlerStatus::Handled;
}

} // namespace

HandlerStatus HandleJoinedChannelMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    StampSerial(context, ChangeLog::kJoinedChannelSerial);
    if (context.joinedChannel == nullptr)
        return HandlerStatus::Handled;
    // The size decides this, not a failed read, so a truncated channel still reaches ApplyChannel
    // and is reported as an error.
    if (size == 0) {
        context.joinedChannel->Leave();
        return HandlerStatus::Handled;
    }
    return StatusOf(context.joinedChannel->ApplyChannel(body, LocalDisplayName(context)));
}

HandlerStatus HandleJoinedChannelMemberMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    StampSerial(context, ChangeLog::kJoinedChannelSerial);
    if (context.joinedChannel == nullptr)
        return HandlerStatus::Handled;
    return StatusOf(context.joinedChannel->ApplyMember(body, LocalDisplayName(context)));
}

HandlerStatus HandleChatChannelSettingsMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    StampSerial(context, ChangeLog::kChatChannelSettingsSerial);
    if (context.chatChannels == nullptr)
        return HandlerStatus::Handled;
    ChatChannelSlots& slots = *context.chatChannels;
    // The explicit auto& return type matters: plain deduction would return the slot by value,
    // which cannot bind to the non-const reference in ReplaceRecord.
    return ReplaceRecord<ChatChannelSettings>(body, size, [&slots](uint8_t s) -> auto& { return slots.Settings(s); });
}

HandlerStatus HandleChatChannelSettingsDeltaMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    StampSerial(context, ChangeLog::kChatChannelSettingsSerial);
    if (context.chatChannels == nullptr)
        return HandlerStatus::Handled;
    // No selector is read here; the delta code gets the unread body and the whole slot store.
    return StatusOf(ApplyChatChannelSettingsDelta(body, *context.chatChannels));
}

HandlerStatus HandleChatChannelMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    StampSerial(context, ChangeLog::kChatChannelSerial);
    if (context.chatChannels == nullptr)
        return HandlerStatus::Handled;
    ChatChannelSlots& slots = *context.chatChannels;
    return ReplaceRecord<ChatChannel>(body, size, [&slots](uint8_t s) -> auto& { return slots.Channel(s); });
}

HandlerStatus HandleChatChannelDeltaMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    StampSerial(context, ChangeLog::kChatChannelSerial);
    if (context.chatChannels == nullptr)
        return HandlerStatus::Handled;
    return StatusOf(ApplyChatChannelDelta(body, *context.chatChannels));
}

} // namespace hvn
