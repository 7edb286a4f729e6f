// The chat channel records and member lists a run selects, the phrase slots of phrase
// definitions and of the phrase being composed, the chat history and the server grids. Every
// index a script passes is checked: an index outside its list reads the neutral value, or is a
// script error where the row says so.

#include "core/AnyValue.h"
#include "core/DisplayName.h"
#include "core/HeapShared.h"
#include "core/String.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DualSourceCache.h"
#include "login/LocalPlayerInfo.h"
#include "login/SessionLogin.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSocialState.h"
#include "script/ScriptStatus.h"
#include "vars/ChatChannels.h"
#include "vars/ValueTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hvn {

using script_op::PopInts;
using script_op::PopTextCopy;
using script_op::PushIntResult;
using script_op::PushTextResult;

namespace {

// The sign test runs before the cast, so a negative n stops there. For a list of three, 0 to 2
// pass while 3 and -1 fail, and an empty list rejects every n.
template <typename T>
bool Inside(int32_t n, const T& list)
{
    return n >= 0 && size_t(n) < list.size();
}

// The result can be null, so callers test the pointer before they look at a slot.
ChatChannelSlots* Slots(const ScriptVMState& state) { return ScriptOp::LobbyOf(state).Channels(); }

// Selection of a member list (primary: slot 0) or a channel record (A: slot 0). A selected
// member list is also the list of subject slot 4, which the subject and name operations index.
template <size_t Slot>
const ScriptStatus* SelectMemberList(KilnApp*, ScriptVMState& state)
{
    // A null slot table or an empty slot answers 0 and leaves the earlier selection and subject 4
    // as they were. A script has to test the result before it relies on the new list.
    ChatChannelSlots* slots = Slots(state);
    if (slots == nullptr || !slots->channels[Slot])
        return PushIntResult(state, 0);
    // The selected list and subject slot 4 are set from the same slot, so list operations and
    // subject operations work on one channel. Setting just one of them would let the two groups of
    // operations disagree.
    state.selectedList = slots->channels[Slot];
    // The flag is true for slot 0 alone, which tells the subject whether it wraps the primary
    // list.
    state.Subject(4).Hold(SharedPtr<ScriptSubject>(MakeHeapShared<ScriptMemberList>(slots->channels[Slot], Slot == 0)));
    return PushIntResult(state, 1);
}

template <size_t Slot>
const ScriptStatus* SelectChannelRecord(KilnApp*, ScriptVMState& state)
{
    // As with member lists, a failed selection answers 0 and keeps both the earlier record and the
    // earlier domain binding.
    ChatChannelSlots* slots = Slots(state);
    if (slots == nullptr || !slots->settings[Slot])
        return PushIntResult(state, 0);
    // The record has to be stored first, because the next line takes the address of the variables
    // through the stored selection. Selecting another record repeats the binding, so the domain
    // follows the selection.
    state.selectedChannel = slots->settings[Slot];
    state.BindDomain(ScriptOp::LobbyOf(state).chatChannelDomainId, &state.selectedChannel->variables);
    return PushIntResult(state, 1);
}

const ScriptStatus* ChannelName(KilnApp*, ScriptVMState& state)
{
    // Without a selected record the script reads an empty text, which looks the same as a record
    // whose name is empty.
    const ChatChannelSettings* record = state.selectedChannel.Get();
    return PushTextResult(state, record != nullptr ? record->name : String());
}

const ScriptStatus* ChannelMemberName(KilnApp*, ScriptVMState& state)
{
    // The index is popped before the record is looked at, so the operand leaves the stack even
    // when no record is selected.
    int32_t n = 0;
    if (!state.PopInt(n))
        return ScriptError::Raise();
    const ChatChannelSettings* record = state.selectedChannel.Get();
    // The null test must stay on the left, since the bounds test dereferences the record. The
    // result also guards the element access on the next line.
    const bool inside = record != nullptr && Inside(n, record->members);
    return PushTextResult(state, inside ? record->members[size_t(n)].name : String());
}

const ScriptStatus* ChannelTitle(KilnApp*, ScriptVMState& state)
{
    // Works like the member name read, but over the record's texts. The count operation for the
    // same list gives the upper limit for n.
    int32_t n = 0;
    if (!state.PopInt(n))
        return ScriptError::Raise();
    const ChatChannelSettings* record = state.selectedChannel.Get();
    const bool inside = record != nullptr && Inside(n, record->texts);
    return PushTextResult(state, inside ? record->texts[size_t(n)] : String());
}

// The first member whose name equals the text byte for byte; -1 when none.
template <typename Members>
int32_t FindByName(const Members& members, const String& name)
{
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == name)
            return int32_t(i);
    }
    return -1;
}

const ScriptStatus* FindChannelMember(KilnApp*, ScriptVMState& state)
{
    // The answer is an index into the member list in stored order, not a sorted position. The
    // match is case sensitive, although the sorted index of the same record uses lower-cased keys.
    String name;
    if (!PopTextCopy(state, name))
        return ScriptError::Raise();
    const ChatChannelSettings* record = state.selectedChannel.Get();
    return PushIntResult(state, record != nullptr ? FindByName(record->members, name) : -1);
}

String LowerCased(const String& name)
{
    String lower = name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and a plain char above 127 may be negative. The text is handled byte by
    // byte, so its length does not change.
    for (size_t i = 0; i < lower.Length(); ++i)
        lower.Data()[i] = char(std::tolower(static_cast<unsigned char>(lower.Data()[i])));
    return lower;
}

// Rebuilds a sorted name index when its size differs from the member count, then answers the
// member index at position n (-1 outside the index).
template <typename Members, typename Key>
int32_t SortedPosition(std::vector<TextIndexEntry>& index, const Members& members, int32_t n, Key key)
{
    // Size is the test for reuse: an index of four entries against five members is rebuilt, while
    // equal sizes use the index as it stands.
    if (index.size() != members.size()) {
        index.clear();
        index.reserve(members.size());
        // Each entry keeps the member's stored index beside its key, so the sort can move entries
        // without losing the way back. With members "bob" and "Al" the entries are bob/0 and al/1;
        // once al sorts first, position 0 answers 1.
        for (size_t i = 0; i < members.size(); ++i)
            index.push_back({key(members[i].name), int32_t(i)});
        SortTextIndex(index.data(), index.data() + index.size());
    }
    // The bounds test comes after the rebuild, so n is checked against the current members. An
    // empty list gives an empty index and answers -1 for every n.
    return Inside(n, index) ? index[size_t(n)].index : -1;
}

const ScriptStatus* ChannelMemberBySortedPosition(KilnApp*, ScriptVMState& state)
{
    // The result is a stored member index, ready to pass to the operations that read a member's
    // name or values.
    int32_t n = 0;
    if (!state.PopInt(n))
        return ScriptError::Raise();
    // The record is taken as non-const because this read may rebuild the index kept inside it.
    ChatChannelSettings* record = state.selectedChannel.Get();
    if (record == nullptr)
        return PushIntResult(state, -1);
    return PushIntResult(state, SortedPosition(record->nameIndex, record->members, n, LowerCased));
}

const ScriptStatus* MemberListText(KilnApp*, ScriptVMState& state)
{
    const ChatChannel* list = state.selectedList.Get();
    // No selected list reads as an empty text.
    return PushTextResult(state, list != nullptr ? list->name : String());
}

const ScriptStatus* FindListMember(KilnApp*, ScriptVMState& state)
{
    String name;
    if (!PopTextCopy(state, name))
        return ScriptError::Raise();
    // The index found here fits the operations that read a word of a member of the selected list.
    // With no list the answer is -1, the same as for a name that is not found.
    const ChatChannel* list = state.selectedList.Get();
    return PushIntResult(state, list != nullptr ? FindByName(list->members, name) : -1);
}

const ScriptStatus* ListMemberBySortedPosition(KilnApp*, ScriptVMState& state)
{
    int32_t n = 0;
    if (!state.PopInt(n))
        return ScriptError::Raise();
    // The index is stored in the list itself, so the pointer is non-const and the sort is paid for
    // again only after the sizes differ.
    ChatChannel* list = state.selectedList.Get();
    if (list == nullptr)
        return PushIntResult(state, -1);
    // The mode is read once and captured by value, so all keys of one rebuild are normalised the
    // same way and can be compared with each other. Unlike the channel record's index, the keys
    // here come from the display name rules and not from plain lower-casing.
    const int32_t mode = DisplayNameMode();
    return PushIntResult(state, SortedPosition(list->nameIndex, list->members, n,
                                               [mode](const String& name) { return NormaliseDisplayName(name, mode); }));
}

const ScriptStatus* AddChatMessage(KilnApp*, ScriptVMState& state)
{
    // The text is popped before the history is looked up, which keeps the stack balanced when
    // there is no history. In that case the message is dropped and the operation still succeeds.
    String text;
    if (!PopTextCopy(state, text))
        return ScriptError::Raise();
    if (ScriptChatHistory* history = ScriptOp::LobbyOf(state).ChatHistory())
        history->AddScriptMessage(text);
    return ScriptStatuses::Ok();
}

// The reply to the session request: its code, then its text.
const ScriptStatus* SessionReply(KilnApp*, ScriptVMState& state)
{
    const SessionLogin* session = ScriptOp::LobbyOf(state).Session();
    // The script receives two results in this order. Without a session they are kNone and an empty
    // text, and if the first push fails the text is not pushed at all.
    if (!state.PushInt(session != nullptr ? session->status.textStatus : SessionStatus::kNone))
        return ScriptError::Raise();
    return PushTextResult(state, session != nullptr ? session->status.statusText : String());
}

const ScriptStatus* RequestSession(KilnApp*, ScriptVMState& state)
{
    // This only sets a flag on the session; nothing is sent from here, and the operation does not
    // wait. The outcome is read separately through the reply operation. Without a session the
    // request is ignored and still reports success.
    if (SessionLogin* session = ScriptOp::LobbyOf(state).Session())
        session->status.requestFlag = true;
    return ScriptStatuses::Ok();
}

const LocalPlayerInfo* LocalPlayer(const ScriptVMState& state)
{
    // A state without a runner uses the default environment, the same fallback that the lobby
    // lookup has. The provider is tested before the call because it may be unset, so callers must
    // accept a null player.
    const ScriptClientState& client = state.runner != nullptr ? state.runner->Environment().Client()
                                                              : ScriptEnvironment::Default().Client();
    return client.localPlayer ? client.localPlayer() : nullptr;
}

// The address in dotted decimal, its least significant byte first; empty without one.
const ScriptStatus* PlayerAddress(KilnApp*, ScriptVMState& state)
{
    const LocalPlayerInfo* player = LocalPlayer(state);
    // An address of -1 counts as having none, so it gives an empty text and not 255.255.255.255.
    if (player == nullptr || player->address == -1)
        return PushTextResult(state, String());
    // The unsigned copy makes the right shifts fill with zeros, so the top byte prints correctly
    // when the stored value is negative. For example, 0x0100007F prints as 127.0.0.1.
    const uint32_t a = uint32_t(player->address);
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", a & 255u, (a >> 8) & 255u, (a >> 16) & 255u, a >> 24);
    return PushTextResult(state, String(text, text + n));
}

// Phrase definitions: the base kind and the wire widths of each dynamic-slot kind.
struct SlotKind {
    // This is the kind a script sees. Zero has a special role: only slots with base kind 0 have
    // parameters that a script can read.
    int8_t baseKind;
    // This is the value the public width lookup returns; in two rows it is -1.
    int8_t outgoingWidth;
    int8_t incomingWidth;
};
// The row position is the kind, so rows cannot be reordered. Kinds 1, 3 and 5 share base kind 0
// with kind 0, and every other kind is its own base.
constexpr SlotKind kSlotKinds[] = {
    {0, 2, 2},   {0, 2, 2},   {2, 4, 4},   {0, -1, 0},  {4, 1, 1},   {0, -1, 0},
    {6, 0, 4},   {7, 0, 1},   {8, 0, 4},   {9, 0, 4},   {10, 2, 2},  {11, 0, 0},
    {12, 0, 1},  {13, 0, 1},  {14, 0, 4},  {15, 0, 1},  {16, 0, 4},
};
// The row lookup below uses the literal 17 as its bound. A new row fails here until the number is
// changed, which is the moment to change the lookup as well.
static_assert(std::size(kSlotKinds) == 17);

// Kinds come from definition data, so callers must handle null: the script operations raise an
// error and the width lookup answers 0.
const SlotKind* KindRow(int32_t kind) { return kind >= 0 && kind < 17 ? &kSlotKinds[kind] : nullptr; }

SharedRef<TextTemplate> PhraseDefinition(const ScriptVMState& state, int32_t id)
{
    // An empty reference covers definitions that are not ready, a missing record cache and an id
    // outside 0 to 65535. The range is checked before the cast, so a negative id is not turned
    // into a large unsigned one. The caller's reference holds the record while it is being read.
    const ConfigDefinitions* registry = ReadyDefinitions(state);
    DualSourceCache* records = registry != nullptr ? registry->Records() : nullptr;
    if (records == nullptr || id < 0 || id > 0xffff)
        return SharedRef<TextTemplate>();
    return records->GetRecord(uint32_t(id));
}

// The base kind of dynamic slot i; a missing definition, an index outside the kind list or a
// kind outside the table is a script error.
const ScriptStatus* PhraseSlotKind(KilnApp*, ScriptVMState& state)
{
    // v[0] is the phrase id and v[1] the slot index.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    SharedRef<TextTemplate> phrase = PhraseDefinition(state, v[0]);
    if (!phrase || !Inside(v[1], phrase->argumentKinds))
        return ScriptError::Raise();
    const SlotKind* row = KindRow(phrase->argumentKinds[size_t(v[1])]);
    return row != nullptr ? PushIntResult(state, row->baseKind) : ScriptError::Raise();
}

const ScriptStatus* PhraseSlotValue(KilnApp*, ScriptVMState& state)
{
    // v[0] is the phrase id, v[1] the slot index and v[2] the position in that slot's parameter
    // list.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    SharedRef<TextTemplate> phrase = PhraseDefinition(state, v[0]);
    if (!phrase || !Inside(v[1], phrase->argumentKinds))
        return ScriptError::Raise();
    const SlotKind* row = KindRow(phrase->argumentKinds[size_t(v[1])]);
    // Only kinds 0, 1, 3 and 5 pass this test. Any other kind is a script error, even if its slot
    // index is valid.
    if (row == nullptr || row->baseKind != 0)
        return ScriptError::Raise();
    const size_t i = size_t(v[1]);
    // The parameters are held in a list of their own, which may be shorter than the list of kinds,
    // so the slot index is checked again. From here on a missing parameter is an ordinary -1 and
    // not a script error.
    if (i >= phrase->argumentParameters.size() || !Inside(v[2], phrase->argumentParameters[i]))
        return PushIntResult(state, -1);
    return PushIntResult(state, phrase->argumentParameters[i][size_t(v[2])]);
}

const ScriptStatus* PhraseResponseId(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    SharedRef<TextTemplate> phrase = PhraseDefinition(state, v[0]);
    // The tests run left to right, so the reference is read only after its index is known to be
    // good. A negative reference counts as missing and raises an error, which means a pushed id is
    // zero or more.
    if (!phrase || !Inside(v[1], phrase->references) || phrase->references[size_t(v[1])] < 0)
        return ScriptError::Raise();
    return PushIntResult(state, phrase->references[size_t(v[1])]);
}

// A word of entry i of the selected member list. An index outside the list, or no list, leaves
// -1 where the index was and raises a script error.
template <int32_t ChatChannelMember::*Field>
const ScriptStatus* SelectedMemberWord(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    if (!state.PopInt(i))
        return ScriptError::Raise();
    const ChatChannel* list = state.selectedList.Get();
    if (list == nullptr || !Inside(i, list->members)) {
        (void)state.PushInt(-1);
        // The result of the push above is ignored because the operation ends in an error either
        // way.
        return ScriptError::Raise();
    }
    // The field is a template argument fixed in the binding table, where one opcode reads the rank
    // and another the world.
    return PushIntResult(state, list->members[size_t(i)].*Field);
}

const ScriptStatus* IsClientParam22(KilnApp*, ScriptVMState& state)
{
    String text;
    if (!PopTextCopy(state, text))
        return ScriptError::Raise();
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    // If the provider is unset the parameter counts as empty, so an empty text from the script
    // then matches and answers 1.
    const String param = lobby.clientParam22 ? lobby.clientParam22() : String();
    return PushIntResult(state, param == text ? 1 : 0);
}

// The values of the selected channel record, 0 without one.
template <typename Read>
const ScriptStatus* ChannelRead(ScriptVMState& state, Read read)
{
    // The null test is kept in this one place, so the readers passed in can use the record without
    // checking. The cast brings flags, stored values and list sizes to the one integer type that
    // scripts receive.
    const ChatChannelSettings* record = state.selectedChannel.Get();
    return PushIntResult(state, record != nullptr ? int32_t(read(*record)) : 0);
}

// Each use makes one operation whose expression sees the selected record as r. The macro is
// undefined after the last use, so it cannot leak into later code.
#define KILN_CHANNEL_VALUE(name, expression)                                                                       \
    const ScriptStatus* name(KilnApp*, ScriptVMState& state)                                                       \
    {                                                                                                              \
        return ChannelRead(state, [](const ChatChannelSettings& r) { return expression; });                        \
    }
KILN_CHANNEL_VALUE(ChannelValue1, r.flagD ? 1 : 0)
KILN_CHANNEL_VALUE(ChannelValue2, r.rankE)
KILN_CHANNEL_VALUE(ChannelValue3, r.rankF)
KILN_CHANNEL_VALUE(ChannelValue4, r.rankG)
KILN_CHANNEL_VALUE(ChannelValue5, r.flagH ? 1 : 0)
KILN_CHANNEL_VALUE(ChannelValue6, r.valueB)
KILN_CHANNEL_VALUE(ChannelValue7, r.valueC)
KILN_CHANNEL_VALUE(ChannelMemberCount, r.members.size())
KILN_CHANNEL_VALUE(ChannelTitleCount, r.texts.size())
#undef KILN_CHANNEL_VALUE

// A value of member n of the selected channel record; 0 without a record or outside the list.
template <typename Read>
const ScriptStatus* ChannelMemberRead(ScriptVMState& state, Read read)
{
    // An index outside the list answers 0, which is also a possible stored value, so a script
    // should compare n with the member count first.
    int32_t n = 0;
    if (!state.PopInt(n))
        return ScriptError::Raise();
    const ChatChannelSettings* record = state.selectedChannel.Get();
    if (record == nullptr || !Inside(n, record->members))
        return PushIntResult(state, 0);
    return PushIntResult(state, read(record->members[size_t(n)]));
}

const ScriptStatus* ChannelMemberValue1(KilnApp*, ScriptVMState& state)
{
    return ChannelMemberRead(state, [](const ChatChannelSettingsMember& m) { return m.rank; });
}

const ScriptStatus* ChannelMemberValue3(KilnApp*, ScriptVMState& state)
{
    return ChannelMemberRead(state, [](const ChatChannelSettingsMember& m) { return m.value; });
}

const ScriptStatus* ChannelMemberValue4(KilnApp*, ScriptVMState& state)
{
    return ChannelMemberRead(state, [](const ChatChannelSettingsMember& m) { return m.flag ? 1 : 0; });
}

} // namespace

namespace ScriptOp {

int32_t PhraseSlotWidth(int32_t kind)
{
    // Kind 2 gives 4 and kind 3 gives -1. Kind 6 gives 0, and so does a kind outside the table, so
    // a caller cannot tell those two apart.
    const SlotKind* row = KindRow(kind);
    return row != nullptr ? row->outgoingWidth : 0;
}

// Bits low..high of a 32-bit word, shifted down logically. The mask and the shift stay below 32
// bits for any operands a script passes.
int32_t MemberBitRange(int32_t value, int32_t low, int32_t high)
{
    // The full mask stands when high is 31 or more, because shifting a 32-bit value by 32 would be
    // undefined. With high 30 the shift is 31 and the mask becomes 0x7FFFFFFF; a negative high
    // selects no bits.
    uint32_t mask = 0xFFFFFFFFu;
    if (high < 0)
        mask = 0;
    else if (high < 31)
        mask = (uint32_t(1) << uint32_t(high + 1)) - 1u;
    // For value 0xF5, low 4 and high 6, the mask 0x7F leaves 0x75 and the shift gives 7. Only the
    // lower five bits of low count, so 32 acts as 0. Working unsigned keeps copies of the sign bit
    // out of the result.
    return int32_t((uint32_t(value) & mask) >> (uint32_t(low) & 31u));
}

} // namespace ScriptOp

namespace {

const ScriptStatus* ChannelMemberBits(KilnApp*, ScriptVMState& state)
{
    // v[0] is the member index, while v[1] and v[2] are the lowest and highest bit to keep. Only
    // the index needs a check here, since the bit helper accepts any bounds.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ChatChannelSettings* record = state.selectedChannel.Get();
    if (record == nullptr || !Inside(v[0], record->members))
        return PushIntResult(state, 0);
    return PushIntResult(state, ScriptOp::MemberBitRange(record->members[size_t(v[0])].bits, v[1], v[2]));
}

template <typename Read>
const ScriptStatus* ListRead(ScriptVMState& state, Read read)
{
    // The counterpart of the channel record reader for the selected member list, with the same
    // answer of 0 when nothing is selected.
    const ChatChannel* list = state.selectedList.Get();
    return PushIntResult(state, list != nullptr ? int32_t(read(*list)) : 0);
}

const ScriptStatus* SelectedListCount(KilnApp*, ScriptVMState& state)
{
    // A script can use this count as the limit for its member index, which matters because reading
    // a member word outside the list is an error and not a neutral value.
    return ListRead(state, [](const ChatChannel& l) { return l.members.size(); });
}

const ScriptStatus* SelectedListValue1(KilnApp*, ScriptVMState& state)
{
    return ListRead(state, [](const ChatChannel& l) { return l.rankValue1; });
}

const ScriptStatus* SelectedListValue2(KilnApp*, ScriptVMState& state)
{
    return ListRead(state, [](const ChatChannel& l) { return l.rankValue2; });
}

// Slot value i of the phrase being composed; without one, or outside its slots, nothing changes.
const ScriptStatus* SetPhraseSlotValue(KilnApp*, ScriptVMState& state)
{
    // v[0] is the slot and v[1] the new value. The value is stored as given, without a check
    // against the slot's kind.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ComposedMessage& composed = state.composed;
    // A write that does not apply is skipped and still reports success, so a script gets no sign
    // that its value was dropped.
    if (composed.present && Inside(v[0], composed.slotValues))
        composed.slotValues[size_t(v[0])] = v[1];
    return ScriptStatuses::Ok();
}

// Server grids: the server's value tables, read by position (table, row, column) or by id.
const ValueTableList* Grids(const ScriptVMState& state) { return ScriptOp::LobbyOf(state).Grids(); }

const ScriptStatus* GridCount(KilnApp*, ScriptVMState& state)
{
    // Valid grid positions run from 0 up to this count, exclusive.
    const ValueTableList* grids = Grids(state);
    return PushIntResult(state, grids != nullptr ? int32_t(grids->Count()) : 0);
}

const ScriptStatus* GridIndexById(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ValueTableList* grids = Grids(state);
    // This turns an id into the position that the other grid operations take as their first
    // operand. With no grid list the answer is -1.
    return PushIntResult(state, grids != nullptr ? grids->IndexOfId(id) : -1);
}

// A read of grid g with N - 1 further operands; a missing grid answers none.
template <size_t N, typename Read>
const ScriptStatus* GridRead(ScriptVMState& state, int32_t none, Read read)
{
    // v[0] is the grid position and the rest go to the reader. Readers take a reference to an
    // array of exactly N integers, so a wrong operand count in a reader fails to compile.
    int32_t v[N];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ValueTableList* grids = Grids(state);
    // A missing list and a position without a grid both end as a null grid, which gives the
    // caller's neutral value. Row and column operands are not checked here but passed on to the
    // table's own accessors.
    const ValueTable* grid = grids != nullptr ? grids->Find(v[0]) : nullptr;
    return PushIntResult(state, grid != nullptr ? read(*grid, v) : none);
}

const ScriptStatus* GridId(KilnApp*, ScriptVMState& state)
{
    return GridRead<1>(state, 0, [](const ValueTable& g, const int32_t(&)[1]) { return g.id; });
}

const ScriptStatus* GridColumnCount(KilnApp*, ScriptVMState& state)
{
    return GridRead<1>(state, 0, [](const ValueTable& g, const int32_t(&)[1]) { return int32_t(g.ColumnCount()); });
}

const ScriptStatus* GridColumnKey(KilnApp*, ScriptVMState& state)
{
    return GridRead<2>(state, 0, [](const ValueTable& g, const int32_t(&v)[2]) { return g.ColumnIdAt(v[1]); });
}

const ScriptStatus* GridColumnIndex(KilnApp*, ScriptVMState& state)
{
    // The neutral value is -1 for index lookups because 0 is a valid column position.
    return GridRead<2>(state, -1, [](const ValueTable& g, const int32_t(&v)[2]) { return g.ColumnIndexOf(v[1]); });
}

// The mark at a position is the pin of the row there: set while the row is held at its place.
const ScriptStatus* GridColumnMarked(KilnApp*, ScriptVMState& state)
{
    return GridRead<2>(state, 0, [](const ValueTable& g, const int32_t(&v)[2]) { return g.RowPinnedAt(v[1]) ? 1 : 0; });
}

const ScriptStatus* GridRowCount(KilnApp*, ScriptVMState& state)
{
    return GridRead<1>(state, 0, [](const ValueTable& g, const int32_t(&)[1]) { return int32_t(g.RowCount()); });
}

const ScriptStatus* GridRowKey(KilnApp*, ScriptVMState& state)
{
    return GridRead<2>(state, 0, [](const ValueTable& g, const int32_t(&v)[2]) { return g.RowIdAt(v[1]); });
}

const ScriptStatus* GridRowIndex(KilnApp*, ScriptVMState& state)
{
    return GridRead<2>(state, -1, [](const ValueTable& g, const int32_t(&v)[2]) { return g.RowIndexOf(v[1]); });
}

const ScriptStatus* GridCellSet(KilnApp*, ScriptVMState& state)
{
    // This answers whether a cell is set at all, which a value of 0 from the cell read cannot
    // show. v[1] is the row and v[2] the column.
    return GridRead<3>(state, 0, [](const ValueTable& g, const int32_t(&v)[3]) { return g.CellSet(v[1], v[2]) ? 1 : 0; });
}

const ScriptStatus* GridCell(KilnApp*, ScriptVMState& state)
{
    return GridRead<3>(state, 0, [](const ValueTable& g, const int32_t(&v)[3]) { return g.CellValue(v[1], v[2]); });
}

// The chat history.
ScriptChatHistory* History(const ScriptVMState& state) { return ScriptOp::LobbyOf(state).ChatHistory(); }

template <int32_t (ScriptChatHistory::*Link)(int32_t) const>
const ScriptStatus* ChatLinkedId(KilnApp*, ScriptVMState& state)
{
    // The two bindings pass the next and the previous link, so a script can step through the
    // history in either direction from an id it already has. Without a history the answer is -1.
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ScriptChatHistory* history = History(state);
    return PushIntResult(state, history != nullptr ? (history->*Link)(id) : -1);
}

const ScriptStatus* ChatNewestMessageId(KilnApp*, ScriptVMState& state)
{
    // This gives a script its starting point for walking back through the previous links.
    const ScriptChatHistory* history = History(state);
    return PushIntResult(state, history != nullptr ? history->NewestId() : -1);
}

const ScriptStatus* ChatSetting1(KilnApp*, ScriptVMState& state)
{
    // Unlike the message ids, which use -1, a setting reads 0 when there is no history.
    const ScriptChatHistory* history = History(state);
    return PushIntResult(state, history != nullptr ? history->FirstSetting() : 0);
}

const ScriptStatus* ChatSetting2(KilnApp*, ScriptVMState& state)
{
    const ScriptChatHistory* history = History(state);
    return PushIntResult(state, history != nullptr ? history->SecondSetting() : 0);
}

const ScriptStatus* ChatFilterSetting(KilnApp*, ScriptVMState& state)
{
    // This setting is read from the lobby state itself, so it is available without a chat history.
    return PushIntResult(state, ScriptOp::LobbyOf(state).nameFilterSetting);
}

const ScriptStatus* ClearChatHistory(KilnApp*, ScriptVMState& state)
{
    // With no history there is nothing to clear, and the operation still succeeds.
    if (ScriptChatHistory* history = History(state))
        history->Clear();
    return ScriptStatuses::Ok();
}

// clang-format off
constexpr ScriptOp::OpBinding kChatChannelBindings[] = {
    { 1156, SelectMemberList<0> },            { 1240, SelectMemberList<1> },
    { 776, SelectChannelRecord<0> },          { 1297, SelectChannelRecord<1> },
    { 1753, ChannelName },                    { 535, ChannelMemberName },
    { 1073, ChannelTitle },                   { 872, FindChannelMember },
    { 564, ChannelMemberBySortedPosition },   { 191, MemberListText },
    { 538, FindListMember },                  { 341, ListMemberBySortedPosition },
    { 496, AddChatMessage },                  { 1571, SessionReply },
    { 444, RequestSession },                  { 437, PlayerAddress },
    { 1078, PlayerAddress },
    { 1323, PhraseSlotKind },                 { 242, PhraseSlotValue },
    { 203, PhraseResponseId },                { 531, SelectedMemberWord<&ChatChannelMember::rank> },
    { 737, SelectedMemberWord<&ChatChannelMember::world> }, { 1530, IsClientParam22 },
    { 1065, ChannelValue1 },                  { 1236, ChannelValue2 },
    { 1121, ChannelValue3 },                  { 69, ChannelValue4 },
    { 1328, ChannelValue5 },                  { 1707, ChannelValue6 },
    { 76, ChannelValue7 },                    { 1678, ChannelMemberCount },
    { 1000, ChannelTitleCount },              { 562, ChannelMemberValue1 },
    { 1505, ChannelMemberValue3 },            { 778, ChannelMemberValue4 },
    { 1688, ChannelMemberBits },              { 994, SelectedListCount },
    { 1420, SelectedListValue1 },             { 1003, SelectedListValue2 },
    { 1094, SetPhraseSlotValue },             { 476, SetPhraseSlotValue },
    { 295, GridCount },                       { 1221, GridIndexById },
    { 302, GridId },                          { 1395, GridColumnCount },
    { 783, GridColumnKey },                   { 243, GridColumnIndex },
    { 1697, GridColumnMarked },               { 1450, GridRowCount },
    { 81, GridRowKey },                       { 759, GridRowIndex },
    { 925, GridCellSet },                     { 482, GridCell },
    { 212, ChatLinkedId<&ScriptChatHistory::NextId> },
    { 526, ChatLinkedId<&ScriptChatHistory::PreviousId> },
    { 38, ChatNewestMessageId },              { 1453, ChatSetting1 },
    { 509, ChatSetting2 },                    { 132, ChatFilterSetting },
    { 936, ClearChatHistory },
};
// clang-format on

} // namespace

namespace ScriptOp {

// Binds each opcode in the table above to its function. Two functions serve two opcodes each: the
// player address under 437 and 1078, and the phrase slot write under 476 and 1094. A change to
// either function affects both of its opcodes.
void RegisterChatChannelOps(ScriptOpTable::Table& table) { BindOps(table, kChatChannelBindings); }

ScriptLobbyState& LobbyOf(const ScriptVMState& state)
{
    // A state without a runner gets the lobby of the default environment, so all such states share
    // one. The reference is mutable even though the state is const, and operations that add
    // messages or request a session depend on that.
    return state.runner != nullptr ? state.runner->Environment().Lobby() : ScriptEnvironment::Default().Lobby();
}

} // namespace ScriptOp

namespace script_op {

bool PopTextCopy(ScriptVMState& state, String& text)
{
    // False means that no object could be popped, and callers turn that into a script error. A
    // popped value that is not a string still counts as success and gives an empty text.
    TypedValue* value = state.PopObject();
    if (value == nullptr)
        return false;
    text = value->value.TypeId() == AnyValue::TypeIdString() ? value->value.AsString() : String();
    return true;
}

const ScriptStatus* PushTextResult(ScriptVMState& state, const String& text)
{
    // The slot is claimed first and filled in afterwards, so a failed claim raises the error
    // before anything is written.
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    // The base type and the value have to be set together, so that the slot's declared type
    // matches the string it holds.
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

} // namespace script_op

} // namespace hvn
