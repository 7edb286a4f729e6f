#include "handlers/SocialMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "definitions/DualSourceCache.h"
#include "handlers/ChatRanks.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityNameTag.h"
#include "handlers/EntityTables.h"
#include "handlers/PlayerListUpdate.h"
#include "scene/PlayerCharacter.h"
#include "login/PlayerRecords.h"
#include "net/HuffmanCodec.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "ui/ChangeLog.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"
#include "ui/MiniMenuTexts.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"
#include "vars/Markup.h"

#include <chrono>
#include <utility>

namespace hvn {

namespace {

int64_t MonotonicSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A list change stamps the friends serial and marks the player characters again.
void StampFriends(HandlerContext& context)
{
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(ChangeLog::kFriendsSerial);
    RefreshFriendMarkers(context);
}

int32_t LocalWorld(const HandlerContext& context)
{
    if (context.worldEndpoints == nullptr || !context.worldEndpoints->Game())
        return 0;
    return context.worldEndpoints->Game()->WorldId();
}

// The names a chat line is shown with: each after the icon of the sender's rank, when it has one.
String Shown(const ChatRank* rank, String name)
{
    if (rank == nullptr || rank->icon < 0)
        return name;
    String shown = ChatIconPrefix(rank->icon);
    shown.AppendCString(name.CStr());
    return shown;
}

// The parts of a typed chat line as its message gives them.
struct TypedLine {
    String name;
    String displayName;
    String channel;
    uint32_t key = 0;
    const ChatRank* rank = nullptr;
    int32_t type = 0;
    // Lines of players are filtered; channel notices (no sender) are not.
    bool filtered = true;
    bool simple = false;
    bool bothNamesShown = false;
    // A quick-chat line: a phrase id and its values instead of coded text; not held back by the
    // local player's chat restriction.
    bool quick = false;
    // The system's quick-chat line: no id to repeat, no filters, the name in every name field.
    bool system = false;
};

void ReadNames(PacketBuffer& body, TypedLine& line)
{
    const uint8_t hasDisplay = body.ReadU8();
    body.ReadCp1252String(line.name);
    if (hasDisplay == 1)
        body.ReadCp1252String(line.displayName);
    else
        line.displayName = line.name;
}

void ReadUid(PacketBuffer& body, TypedLine& line)
{
    const uint16_t high = body.ReadU16();
    uint32_t low = uint32_t(body.ReadU8()) << 16;
    low |= uint32_t(body.ReadU8()) << 8;
    low |= body.ReadU8();
    line.key = RecentChatIds::Key(high, low);
}

// Reads the rank byte; false for a byte outside the rank table.
bool ReadRank(PacketBuffer& body, TypedLine& line)
{
    line.rank = FindChatRank(body.ReadU8());
    return line.rank != nullptr;
}

// The name of the channel slot a channel byte picks; null when the slot is empty.
const String* ChannelName(const HandlerContext& context, uint8_t selector)
{
    if (context.chatChannels == nullptr)
        return nullptr;
    const SharedPtr<ChatChannel>& channel = context.chatChannels->channels[selector == 1 ? 0 : 1];
    return channel ? &channel->name : nullptr;
}

// Whether a logged-in player's typed chat is held back: a restricted account that is not exempt,
// or the application's chat block.
bool ChatRestricted(const HandlerContext& context)
{
    const LocalPlayerInfo* player = context.players != nullptr ? context.players->player.get() : nullptr;
    if (player == nullptr)
        return false;
    return (player->flag3 && !player->flag4) || context.chatBlocked;
}

// The common ending of the chat lines, once the fields before the coded text or the phrase are
// read: the repeat test, the filters, the text, the log.
HandlerStatus FinishTypedLine(HandlerContext& context, PacketBuffer& body, TypedLine& line)
{
    if (body.HasError())
        return HandlerStatus::Error;
    if (!line.system && context.recentChatIds.Contains(line.key))
        return HandlerStatus::Handled;
    if (line.filtered && line.rank != nullptr && line.rank->ignorable) {
        if (!line.quick && ChatRestricted(context))
            return HandlerStatus::Handled;
        if (context.socialLists.IsIgnored(line.displayName))
            return HandlerStatus::Handled;
    }
    String text;
    int32_t phraseId = -1;
    if (line.quick) {
        phraseId = body.ReadU16();
        if (body.HasError())
            return HandlerStatus::Error;
        // A phrase the definitions do not know cannot be shown; holding the line back would stall
        // the queue behind it for good.
        DualSourceCache* phrases = context.phrases ? context.phrases() : nullptr;
        const SharedRef<TextTemplate> phrase =
            phrases != nullptr ? phrases->GetRecord(uint32_t(phraseId)) : SharedRef<TextTemplate>();
        if (!phrase)
            return HandlerStatus::Handled;
        text = phrase->Format(body);
    } else {
        String decoded;
        // The key is recorded only once the text is read whole, so a line handed back for later,
        // or a broken copy, does not make the sound line a repeat.
        if (!context.chatCodec->Decode(decoded, body))
            return HandlerStatus::NotReady;
        text = Markup::EscapeText(std::move(decoded));
    }
    if (body.HasError())
        return HandlerStatus::Error;
    if (!line.system)
        context.recentChatIds.Record(line.key);
    // The line's texts are handed to the log, not copied: chat arrives steadily.
    ChatLogTexts texts;
    const ChatRank* rank = line.system ? nullptr : line.rank;
    if (line.system) {
        texts.senderShown = line.name;
        texts.displayShown = line.name;
    } else if (line.bothNamesShown) {
        texts.senderShown = Shown(rank, line.name);
        texts.displayShown = texts.senderShown;
    } else {
        texts.senderShown = Shown(rank, line.name);
        texts.displayShown = Shown(rank, std::move(line.displayName));
    }
    texts.senderName = std::move(line.name);
    if (!line.system && !line.simple)
        texts.channel = std::move(line.channel);
    texts.text = std::move(text);
    context.chatLog->AddTexts(line.type, 0, std::move(texts), rank, phraseId);
    return HandlerStatus::Handled;
}

// Whether a quick-chat line can be read now: false, with Handled to answer, without a log.
bool QuickChatReady(const HandlerContext& context) { return context.chatLog != nullptr; }

// Whether a typed line can be read now: false, with the status to answer, without a codec or a
// log (the line is dropped) or while the code table cannot load (handed back for later).
bool TypedChatReady(HandlerContext& context, HandlerStatus& status)
{
    status = HandlerStatus::Handled;
    if (context.chatCodec == nullptr || context.chatLog == nullptr)
        return false;
    if (!context.chatCodec->IsLoaded() && !context.chatCodec->Load()) {
        status = HandlerStatus::NotReady;
        return false;
    }
    return true;
}

} // namespace

void RefreshFriendMarkers(const HandlerContext& context)
{
    if (context.characters == nullptr || context.characters->players == nullptr)
        return;
    const LocalPlayerInfo* local = context.players != nullptr ? context.players->player.get() : nullptr;
    EntityNameTag::RefreshPlayers(*context.characters->players, context.socialLists, local);
}

HandlerStatus HandleFriendsListMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    const HandlerStatus status =
        context.socialLists.ApplyFriendsUpdate(body, size, LocalWorld(context), MonotonicSeconds());
    if (status == HandlerStatus::Handled)
        StampFriends(context);
    return status;
}

HandlerStatus HandleIgnoreListMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    const HandlerStatus status = context.socialLists.ApplyIgnoreUpdate(body, size);
    if (status == HandlerStatus::Handled)
        StampFriends(context);
    return status;
}

HandlerStatus HandleGameMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    constexpr int32_t kConsoleLine = 99;
    constexpr int32_t kConsoleWarning = 96;
    constexpr int32_t kConsoleInput = 98;
    const int32_t type = body.ReadSmart();
    const int32_t extra = body.ReadInt32BE();
    const uint8_t nameFlags = body.ReadU8();
    String name;
    String displayName;
    if ((nameFlags & 1) != 0) {
        body.ReadCp1252String(name);
        if ((nameFlags & 2) != 0)
            body.ReadCp1252String(displayName);
        else
            displayName = name;
    }
    String text;
    body.ReadCp1252String(text);
    if (body.HasError())
        return HandlerStatus::Error;

    if (type == kConsoleLine || type == kConsoleWarning) {
        if (context.debugHooks.print)
            context.debugHooks.print(type == kConsoleLine ? 1 : 4, text);
        return HandlerStatus::Handled;
    }
    if (type == kConsoleInput) {
        if (context.debugHooks.setConsoleInput)
            context.debugHooks.setConsoleInput(text);
        return HandlerStatus::Handled;
    }
    if (context.chatLog == nullptr)
        return HandlerStatus::Handled;
    if (!displayName.IsEmpty() && context.socialLists.IsIgnored(displayName))
        return HandlerStatus::Handled;
    context.chatLog->AddSimple(type, extra, name, displayName, name, text);
    return HandlerStatus::Handled;
}

HandlerStatus HandleCharacterResetMessage(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    if (context.characters != nullptr)
        DisposeEveryCharacter(context.characters->players, context.characters->npcs);
    return HandlerStatus::Handled;
}

HandlerStatus HandleWalkTextMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    String text;
    const bool hasText = size >= 3;
    if (hasText)
        body.ReadCp1252String(text);
    // A body too short for the cursor sets the default cursor rather than reading past its end.
    int32_t cursor = -1;
    if (body.Remaining() >= 2) {
        const uint16_t raw = body.ReadU16();
        cursor = raw == 0xFFFF ? -1 : int32_t(raw);
    }
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.menu == nullptr)
        return HandlerStatus::Handled;
    if (hasText)
        context.menu->walkText = text;
    else
        context.menu->walkText.AssignCString(MiniMenuTextsFor(context.menu->Host().Language()).walkHere);
    context.menu->walkCursor = cursor;
    return HandlerStatus::Handled;
}

namespace {

// Whether a line of the kind can be read now: false, with the status to answer, when it cannot.
bool LineReady(HandlerContext& context, bool quick, HandlerStatus& status)
{
    status = HandlerStatus::Handled;
    return quick ? QuickChatReady(context) : TypedChatReady(context, status);
}

// Messages 14 and 72: names, the channel named in the body, uid, rank.
HandlerStatus ChannelChatLine(HandlerContext& context, PacketBuffer& body, bool quick)
{
    if (HandlerStatus status; !LineReady(context, quick, status))
        return status;
    TypedLine line;
    ReadNames(body, line);
    body.ReadCp1252String(line.channel);
    ReadUid(body, line);
    if (!ReadRank(body, line))
        return HandlerStatus::Error;
    line.type = quick ? 20 : 9;
    line.quick = quick;
    return FinishTypedLine(context, body, line);
}

// Messages 21 and 86: names, uid, rank; no channel.
HandlerStatus PrivateChatLine(HandlerContext& context, PacketBuffer& body, bool quick)
{
    if (HandlerStatus status; !LineReady(context, quick, status))
        return status;
    TypedLine line;
    ReadNames(body, line);
    ReadUid(body, line);
    if (!ReadRank(body, line))
        return HandlerStatus::Error;
    line.type = quick ? 18 : line.rank->marked ? 7 : 3;
    line.simple = true;
    line.quick = quick;
    return FinishTypedLine(context, body, line);
}

// Messages 51 and 46: the channel slot byte, name, uid, rank; dropped while the slot is empty.
HandlerStatus ChatChannelLine(HandlerContext& context, PacketBuffer& body, bool quick)
{
    if (HandlerStatus status; !LineReady(context, quick, status))
        return status;
    TypedLine line;
    const uint8_t selector = body.ReadU8();
    body.ReadCp1252String(line.name);
    line.displayName = line.name;
    ReadUid(body, line);
    if (!ReadRank(body, line) || body.HasError())
        return HandlerStatus::Error;
    const String* channel = ChannelName(context, selector);
    if (channel == nullptr)
        return HandlerStatus::Handled;
    line.channel = *channel;
    line.type = selector == 1 ? (quick ? 42 : 41) : (quick ? 45 : 44);
    line.bothNamesShown = true;
    line.quick = quick;
    return FinishTypedLine(context, body, line);
}

// Messages 186 and 134: name, uid, rank, kind byte; dropped for a group the player is not in.
HandlerStatus GroupChatLine(HandlerContext& context, PacketBuffer& body, bool quick)
{
    if (HandlerStatus status; !LineReady(context, quick, status))
        return status;
    TypedLine line;
    body.ReadCp1252String(line.name);
    line.displayName = line.name;
    ReadUid(body, line);
    if (!ReadRank(body, line))
        return HandlerStatus::Error;
    const uint8_t kind = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.groupState == nullptr || context.groupState->members.empty())
        return HandlerStatus::Handled;
    line.channel = context.groupState->name;
    line.type = kind == 1 ? (quick ? 23 : 22) : (quick ? 25 : 24);
    line.bothNamesShown = true;
    line.quick = quick;
    return FinishTypedLine(context, body, line);
}

} // namespace

HandlerStatus HandleChannelChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return ChannelChatLine(context, body, false);
}

HandlerStatus HandlePrivateChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return PrivateChatLine(context, body, false);
}

HandlerStatus HandleChatChannelLineMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return ChatChannelLine(context, body, false);
}

HandlerStatus HandleChatChannelNoticeMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    if (HandlerStatus status; !TypedChatReady(context, status))
        return status;
    TypedLine line;
    const uint8_t selector = body.ReadU8();
    ReadUid(body, line);
    if (body.HasError())
        return HandlerStatus::Error;
    const String* channel = ChannelName(context, selector);
    if (channel == nullptr)
        return HandlerStatus::Handled;
    line.channel = *channel;
    line.type = selector == 1 ? 43 : 46;
    line.filtered = false;
    return FinishTypedLine(context, body, line);
}

HandlerStatus HandleGroupChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return GroupChatLine(context, body, false);
}

HandlerStatus HandleQuickChannelLineMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return ChatChannelLine(context, body, true);
}

HandlerStatus HandleQuickSystemLineMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    if (!QuickChatReady(context))
        return HandlerStatus::Handled;
    TypedLine line;
    body.ReadCp1252String(line.name);
    line.type = 19;
    line.filtered = false;
    line.quick = true;
    line.system = true;
    return FinishTypedLine(context, body, line);
}

HandlerStatus HandleQuickChannelChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return ChannelChatLine(context, body, true);
}

HandlerStatus HandleQuickPrivateChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return PrivateChatLine(context, body, true);
}

HandlerStatus HandleQuickGroupChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return GroupChatLine(context, body, true);
}

HandlerStatus HandlePublicChatMessage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    if (HandlerStatus status; !TypedChatReady(context, status))
        return status;
    const int32_t index = body.ReadU16();
    const uint16_t chatFlags = body.ReadU16();
    const uint8_t rankByte = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    const ChatRank* rank = FindChatRank(rankByte);
    const EntityTable* players = context.characters != nullptr ? context.characters->players : nullptr;
    // Both index the tables: a rank past the nine ranks or a speaker past the table is refused.
    if (rank == nullptr || (players != nullptr && uint32_t(index) >= players->Capacity()))
        return HandlerStatus::Error;
    const SharedPtr<Character>& ref = players != nullptr ? players->Slot(index) : EmptyEntitySlot();
    PlayerCharacter* speaker = dynamic_cast<PlayerCharacter*>(ref.Get());
    // The line waits until the speaker's character exists.
    if (speaker == nullptr)
        return HandlerStatus::NotReady;
    const bool quick = (chatFlags & 0x8000) != 0;
    const int32_t f = chatFlags & 0x7FFF;
    String text;
    int32_t phraseId = -1;
    if (quick) {
        phraseId = body.ReadU16();
        if (body.HasError())
            return HandlerStatus::Error;
        DualSourceCache* phrases = context.phrases ? context.phrases() : nullptr;
        const SharedRef<TextTemplate> phrase =
            phrases != nullptr ? phrases->GetRecord(uint32_t(phraseId)) : SharedRef<TextTemplate>();
        if (!phrase)
            return HandlerStatus::NotReady;
        text = phrase->Format(body);
    } else {
        String decoded;
        if (!context.chatCodec->Decode(decoded, body))
            return HandlerStatus::NotReady;
        text = Markup::EscapeText(decoded);
    }
    if (body.HasError())
        return HandlerStatus::Error;
    const String& name = speaker->server.displayName;
    if (name.IsEmpty())
        return HandlerStatus::Handled;
    if (rank->ignorable) {
        const LocalPlayerInfo* local = context.players != nullptr ? context.players->player.get() : nullptr;
        if (!quick && (local == nullptr || ChatRestricted(context)))
            return HandlerStatus::Handled;
        if (context.socialLists.IsIgnored(name))
            return HandlerStatus::Handled;
    }
    const char* begin = text.CStr();
    const char* end = begin + text.Length();
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    const String trimmed(begin, end);
    speaker->overheadText = trimmed;
    speaker->server.overheadColour = f >> 8;
    speaker->server.overheadEffect = f & 0xFF;
    const int32_t type = quick ? 17 : rank->marked ? 1 : 2;
    context.chatLog->Add(type, 0, Shown(rank, PlayerTitledName(speaker->server)), Shown(rank, name), name, trimmed,
                         rank, String(), phraseId);
    return HandlerStatus::Handled;
}

} // namespace hvn
