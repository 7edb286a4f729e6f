// The client messages that interface scripts compose: chat channel member actions, chat
// settings, session requests and enciphered session texts, named and coded chat, chat with
// effects, phrases, lobby requests, the script text message and web pages. Every operation pops
// its operands before any check, so a refused one still consumes them. A body longer than its
// message's length field allows is refused whole: nothing is sent.

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "core/TextEncoding.h"
#include "definitions/DualSourceCache.h"
#include "login/LocalPlayerInfo.h"
#include "login/LoginManager.h"
#include "login/SessionLogin.h"
#include "login/WebLinks.h"
#include "net/BlockCiphers.h"
#include "net/ClientMessage.h"
#include "net/HuffmanCodec.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "vars/ChatChannels.h"

#include <cctype>
#include <cstring>
#include <string>

namespace hvn {

using script_op::PopInts;
using script_op::PopTextCopy;

namespace {

// Client modes that the lobby operations test against LobbyModeOf.
constexpr int32_t kLobbyModeLoginScreen = 10;
constexpr int32_t kLobbyMode = 20;
constexpr int32_t kModeLobbyEntered = 23;
// The value SessionLogin::State() must have before a session message goes out; tested together
// with mode 23.
constexpr int32_t kSessionEstablished = 30;
// Stored in a session status field once the matching message was sent. A send that fails leaves
// the old status in place.
constexpr int32_t kStatusAwaited = -3;
// The texts of message 125 are at most this many code points each.
constexpr size_t kMaxPairedTextCodePoints = 500;
// Message 122 carries at most this many bytes of its report text.
constexpr size_t kMaxReportTextBytes = 80;

ScriptEnvironment& LobbyEnvironmentOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment() : ScriptEnvironment::Default();
}

ScriptClientState& LobbyClientOf(const ScriptVMState& state) { return LobbyEnvironmentOf(state).Client(); }

// The mode callback is optional. Without it the mode reads 0, which equals none of the mode
// constants above, so the operations that depend on a mode do nothing.
int32_t LobbyModeOf(const ScriptVMState& state)
{
    const ScriptClientState& client = LobbyClientOf(state);
    return client.mode ? client.mode() : 0;
}

// A client without a login manager counts as idle, so its absence does not block EnterLobbyMode.
bool LoginIdle(const ScriptVMState& state)
{
    const LoginManager* login = LobbyClientOf(state).login;
    return login == nullptr || login->State() == 0;
}

SharedPtr<ServerConnection> ActiveConnection(const ScriptVMState& state)
{
    ServerConnectionManager* connections = LobbyClientOf(state).connections;
    return connections != nullptr ? connections->ActiveConnection() : SharedPtr<ServerConnection>();
}

// The lobby connection, used directly by the lobby requests in modes 20 and 23; empty in any
// other mode or when there is none.
SharedPtr<ServerConnection> LobbyConnection(const ScriptVMState& state)
{
    const int32_t mode = LobbyModeOf(state);
    ServerConnectionManager* connections = LobbyClientOf(state).connections;
    if ((mode != kLobbyMode && mode != kModeLobbyEntered) || connections == nullptr)
        return {};
    return connections->Lobby();
}

// Begins message id on the connection, lets write fill the body and sends it; nothing is sent
// without a connection or when the body does not fit its length field.
template <typename Write>
bool SendMessage(const SharedPtr<ServerConnection>& connection, int id, Write write)
{
    // The empty-connection test lets callers pass the result of ActiveConnection or
    // LobbyConnection straight in without testing it themselves.
    if (!connection)
        return false;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, id);
    if (!message)
        return false;
    PacketBuffer& out = message->Buffer();
    // When write refuses, for example because the codec encoded nothing, the begun message is
    // dropped here without being handed to Send.
    if (!write(out))
        return false;
    // The result matters to the session operations, which mark a status as awaited on true; most
    // other callers discard it and report Ok to the script either way.
    return ClientMessage::Send(*connection, message);
}

// Converts from the client's UTF-8 to one Windows-1252 byte per character and ends the text with a
// terminator, so wire length differs from Length(): "ü" is two bytes here and one on the wire.
void WriteText(PacketBuffer& out, const String& text) { out.WriteUtf8AsCp1252(text.CStr(), text.Length()); }

const ScriptStatus* Ok() { return ScriptStatuses::Ok(); }

// The primary or secondary member list of the chat channels.
const ChatChannel* MemberList(const ScriptVMState& state, size_t slot)
{
    // The slot is not range-checked; callers pass 0 for the primary list and 1 for the secondary.
    // The returned pointer does not own the channel, so use it within the operation and do not
    // keep it.
    const ChatChannelSlots* slots = ScriptOp::LobbyOf(state).Channels();
    return slots != nullptr ? slots->channels[slot].Get() : nullptr;
}

// Accepts a null list, so the result of MemberList can be passed in directly. The index comes from
// a script: with 5 members, 0 to 4 give a member, while -1 and 5 give null.
const ChatChannelMember* LobbyMemberAt(const ChatChannel* list, int32_t index)
{
    if (list == nullptr || index < 0 || size_t(index) >= list->members.size())
        return nullptr;
    return &list->members[size_t(index)];
}

// The rank a member must have for the requests in messages 15 and 94. The member action in message
// 20 does not test it.
constexpr int32_t kRequestableStatus = -1;

const ScriptStatus* SendChannelMemberAction(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ChatChannelMember* member = LobbyMemberAt(MemberList(state, 0), v[0]);
    // A bad index is not a script error: the operation ends with Ok and sends nothing.
    if (member != nullptr) {
        (void)SendMessage(ActiveConnection(state), 20, [&](PacketBuffer& out) {
            out.WriteU16(uint32_t(v[0]));
            // Script flags are compared with 1 exactly, so 2 or -1 goes out as 0.
            out.WriteU8(v[1] == 1 ? 1 : 0);
            WriteText(out, member->name);
            return true;
        });
    }
    return Ok();
}

const ScriptStatus* SendChannelMemberRequest(KilnApp*, ScriptVMState& state)
{
    int32_t index = 0;
    if (!state.PopInt(index))
        return ScriptError::Raise();
    const ChatChannelMember* member = LobbyMemberAt(MemberList(state, 0), index);
    if (member != nullptr && member->rank == kRequestableStatus) {
        (void)SendMessage(ActiveConnection(state), 15, [&](PacketBuffer& out) {
            out.WriteU16(uint32_t(index));
            WriteText(out, member->name);
            return true;
        });
    }
    return Ok();
}

const ScriptStatus* SendBoundMemberRequest(KilnApp*, ScriptVMState& state)
{
    int32_t index = 0;
    if (!state.PopInt(index))
        return ScriptError::Raise();
    const ChatChannel* primary = MemberList(state, 0);
    // The primary list is used when it is the very channel the script has selected; otherwise the
    // index is looked up in the secondary list. The null test keeps an empty selection from
    // matching an absent primary list, which would hide the secondary one.
    const bool usePrimary = primary != nullptr && state.selectedList.Get() == primary;
    const ChatChannelMember* member = LobbyMemberAt(usePrimary ? primary : MemberList(state, 1), index);
    if (member != nullptr && member->rank == kRequestableStatus) {
        (void)SendMessage(ActiveConnection(state), 94, [&](PacketBuffer& out) {
            // Tells the receiver which list the index belongs to: 1 for the primary, 0 for the
            // secondary.
            out.WriteU8(usePrimary ? 1 : 0);
            out.WriteU16(uint32_t(index));
            WriteText(out, member->name);
            return true;
        });
    }
    return Ok();
}

// A message of one byte.
template <int Id>
const ScriptStatus* SendByteMessage(KilnApp*, ScriptVMState& state)
{
    int32_t value = 0;
    if (!state.PopInt(value))
        return ScriptError::Raise();
    (void)SendMessage(ActiveConnection(state), Id, [&](PacketBuffer& out) {
        // Keeps the low 8 bits: 300 goes out as 44 and -1 as 255.
        out.WriteU8(uint32_t(value) & 0xffu);
        return true;
    });
    return Ok();
}

const ScriptStatus* SetChatSettings(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The local settings change first and regardless of the send, so they hold even without a
    // connection. The chat history takes the first and third values and the name filter the
    // second, while the message carries all three in array order.
    ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    if (lobby.ChatHistory() != nullptr)
        lobby.ChatHistory()->SetSettings(v[0], v[2]);
    lobby.nameFilterSetting = v[1];
    (void)SendMessage(ActiveConnection(state), 116, [&](PacketBuffer& out) {
        for (int32_t value : v)
            out.WriteU8(uint32_t(value) & 0xffu);
        return true;
    });
    return Ok();
}

const ScriptStatus* SendSessionRequest(KilnApp*, ScriptVMState& state)
{
    // The body is empty; the message id alone is the request.
    const bool sent = SendMessage(ActiveConnection(state), 13, [](PacketBuffer&) { return true; });
    SessionLogin* session = ScriptOp::LobbyOf(state).Session();
    // The status text is cleared together with the change to awaited, so an earlier answer's text
    // does not stand beside the new status. If nothing was sent, both keep their old values.
    if (sent && session != nullptr) {
        session->status.textStatus = kStatusAwaited;
        session->status.statusText.Clear();
    }
    return Ok();
}

const ScriptStatus* SendLobbyByteMessage(KilnApp*, ScriptVMState& state)
{
    int32_t value = 0;
    if (!state.PopInt(value))
        return ScriptError::Raise();
    const SessionLogin* session = ScriptOp::LobbyOf(state).Session();
    // The same gate as EstablishedSession: mode 23 and session state 30. Outside it the operand is
    // already consumed and the script carries on with Ok.
    if (LobbyModeOf(state) != kModeLobbyEntered || session == nullptr || session->State() != kSessionEstablished)
        return Ok();
    (void)SendMessage(ActiveConnection(state), 103, [&](PacketBuffer& out) {
        out.WriteU8(uint32_t(value) & 0xffu);
        return true;
    });
    return Ok();
}

// Pops N texts, the first popped last in the array (texts[0] the deepest).
template <size_t N>
bool PopTexts(ScriptVMState& state, String (&texts)[N])
{
    // The depth is tested before the first pop, so a failure leaves the stack untouched and the
    // pops below cannot run dry.
    if (state.objectCount < N)
        return false;
    // Counts down because the top of the stack is the last text pushed. For a script that pushed A
    // and then B, texts[1] receives B first and texts[0] then receives A.
    for (size_t i = N; i-- > 0;)
        (void)PopTextCopy(state, texts[i]);
    return true;
}

// The Windows-1252 bytes of a UTF-8 text.
String Cp1252Bytes(const String& text)
{
    // Windows-1252 takes one byte per code point, so the code point count plus one leaves room for
    // the converted text and its terminator.
    PacketBuffer converted(Utf8CodePointCount(text.CStr(), text.Length()) + 1);
    converted.WriteUtf8AsCp1252(text.CStr(), text.Length());
    // The position counts the terminator, which is taken off here. A failed conversion yields the
    // empty text. The result is no longer UTF-8, so it has to be written with WriteCString;
    // WriteText would convert it a second time.
    const size_t n = converted.HasError() ? 0 : size_t(converted.Position()) - 1;
    return String(reinterpret_cast<const char*>(converted.Data()), reinterpret_cast<const char*>(converted.Data()) + n);
}

const ScriptStatus* SendNameReport(KilnApp*, ScriptVMState& state)
{
    String texts[2];
    int32_t v[2];
    // Both stacks are tested before either is popped, which is why the results of the two pops can
    // be discarded.
    if (state.objectCount < 2 || state.intCount < 2)
        return ScriptError::Raise();
    (void)PopInts(state, v);
    (void)PopTexts(state, texts);
    // The text is converted before it is cut, so the limit counts wire bytes and cannot split a
    // character: 100 times "ü" is 200 bytes in UTF-8, becomes 100 bytes here and is cut to 80
    // whole characters.
    String cut = Cp1252Bytes(texts[1]);
    if (cut.Length() > kMaxReportTextBytes)
        cut = String(cut.CStr(), cut.CStr() + kMaxReportTextBytes);
    (void)SendMessage(ActiveConnection(state), 122, [&](PacketBuffer& out) {
        WriteText(out, texts[0]);
        // The script's value counts from 1 and the wire's from 0: 1 goes out as 0, and 0 wraps to
        // 255.
        out.WriteU8(uint32_t(v[0] - 1) & 0xffu);
        out.WriteU8(v[1] == 1 ? 1 : 0);
        out.WriteCString(cut.CStr(), cut.Length());
        return true;
    });
    return Ok();
}

// Whether the local player may send chat: not when the record says the account is muted (rights
// 0 with the first flag set and the second clear, or the account status's first flag).
bool MaySendChat(const ScriptVMState& state)
{
    const ScriptClientState& client = LobbyClientOf(state);
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    // Without a player record chat is allowed, and rights other than 0 exempt the player from both
    // mute conditions below.
    if (player == nullptr || player->rights != 0)
        return true;
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    const bool accountFlag = lobby.accountFirstFlag && lobby.accountFirstFlag();
    // With the first flag and the second both set, the record does not mute the player, but the
    // account flag still does on its own.
    return !((player->flag3 && !player->flag4) || accountFlag);
}

// The chat text codec, loaded on first use. Null when there is none; loaded false while its
// table cannot be loaded yet.
HuffmanCodec* ChatCodec(const ScriptVMState& state, bool& loaded)
{
    HuffmanCodec* codec = ScriptOp::LobbyOf(state).ChatCodec();
    // Loading is tried again on each call until it succeeds. A null codec also gives loaded as
    // false, so callers must test the pointer to tell the two cases apart: a table not yet loaded
    // suspends the script, while a missing codec ends the operation with Ok.
    loaded = codec != nullptr && (codec->IsLoaded() || codec->Load());
    return codec;
}

bool WriteCoded(PacketBuffer& out, HuffmanCodec& codec, const String& text)
{
    // Zero from the encoder counts as failure, which makes SendMessage drop the whole message,
    // including the fields already written.
    return codec.Encode(out, text.CStr(), text.Length()) != 0;
}

const ScriptStatus* SendNamedChatText(KilnApp*, ScriptVMState& state)
{
    bool loaded = false;
    // The codec is tested before the texts are popped, so on a suspend both operands are still on
    // the stack for the next attempt. Popping first would lose them.
    HuffmanCodec* codec = ChatCodec(state, loaded);
    if (codec != nullptr && !loaded)
        return ScriptStatuses::Suspend();
    String texts[2];
    if (!PopTexts(state, texts))
        return ScriptError::Raise();
    if (codec == nullptr || !MaySendChat(state))
        return Ok();
    (void)SendMessage(ActiveConnection(state), 114, [&](PacketBuffer& out) {
        // The deeper text goes out as plain Windows-1252; the one on top of the stack is the chat
        // text and goes out coded.
        WriteText(out, texts[0]);
        return WriteCoded(out, *codec, texts[1]);
    });
    return Ok();
}

const ScriptStatus* SendTwoTextsWithByte(KilnApp*, ScriptVMState& state)
{
    String texts[2];
    int32_t value = 0;
    // The text depth is tested first, so with too few texts the integer stays on its stack.
    if (state.objectCount < 2 || !state.PopInt(value))
        return ScriptError::Raise();
    (void)PopTexts(state, texts);
    // One text over the limit drops the whole message, yet the script sees Ok, not an error.
    for (const String& text : texts) {
        // The count includes the terminator the wire string takes.
        if (Utf8CodePointCount(text.CStr(), text.Length()) - 1 > kMaxPairedTextCodePoints)
            return Ok();
    }
    (void)SendMessage(ActiveConnection(state), 125, [&](PacketBuffer& out) {
        // The wire order is the reverse of the push order: the text pushed last goes first.
        out.WriteZeroPrefixedCp1252(texts[1].CStr(), texts[1].Length());
        out.WriteZeroPrefixedCp1252(texts[0].CStr(), texts[0].Length());
        // Shifts the signed range -128 to 127 onto 0 to 255: -128 goes out as 0, 0 as 128 and 127
        // as 255.
        out.WriteU8(uint32_t(value + 128) & 0xffu);
        return true;
    });
    return Ok();
}

const ScriptStatus* SendLobbyTextFlags(KilnApp*, ScriptVMState& state)
{
    String text;
    int32_t v[3];
    if (state.objectCount < 1 || !PopInts(state, v))
        return ScriptError::Raise();
    (void)PopTextCopy(state, text);
    (void)SendMessage(LobbyConnection(state), 70, [&](PacketBuffer& out) {
        WriteText(out, text);
        // Packs the three flags into bits 0, 1 and 2: the values 1, 0, 1 give 1 + 4 = 5.
        out.WriteU8((v[0] == 1 ? 1u : 0u) | (v[1] == 1 ? 2u : 0u) | (v[2] == 1 ? 4u : 0u));
        return true;
    });
    return Ok();
}

const ScriptStatus* SendLobbyTwoTexts(KilnApp*, ScriptVMState& state)
{
    String texts[2];
    if (!PopTexts(state, texts))
        return ScriptError::Raise();
    (void)SendMessage(LobbyConnection(state), 78, [&](PacketBuffer& out) {
        // Here too the text pushed last goes out first.
        WriteText(out, texts[1]);
        WriteText(out, texts[0]);
        return true;
    });
    return Ok();
}

const ScriptStatus* SendLobbyText(KilnApp*, ScriptVMState& state)
{
    String text;
    if (!PopTextCopy(state, text))
        return ScriptError::Raise();
    (void)SendMessage(LobbyConnection(state), 27, [&](PacketBuffer& out) {
        WriteText(out, text);
        return true;
    });
    return Ok();
}

// The script text message 53: three texts and the flags byte.
void SendScriptText(const ScriptVMState& state, const String& t1, const String& t2, const String& t3, uint32_t flags)
{
    (void)SendMessage(ActiveConnection(state), 53, [&](PacketBuffer& out) {
        WriteText(out, t1);
        WriteText(out, t2);
        WriteText(out, t3);
        out.WriteU8(flags);
        return true;
    });
}

const ScriptStatus* SendThreeTexts(KilnApp*, ScriptVMState& state)
{
    String texts[3];
    int32_t flag = 0;
    if (state.objectCount < 3 || !state.PopInt(flag))
        return ScriptError::Raise();
    (void)PopTexts(state, texts);
    // Bit 1 marks the form with three texts, so the byte is 3 when the script's flag is 1 and 2
    // otherwise.
    SendScriptText(state, texts[0], texts[1], texts[2], (flag == 1 ? 1u : 0u) | 2u);
    return Ok();
}

const ScriptStatus* SendTwoTexts(KilnApp*, ScriptVMState& state)
{
    String texts[2];
    int32_t flag = 0;
    if (state.objectCount < 2 || !state.PopInt(flag))
        return ScriptError::Raise();
    (void)PopTexts(state, texts);
    // The message layout has three texts in both forms, so an empty third one is written and bit 1
    // stays clear; the flags byte is then 1 or 0.
    SendScriptText(state, texts[0], texts[1], String(), flag == 1 ? 1u : 0u);
    return Ok();
}

// The address goes to the desktop's opener as one argument, never through a shell; addresses
// other than plain http and https ones are not opened.
const ScriptStatus* OpenUrl(KilnApp*, ScriptVMState& state)
{
    String url;
    // The integer has no effect on the opening but must come off the stack, or the script's next
    // integer pop would read it.
    int32_t ignored = 0;
    if (state.objectCount < 1 || !state.PopInt(ignored))
        return ScriptError::Raise();
    (void)PopTextCopy(state, url);
    (void)OpenUrlInBrowser(url);
    return Ok();
}

// Session messages: the fields written by write are enciphered with the session key in whole
// 8-byte blocks. Up to 7 zero bytes pad the last block; the pad bytes that do not complete a
// block stay clear (the receiver deciphers the whole blocks only).
template <typename Write>
bool SendEnciphered(const ScriptVMState& state, const SessionLogin& session, int id, Write write)
{
    return SendMessage(ActiveConnection(state), id, [&](PacketBuffer& out) {
        // The offset is taken after the message was begun, so the blocks line up with the first
        // field and whatever precedes it stays clear.
        const size_t start = size_t(out.Position());
        write(out);
        const size_t end = size_t(out.Position());
        // Seven bytes are written whatever the length is, enough to complete a block in the worst
        // case, so the range rounded up below lies within bytes already written.
        for (int i = 0; i < 7; ++i)
            out.WriteU8(0);
        // Tested before enciphering, because after a failed write the offsets need not describe
        // bytes that are really in the buffer.
        if (out.HasError())
            return false;
        // Rounds up to whole blocks. 13 bytes of fields give 20 / 8 = 2 blocks, so 16 bytes are
        // enciphered and 4 pad bytes stay clear; 16 bytes of fields also give 2 blocks, and all 7
        // pad bytes stay clear.
        const size_t blocks = (end + 7 - start) / 8;
        EncryptXtea(out, session.Seeds().words, start, start + blocks * 8);
        return true;
    });
}

// The session login in the state in which session messages go out, or null.
SessionLogin* EstablishedSession(const ScriptVMState& state)
{
    // Callers pop their operands before they ask for the session, so a null result ends the
    // operation with Ok and a balanced stack.
    SessionLogin* session = ScriptOp::LobbyOf(state).Session();
    if (session == nullptr || LobbyModeOf(state) != kModeLobbyEntered || session->State() != kSessionEstablished)
        return nullptr;
    return session;
}

const ScriptStatus* SendSessionText(KilnApp*, ScriptVMState& state)
{
    String text;
    if (!PopTextCopy(state, text))
        return ScriptError::Raise();
    SessionLogin* session = EstablishedSession(state);
    // The null test comes first because SendEnciphered takes the session by reference for its key.
    // The status changes only after a successful send.
    if (session != nullptr && SendEnciphered(state, *session, 71, [&](PacketBuffer& out) { WriteText(out, text); }))
        session->status.statusA = kStatusAwaited;
    return Ok();
}

const ScriptStatus* SendSessionForm(KilnApp*, ScriptVMState& state)
{
    String texts[3];
    int32_t v[2];
    if (state.objectCount < 3 || !PopInts(state, v))
        return ScriptError::Raise();
    (void)PopTexts(state, texts);
    SessionLogin* session = EstablishedSession(state);
    if (session == nullptr)
        return Ok();
    const bool sent = SendEnciphered(state, *session, 31, [&](PacketBuffer& out) {
        WriteText(out, texts[0]);
        WriteText(out, texts[1]);
        // The third text follows the two small fields, so the write order differs from the order
        // of the texts array.
        out.WriteU8(uint32_t(v[0]) & 0xffu);
        out.WriteU8(v[1] == 1 ? 1 : 0);
        WriteText(out, texts[2]);
    });
    if (sent) {
        // The flag is set here but not cleared: a form sent with 13 or more leaves it as it was.
        if (v[0] < 13)
            session->status.requestFlag = true;
        session->status.statusB = kStatusAwaited;
    }
    return Ok();
}

const ScriptStatus* SendSessionLongText(KilnApp*, ScriptVMState& state)
{
    String text;
    if (!PopTextCopy(state, text))
        return ScriptError::Raise();
    SessionLogin* session = EstablishedSession(state);
    if (session != nullptr && SendEnciphered(state, *session, 12, [&](PacketBuffer& out) { WriteText(out, text); }))
        session->status.statusC = kStatusAwaited;
    return Ok();
}

const ScriptStatus* SendChatWithEffects(KilnApp*, ScriptVMState& state)
{
    bool loaded = false;
    // As in SendNamedChatText, the suspend has to come before the pop so that the text is still
    // there for the next attempt.
    HuffmanCodec* codec = ChatCodec(state, loaded);
    if (codec != nullptr && !loaded)
        return ScriptStatuses::Suspend();
    String text;
    if (!PopTextCopy(state, text))
        return ScriptError::Raise();
    if (codec == nullptr || !MaySendChat(state))
        return Ok();
    // For "red:wave:hi" in language 0 this gives colour 1, motion 1 and the text "hi"; the
    // keywords themselves are not sent, just their two codes in front of the coded rest.
    const ScriptOp::ChatEffects effects = ScriptOp::ParseChatEffects(text, LobbyEnvironmentOf(state).Language());
    (void)SendMessage(ActiveConnection(state), 73, [&](PacketBuffer& out) {
        out.WriteU8(uint32_t(effects.colour));
        out.WriteU8(uint32_t(effects.motion));
        return WriteCoded(out, *codec, effects.text);
    });
    return Ok();
}

// The phrase being composed, after the field in front of it: the phrase id and the slot values,
// each in the wire width of its slot's kind. A body of 256 bytes or more is a script error.
template <typename Front>
const ScriptStatus* SendPhrase(ScriptVMState& state, int id, Front front)
{
    const ComposedMessage& composed = state.composed;
    // A missing phrase is a script error, whereas a missing connection below ends quietly with Ok.
    // The callers have popped their operand by then in both cases.
    if (!composed.present || !composed.definition)
        return ScriptError::Raise();
    const SharedPtr<ServerConnection> connection = ActiveConnection(state);
    if (!connection)
        return Ok();
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, id);
    if (!message)
        return Ok();
    PacketBuffer& out = message->Buffer();
    const size_t start = size_t(out.Position());
    front(out);
    out.WriteU16(uint32_t(composed.phraseId));
    const std::vector<int32_t>& kinds = composed.definition->argumentKinds;
    // Stops at the shorter of the two lists, so a slot without a value or a value without a kind
    // is not read.
    for (size_t i = 0; i < kinds.size() && i < composed.slotValues.size(); ++i) {
        const int32_t width = ScriptOp::PhraseSlotWidth(kinds[i]);
        const int64_t value = composed.slotValues[i];
        // Writes the value with its highest byte first: 300 in width 2 goes out as 1, 44. The
        // width test inside the condition makes a width below 1 or above 8 write nothing and keeps
        // the shift at 56 bits or less.
        for (int32_t b = width - 1; width >= 1 && width <= 8 && b >= 0; --b)
            out.WriteU8(uint32_t(uint64_t(value) >> (8 * b)) & 0xffu);
    }
    // The size counts the front field, the phrase id and the slot values, but nothing that was in
    // the buffer before them. On an error the message is dropped unsent.
    if (out.HasError() || size_t(out.Position()) - start >= 256)
        return ScriptError::Raise();
    (void)ClientMessage::Send(*connection, message);
    return Ok();
}

const ScriptStatus* SendPhraseWithText(KilnApp*, ScriptVMState& state)
{
    String text;
    if (!PopTextCopy(state, text))
        return ScriptError::Raise();
    return SendPhrase(state, 25, [&](PacketBuffer& out) { WriteText(out, text); });
}

const ScriptStatus* SendPhraseWithByte(KilnApp*, ScriptVMState& state)
{
    int32_t value = 0;
    if (!state.PopInt(value))
        return ScriptError::Raise();
    return SendPhrase(state, 9, [&](PacketBuffer& out) { out.WriteU8(uint32_t(value) & 0xffu); });
}

const ScriptStatus* EnterLobbyMode(KilnApp*, ScriptVMState& state)
{
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    const int32_t sessionState = lobby.Session() != nullptr ? lobby.Session()->State() : 0;
    // Leaves mode 10 for mode 23 when no login is under way. Session states 1 to 29 block the
    // change; 0, which also stands for a missing session, and 30 allow it. A refused change is
    // still Ok for the script.
    if (LobbyModeOf(state) == kLobbyModeLoginScreen && LoginIdle(state) && !(sessionState >= 1 && sessionState <= 29)
        && lobby.setMode)
        lobby.setMode(kModeLobbyEntered);
    return Ok();
}

// Lets a bound opcode complete without touching either stack.
const ScriptStatus* NoEffect(KilnApp*, ScriptVMState&) { return Ok(); }

// clang-format off
constexpr ScriptOp::OpBinding kLobbyMessagesBindings[] = {
    { 133, SendChannelMemberAction },  { 309, SendChannelMemberRequest },
    { 1449, SendBoundMemberRequest },  { 699, SendByteMessage<120> },
    { 1461, SetChatSettings },         { 1257, SendSessionRequest },
    { 1741, SendLobbyByteMessage },    { 407, SendNameReport },
    { 1143, SendNamedChatText },       { 22, SendTwoTextsWithByte },
    { 1653, SendLobbyTextFlags },      { 1066, SendLobbyTwoTexts },
    { 1613, SendLobbyText },
    { 669, SendThreeTexts },           { 1181, SendTwoTexts },
    { 37, OpenUrl },
    { 464, SendSessionText },          { 1544, SendSessionForm },
    { 131, SendSessionLongText },      { 291, SendChatWithEffects },
    { 881, SendPhraseWithText },       { 179, SendPhraseWithByte },
    { 761, EnterLobbyMode },           { 1681, NoEffect },
};
// clang-format on

// The effect keywords, one row per code (colours 0..11, then motions 1..5), one column per
// language: 0, 1, 2, 3 and 6 (languages 4 and 5 have none).
constexpr const char* kColourKeywords[12][5] = {
    {"yellow:", "gelb:", "jaune:", "amarelo:", "amarillo:"},
    {"red:", "rot:", "rouge:", "vermelho:", "rojo:"},
    {"green:", "gr\xc3\xbcn:", "vert:", "verde:", "verde:"},
    {"cyan:", "blaugr\xc3\xbcn:", "cyan:", "ciano:", "cian:"},
    {"purple:", "lila:", "violet:", "roxo:", "violeta:"},
    {"white:", "weiss:", "blanc:", "branco:", "blanco:"},
    {"flash1:", "blinken1:", "clignotant1:", "flash1:", "parpadeante1:"},
    {"flash2:", "blinken2:", "clignotant2:", "flash2:", "parpadeante2:"},
    {"flash3:", "blinken3:", "clignotant3:", "flash3:", "parpadeante3:"},
    {"glow1:", "leuchten1:", "brillant1:", "brilho1:", "brillante1:"},
    {"glow2:", "leuchten2:", "brillant2:", "brilho2:", "brillante2:"},
    {"glow3:", "leuchten3:", "brillant3:", "brilho3:", "brillante3:"},
};
// The row index is the motion code minus 1, because code 0 means no motion. Columns must stay in
// the order LanguageColumn gives. Similar words such as "wave:" and "wave2:" cannot be confused,
// since the whole part up to its colon is compared.
constexpr const char* kMotionKeywords[5][5] = {
    {"wave:", "welle:", "ondulation:", "onda:", "onda:"},
    {"wave2:", "welle2:", "ondulation2:", "onda2:", "onda2:"},
    {"shake:", "sch\xc3\xbctteln:", "tremblement:", "tremor:", "temblor:"},
    {"scroll:", "scrollen:", "d\xc3\xa9roulement:", "rolagem:", "desplazar:"},
    {"slide:", "gleiten:", "glissement:", "deslizamento:", "deslizar:"},
};

// Language 6 maps to column 4, so a language number must not be used as a column directly. The
// caller has to test for -1 before it indexes the tables.
int LanguageColumn(int32_t language)
{
    switch (language) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 6: return 4;
    default: return -1;
    }
}

} // namespace

namespace ScriptOp {

void RegisterLobbyMessageOps(ScriptOpTable::Table& table) { BindOps(table, kLobbyMessagesBindings); }

// Walks from colon to colon and peels off one keyword at a time. In language 0,
// "yellow:red:wave:hi" gives colour 1, motion 1 and "hi", while "red:green:hi" keeps colour 1 and
// leaves "green:hi" as the text.
ChatEffects ParseChatEffects(const String& text, int32_t language)
{
    ChatEffects effects;
    // Starts with the whole line, so a line without keywords or in a language without a column
    // comes back unchanged with both codes 0.
    effects.text = text;
    const int column = LanguageColumn(language);
    if (column < 0)
        return effects;
    const char* a = text.CStr();
    const size_t n = text.Length();
    bool colourTaken = false;
    bool motionTaken = false;
    size_t pos = 0;
    for (size_t j = 0; j < n; ++j) {
        if (a[j] != ':')
            continue;
        // The part runs from the end of the last accepted keyword through this colon, with spaces
        // included: in "red: wave:hi" the second part is " wave:", which matches nothing, so the
        // text is " wave:hi".
        std::string candidate(a + pos, a + j + 1);
        for (char& c : candidate)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        int colour = -1;
        for (int code = 0; code < 12 && colour < 0; ++code) {
            if (candidate == kColourKeywords[code][column])
                colour = code;
        }
        int motion = -1;
        // The motions are searched only if no colour matched, so at most one of the two codes is
        // set for a part.
        for (int code = 0; colour < 0 && code < 5 && motion < 0; ++code) {
            if (candidate == kMotionKeywords[code][column])
                motion = code + 1;
        }
        if (colour >= 0) {
            if (colourTaken)
                break;
            effects.colour = colour;
            // Colour 0 does not count as taken, which is what lets another colour follow it.
            colourTaken = colour != 0;
        } else if (motion >= 0) {
            if (motionTaken)
                break;
            effects.motion = motion;
            motionTaken = true;
        } else {
            break;
        }
        // Updated after each accepted keyword, so whichever break ends the loop, the text begins
        // right after the last accepted one.
        effects.text = String(a + j + 1, a + n);
        pos = j + 1;
        // With both effects set, a further keyword would be refused above anyway, so the remaining
        // colons need no look.
        if (effects.colour != 0 && effects.motion != 0)
            break;
    }
    return effects;
}

} // namespace ScriptOp

} // namespace hvn
