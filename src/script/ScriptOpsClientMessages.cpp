// The operations whose whole work is one client message built from their operands (texts, a
// text with a byte, 16-bit values, a parsed number, a text pair, a tile position), the two chat
// channel requests with their local notices, and the routines every social operation shares to
// build and send its messages.

#include "core/AnyValue.h"
#include "login/LoginManager.h"
#include "net/ClientMessage.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"
#include "script/ScriptTextCodec.h"
#include "core/WorldCoord.h"
#include "vars/ChatChannels.h"

#include <algorithm>
#include <cstdlib>

namespace hvn {

namespace social_op {

// Turns script operands into client messages. An operation pops its operands, failing the run if
// one is missing, packs them into a MessageBody in wire order, and passes that to Send, which
// looks up the active connection and calls SendBody. SendBody checks the id and the body size
// against the ClientProt table before it starts a message. Whether a message went out is not
// reported to the script: the operation returns Ok either way. The channel operations answer some
// cases with a local notice instead of a message, worded for the client's language.
bool PopText(ScriptVMState& state, String& text)
{
    TypedValue* slot = state.PopObject();
    if (slot == nullptr)
        return false;
    // An object of another type is still consumed and reads as empty text; only a missing slot
    // makes the pop fail.
    text = slot->value.TypeId() == AnyValue::TypeIdString() ? slot->value.AsString() : String();
    return true;
}

const ScriptStatus* PushText(ScriptVMState& state, const String& text)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    // The type tag is written together with the value, so the slot describes itself correctly to
    // whoever pops it next.
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

// High byte first: 0x1234 is written as 12 34. It relies on U8 keeping just the low 8 bits,
// because v may carry higher bits, as it does when U32 passes its whole value.
void MessageBody::U16(uint32_t v)
{
    U8(v >> 8);
    U8(v);
}

// Also high half first, so 0x11223344 is written as 11 22 33 44.
void MessageBody::U32(uint32_t v)
{
    U16(v >> 16);
    U16(v);
}

void MessageBody::Cp1252Text(const String& utf8, size_t maxBytes)
{
    String converted;
    (void)FromUtf8ToCp1252(utf8.CStr(), utf8.Length(), converted);
    // The limit counts converted bytes, one per character in Windows-1252, so the cut cannot split
    // a character as a cut in UTF-8 could. The terminator comes after the cut and is not counted:
    // 40 characters with a limit of 30 take 31 bytes.
    m_bytes.append(converted.CStr(), std::min(converted.Length(), maxBytes));
    m_bytes.push_back('\0');
}

// The shared pointer keeps the connection alive while the caller sends. An empty one stands for no
// runner, no connection manager or no active connection alike.
SharedPtr<ServerConnection> ActiveConnectionOf(const ScriptVMState& state)
{
    if (state.runner == nullptr)
        return {};
    const ServerConnectionManager* connections = state.runner->Environment().Client().connections;
    return connections != nullptr ? connections->ActiveConnection() : SharedPtr<ServerConnection>();
}

bool SendBody(const SharedPtr<ServerConnection>& connection, int id, const MessageBody& body)
{
    // The id indexes ClientProt below, so its range has to be checked first.
    if (!connection || id < 0 || id >= kClientProtCount)
        return false;
    const int sizeKind = ClientProt[size_t(id)].sizeKind;
    // A size kind of zero or more is the exact body length: kind 4 accepts 4 bytes and refuses 3
    // or 5. A negative kind marks a variable length, where only the upper limit counts. Testing
    // this before Begin means no message is started for a body that cannot go out.
    const bool fits = sizeKind >= 0 ? body.Size() == size_t(sizeKind) : body.Size() <= ClientMessage::MaxBody(sizeKind);
    if (!fits)
        return false;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, id);
    if (!message)
        return false;
    message->Buffer().WriteBytes(body.Bytes().data(), body.Size());
    return ClientMessage::Send(*connection, message);
}

// Languages without a text, such as 4 and 5, get an empty string and not the English one, and the
// notice is still delivered with it.
const char* LocalisedText::For(int32_t language) const
{
    switch (language) {
    case 0: return english;
    case 1: return german;
    case 2: return french;
    case 3: return portuguese;
    case 6: return spanish;
    default: return "";
    }
}

} // namespace social_op

namespace {

using script_op::PopInts;
using social_op::MessageBody;
using social_op::PopText;
using social_op::SendBody;

constexpr int32_t kModeLobby = 20;

// Client messages of these operations.
constexpr int kLobbyRequest = 118;
// Each of these ids selects the ClientProt entry that decides which body sizes SendBody lets
// through, so an id and the layout its operation writes have to change together.
constexpr int kPlainRequest = 79;
constexpr int kTextA = 97;
constexpr int kTextB = 61;
constexpr int kTextC = 81;
constexpr int kTextWithByte = 74;
constexpr int kShortA = 89;
constexpr int kShortB = 23;
constexpr int kNumber = 119;
constexpr int kChannelUser = 17;
constexpr int kChannelJoin = 50;
constexpr int kTextPair = 80;
constexpr int kTextPairReversed = 2;
constexpr int kTilePosition = 95;

// The second text of a pair is cut to this many Windows-1252 bytes.
constexpr size_t kPairSecondBytes = 30;

// Notice codes of the channel requests.
constexpr int32_t kNoticeNoChannelName = 15;
constexpr int32_t kNoticeEmptyChannel = 33;
constexpr int32_t kNoticeNoUserName = 30;

constexpr social_op::LocalisedText kChannelMissing {
    "The channel you tried to join does not exist.",
    "Der von dir gew\u00fcnschte Chatraum existiert nicht.",
    "Le canal que vous essayez de rejoindre n'existe pas.",
    "O canal que voc\u00ea tentou acessar n\u00e3o existe.",
    "El canal al que intentas unirte no existe.",
};
constexpr social_op::LocalisedText kUserMissing {
    "That user is not in this channel.",
    "Dieser Benutzer befindet sich nicht in diesem Chatraum.",
    "Cet utilisateur n'est pas dans ce canal.",
    "Esse usu\u00e1rio n\u00e3o est\u00e1 no canal.",
    "Ese usuario no est\u00e1 en este canal.",
};

const ScriptStatus* Send(ScriptVMState& state, int id, const MessageBody& body)
{
    // Without a connection, or with a body too long for its length byte, nothing goes out and
    // the run goes on.
    (void)SendBody(social_op::ActiveConnectionOf(state), id, body);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SendText(ScriptVMState& state, int id)
{
    String text;
    if (!PopText(state, text))
        return ScriptError::Raise();
    MessageBody body;
    // Empty text still makes a body of one byte, the terminator.
    body.Cp1252Text(text);
    return Send(state, id, body);
}

const ScriptStatus* SendShort(ScriptVMState& state, int id)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    MessageBody body;
    // Only the low 16 bits travel: 70000 is sent as 4464, and -1 as FF FF.
    body.U16(uint32_t(v[0]));
    return Send(state, id, body);
}

// Pops A (deeper) and B (top) and sends them: A as converted, B cut to its first 30 converted
// bytes; message 2 carries B first.
const ScriptStatus* SendTextPair(ScriptVMState& state, int id, bool secondFirst)
{
    String second;
    String first;
    // The top of the stack comes off first, so the second text must be popped before the first;
    // swapping these calls would swap the texts.
    if (!PopText(state, second) || !PopText(state, first))
        return ScriptError::Raise();
    MessageBody body;
    if (secondFirst) {
        body.Cp1252Text(second, kPairSecondBytes);
        body.Cp1252Text(first);
    } else {
        body.Cp1252Text(first);
        body.Cp1252Text(second, kPairSecondBytes);
    }
    return Send(state, id, body);
}

int32_t LanguageOf(const ScriptVMState& state)
{
    // Without a runner the language is 0, which selects the English texts.
    return state.runner != nullptr ? state.runner->Environment().Language() : 0;
}

JoinedChannel* ChannelOf(const ScriptVMState& state)
{
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    // The hook may be unset or may itself return null, so callers must test the result before
    // touching the channel.
    return social != nullptr && social->channel ? social->channel() : nullptr;
}

void Notify(const JoinedChannel::Notice& notice, int32_t code, const social_op::LocalisedText& text,
            int32_t language)
{
    if (notice)
        notice(code, String(text.For(language)));
}

} // namespace

namespace ScriptOp {

ScriptSocialState* SocialStateOf(const ScriptVMState& state)
{
    // Points into the runner's environment, which owns the state; callers only borrow it.
    return state.runner != nullptr ? &state.runner->Environment().Social() : nullptr;
}

void RegisterSocialOps(ScriptOpTable::Table& table)
{
    RegisterSocialListOps(table);
    RegisterClientMessageOps(table);
    RegisterClientQueryOps(table);
}

namespace {

const ScriptStatus* LobbyRequest(KilnApp*, ScriptVMState& state)
{
    if (state.runner == nullptr)
        return ScriptStatuses::Ok();
    const ScriptClientState& client = state.runner->Environment().Client();
    // The request goes out only in lobby mode and while no login is under way; a client without a
    // login manager counts as idle.
    const bool lobby = client.mode && client.mode() == kModeLobby;
    const bool idle = client.login == nullptr || client.login->State() == 0;
    if (lobby && idle && client.connections != nullptr && client.connections->Lobby() &&
        client.connections->Lobby()->IsConnected())
        (void)SendBody(client.connections->Lobby(), kLobbyRequest, MessageBody());
    return ScriptStatuses::Ok();
}

const ScriptStatus* PlainRequest(KilnApp*, ScriptVMState& state) { return Send(state, kPlainRequest, MessageBody()); }
const ScriptStatus* SendTextA(KilnApp*, ScriptVMState& state) { return SendText(state, kTextA); }
const ScriptStatus* SendTextB(KilnApp*, ScriptVMState& state) { return SendText(state, kTextB); }
const ScriptStatus* SendTextC(KilnApp*, ScriptVMState& state) { return SendText(state, kTextC); }
const ScriptStatus* SendShortA(KilnApp*, ScriptVMState& state) { return SendShort(state, kShortA); }
const ScriptStatus* SendShortB(KilnApp*, ScriptVMState& state) { return SendShort(state, kShortB); }

const ScriptStatus* SendTextWithByte(KilnApp*, ScriptVMState& state)
{
    String text;
    int32_t v[1];
    // The text is on top of the stack and the number beneath it, so the text has to be popped
    // first.
    if (!PopText(state, text) || !PopInts(state, v))
        return ScriptError::Raise();
    MessageBody body;
    body.Cp1252Text(text);
    // The byte carries the value plus 128, modulo 256: 5 is sent as 133, -128 as 0 and 200 as 72.
    body.U8(uint32_t(v[0]) + 128);
    return Send(state, kTextWithByte, body);
}

const ScriptStatus* SendParsedNumber(KilnApp*, ScriptVMState& state)
{
    String text;
    if (!PopText(state, text))
        return ScriptError::Raise();
    // The leading decimal number as the C library reads it; its low 32 bits are sent.
    const long n = std::strtol(text.CStr(), nullptr, 10);
    MessageBody body;
    // Text without a leading number sends 0, "12abc" sends 12 and "-1" sends FF FF FF FF. Where
    // long has 64 bits, 4294967301 is cut to 5.
    body.U32(uint32_t(uint64_t(n)));
    return Send(state, kNumber, body);
}

const ScriptStatus* JoinChannel(KilnApp*, ScriptVMState& state)
{
    String text;
    if (!PopText(state, text))
        return ScriptError::Raise();
    // An empty name is answered locally and nothing is sent. Without a channel store there is no
    // notice either, and the run goes on.
    if (text.IsEmpty()) {
        if (const JoinedChannel* channel = ChannelOf(state))
            Notify(channel->joinNotice, kNoticeNoChannelName, kChannelMissing, LanguageOf(state));
        return ScriptStatuses::Ok();
    }
    MessageBody body;
    body.Cp1252Text(text);
    return Send(state, kChannelJoin, body);
}

const ScriptStatus* ChannelUser(KilnApp*, ScriptVMState& state)
{
    String name;
    if (!PopText(state, name))
        return ScriptError::Raise();
    const JoinedChannel* channel = ChannelOf(state);
    // Without a channel store there are no members either.
    if (channel == nullptr)
        return ScriptStatuses::Ok();
    if (channel->members.empty() || name.IsEmpty()) {
        // An empty member list decides the code first: with no members it is 33 even if the name
        // is empty too, and 30 is left for an empty name in a channel that has members.
        const int32_t code = channel->members.empty() ? kNoticeEmptyChannel : kNoticeNoUserName;
        Notify(channel->userNotice, code, kUserMissing, LanguageOf(state));
        return ScriptStatuses::Ok();
    }
    MessageBody body;
    body.Cp1252Text(name);
    return Send(state, kChannelUser, body);
}

const ScriptStatus* SendPair(KilnApp*, ScriptVMState& state) { return SendTextPair(state, kTextPair, false); }
const ScriptStatus* SendPairReversed(KilnApp*, ScriptVMState& state)
{
    return SendTextPair(state, kTextPairReversed, true);
}

const ScriptStatus* SendTilePosition(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t kind = v[0];
    // PopInts keeps the order in which the script pushed, so the position was on top and the kind
    // beneath it.
    const int32_t position = v[1];
    // The kind has to be 0, 1 or 2 and the position a real one; anything else fails the run before
    // a body is built.
    if (position == WorldCoord::kNone || kind < 0 || kind > 2)
        return ScriptError::Raise();
    const WorldCoord tile = WorldCoord::Unpack(position);
    MessageBody body;
    // The low bytes carry 128 extra and the high bytes come from the plain value, so the carry of
    // the addition never reaches them. The order is x low, x high, z high, z low, kind: x 3200
    // (0x0C80), z 3210 (0x0C8A) and kind 1 give 00 0C 0C 0A 01.
    body.U8(uint32_t(tile.x) + 128);
    body.U8(uint32_t(tile.x) >> 8);
    body.U8(uint32_t(tile.z) >> 8);
    body.U8(uint32_t(tile.z) + 128);
    body.U8(uint32_t(kind));
    return Send(state, kTilePosition, body);
}

const ScriptStatus* SendChannelEmpty(KilnApp*, ScriptVMState& state)
{
    // The same message as JoinChannel but with no bytes at all, not even a terminator. It skips
    // the empty-name notice, and it passes SendBody only if the table gives this message a
    // variable or zero length.
    return Send(state, kChannelJoin, MessageBody());
}

} // namespace

void RegisterClientMessageOps(ScriptOpTable::Table& table)
{
    static constexpr OpBinding kBindings[] = {
        { 453, LobbyRequest },     { 1667, PlainRequest },    { 975, SendTextA },
        { 1651, SendTextB },       { 537, SendTextC },        { 1396, SendTextWithByte },
        { 305, SendShortA },       { 1549, SendShortB },      { 1351, SendParsedNumber },
        { 402, JoinChannel },      { 492, ChannelUser },      { 1148, SendPair },
        { 1766, SendPairReversed }, { 798, SendTilePosition }, { 1009, SendChannelEmpty },
    };
    BindOps(table, kBindings);
}

} // namespace ScriptOp

} // namespace hvn
