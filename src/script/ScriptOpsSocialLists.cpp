// The friends list, the ignore list and the joined chat channel as the scripts read and change
// them: list sizes and entry fields, name lookups, add requests with their localised refusals in
// the chat log, and removals that take the entry out at once and then tell the server.

#include "core/DisplayName.h"
#include "core/String.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"
#include "ui/ChangeLog.h"
#include "vars/ChatChannels.h"
#include "vars/ChatMessages.h"
#include "vars/SocialLists.h"

#include <cstring>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;
using social_op::LocalisedText;
using social_op::MessageBody;
using social_op::PopText;
using social_op::PushText;

// These client message ids reach SendBody through the addMessage and removeMessage fields of a
// ListKind, so a change here alters what the shared Add and Remove steps send.
constexpr int kAddIgnore = 45;
constexpr int kAddFriend = 84;
constexpr int kRemoveIgnore = 90;
constexpr int kRemoveFriend = 85;
// The chat type refusals are shown with.
constexpr int32_t kRefusalChatType = 4;

// The five texts are matched to LocalisedText by position, so every such table here must keep the
// order English, German, French, Portuguese, Spanish. The number in the wording is plain text and
// is not tied to the limit that Add compares with.
constexpr LocalisedText kFriendsFullSmall {
    "Your friends list is full (200 names maximum)",
    "Deine Freunde-Liste ist voll, du hast das Maximum von 200 erreicht.",
    "Votre liste d'amis est pleine (200 noms maximum).",
    "Sua lista de amigos est\u00e1 cheia. O limite \u00e9 de 200 nomes.",
    "Tu lista de amigos est\u00e1 llena. El l\u00edmite es de 200 amigos.",
};
constexpr LocalisedText kFriendsFullLarge {
    "Your friends list is full (400 names maximum)",
    "Deine Freunde-Liste ist voll, du hast das Maximum von 400 erreicht.",
    "Votre liste d'amis est pleine (400 noms maximum).",
    "Sua lista de amigos est\u00e1 cheia. O limite \u00e9 de 400 nomes.",
    "Tu lista de amigos est\u00e1 llena. El l\u00edmite es de 400 amigos.",
};
constexpr LocalisedText kOwnNameFriends {
    "You can't add yourself to your own friends list.",
    "Du kannst dich nicht auf deine eigene Freunde-Liste setzen!",
    "Vous ne pouvez pas ajouter votre nom \u00e0 votre liste d'amis.",
    "Voc\u00ea n\u00e3o pode adicionar a si pr\u00f3prio \u00e0 sua lista de amigos.",
    "No puedes a\u00f1adirte a tu propia lista de amigos.",
};
// Starts with a space because Joined puts it straight after the name: "Bob" gives "Bob is already
// on your friends list."
constexpr LocalisedText kAlreadyFriend {
    " is already on your friends list.",
    " steht bereits auf deiner Freunde-Liste!",
    " est d\u00e9j\u00e0 dans votre liste d'amis.",
    " j\u00e1 est\u00e1 na sua lista de amigos.",
    " ya est\u00e1 en tu lista de amigos.",
};
constexpr LocalisedText kIgnoreFullSmall {
    "Your ignore list is full. Max of 100 users.",
    "Deine Ignorieren-Liste ist voll, du kannst nur 100 Spieler darauf eintragen.",
    "Votre liste noire est pleine (100 noms maximum).",
    "Sua lista de ignorados est\u00e1 cheia. O limite \u00e9 de 100 usu\u00e1rios.",
    "Tu lista de jugadores ignorados est\u00e1 llena, el l\u00edmite es de 100.",
};
constexpr LocalisedText kIgnoreFullLarge {
    "Your ignore list is full. Max of 400 users.",
    "Deine Ignorieren-Liste ist voll, du kannst nur 400 Spieler darauf eintragen.",
    "Votre liste noire est pleine (400 noms maximum).",
    "Sua lista de ignorados est\u00e1 cheia. O limite \u00e9 de 400 usu\u00e1rios.",
    "Tu lista de jugadores ignorados est\u00e1 llena, el l\u00edmite es de 400.",
};
constexpr LocalisedText kOwnNameIgnore {
    "You can't add yourself to your own ignore list.",
    "Du kannst dich nicht auf deine eigene Ignorieren-Liste setzen!",
    "Vous ne pouvez pas ajouter votre nom \u00e0 votre liste noire.",
    "Voc\u00ea n\u00e3o pode adicionar a si pr\u00f3prio \u00e0 sua lista de ignorados.",
    "No puedes a\u00f1adirte a tu propia lista de ignorados.",
};
constexpr LocalisedText kAlreadyIgnored {
    " is already on your ignore list.",
    " steht bereits auf deiner Ignorieren-Liste!",
    " est d\u00e9j\u00e0 dans votre liste noire.",
    " j\u00e1 est\u00e1 na sua lista de ignorados.",
    " ya est\u00e1 en tu lista de ignorados.",
};
// First of three pieces of one sentence: this text, the name, then kFromIgnoreFirst or
// kFromFriendsFirst. The trailing space here and the leading space there set the name apart, as in
// "Please remove Bob from your ignore list first."
constexpr LocalisedText kPleaseRemove {
    "Please remove ", "Bitte entferne ", "Veuillez commencer par supprimer ", "Remova ", "Elimina primero a ",
};
// Used when adding a friend: it names the list the player has to clear first, not the one being
// added to.
constexpr LocalisedText kFromIgnoreFirst {
    " from your ignore list first.",
    " zuerst von deiner Ignorieren-Liste!",
    " de votre liste noire.",
    " da sua lista de ignorados primeiro.",
    " de tu lista de ignorados.",
};
constexpr LocalisedText kFromFriendsFirst {
    " from your friends list first.",
    " zuerst von deiner Freunde-Liste!",
    " de votre liste d'amis.",
    " da sua lista de amigos primeiro.",
    " de tu lista de amigos.",
};

// One list's texts and messages for the shared add and remove steps.
struct ListKind {
    // The text pointers must not be null, because Add follows them without a test.
    const LocalisedText* fullSmall;
    const LocalisedText* fullLarge;
    const LocalisedText* ownName;
    const LocalisedText* alreadyListed;
    // The closing piece of the refusal for a name held by the opposite list, so the friends kind
    // carries the ignore wording and the ignore kind the friends wording.
    const LocalisedText* onOtherList;
    int addMessage;
    int removeMessage;
};
// This object's address is also its identity: Remove compares it to tell which list to change.
// Pass the object itself by reference, since a copy would be taken for the ignore kind.
constexpr ListKind kFriendsKind { &kFriendsFullSmall, &kFriendsFullLarge, &kOwnNameFriends, &kAlreadyFriend,
                                  &kFromIgnoreFirst, kAddFriend, kRemoveFriend };
constexpr ListKind kIgnoreKind { &kIgnoreFullSmall, &kIgnoreFullLarge, &kOwnNameIgnore, &kAlreadyIgnored,
                                 &kFromFriendsFirst, kAddIgnore, kRemoveIgnore };

// Null when there is no social state, when its callback is not set, or when the callback has
// nothing to give. The store is asked for again by each operation, and each caller picks its own
// answer for null.
SocialLists* ListsOf(const ScriptVMState& state)
{
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    return social != nullptr && social->lists ? social->lists() : nullptr;
}

// A channel that is not null may still be one nobody has joined; that shows in an empty
// channelName, which SocialMemberAt tests and this does not.
JoinedChannel* SocialChannelOf(const ScriptVMState& state)
{
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    return social != nullptr && social->channel ? social->channel() : nullptr;
}

// Follows state.runner without a test, so it may be called only where a runner is known to exist.
// Add meets this because its callers have already got the lists, which are not to be had without a
// runner.
const LocalPlayerInfo* LocalPlayerOf(const ScriptVMState& state)
{
    const ScriptClientState& client = state.runner->Environment().Client();
    return client.localPlayer ? client.localPlayer() : nullptr;
}

// Shows a refusal in the chat log: the text in the current language as the line's text.
void Refuse(const ScriptVMState& state, const String& text)
{
    // With no chat log the refusal is dropped without a sign; the operation that asked for it
    // still ends with Ok.
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    ChatLogSink* log = social != nullptr && social->chatLog ? social->chatLog() : nullptr;
    if (log != nullptr)
        log->AddSimple(kRefusalChatType, 0, String(), String(), String(), text);
}

// Adds no spaces of its own, so the pieces around the name have to bring them.
String Joined(const char* before, const String& name, const char* after)
{
    String text(before);
    text.Append(name);
    text.AppendCString(after);
    return text;
}

// The add steps shared by both lists; `listed` is the list asked for, `other` the other one.
template <typename Listed, typename Other>
void Add(ScriptVMState& state, const String& name, const ListKind& kind, size_t listSize, Listed listed, Other other,
         const MessageBody& body)
{
    // The checks below run in a fixed order and the first that fails decides the outcome: at most
    // one refusal is shown and nothing is sent. An empty name stops here without a refusal.
    // Neither list is changed in this function; a request that passes every check only sends the
    // add message.
    if (name.IsEmpty())
        return;
    // The runner needs no test here: both callers return before this point when ListsOf gives
    // null, and it does so without a runner.
    const int32_t language = state.runner->Environment().Language();
    const LocalPlayerInfo* player = LocalPlayerOf(state);
    // The size limit comes before the name is looked at at all.
    if (listSize >= SocialLists::kMaxEntries) {
        // The flag chooses only the wording. The limit compared above is the same kMaxEntries for
        // both texts, and without a local player the small text is shown.
        const bool largeTier = player != nullptr && player->flag1;
        Refuse(state, String((largeTier ? kind.fullLarge : kind.fullSmall)->For(language)));
        return;
    }
    // A name that normalises to nothing is dropped as silently as an empty one. The normalised
    // form serves this test alone; the comparisons below, the refusals and the message body use
    // the name as it was popped.
    if (NormaliseDisplayName(name, DisplayNameMode()).IsEmpty())
        return;
    // Cannot be null here, as the callers reached the lists through this same state; that is why
    // playerNames is read below without a test.
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    // Without a local player only the own-name check is skipped, and the request goes on to the
    // list checks.
    if (player != nullptr) {
        const String& own = GetDisplayName(*player, social->playerNames);
        if (DisplayName::Equals(name, own)) {
            Refuse(state, String(kind.ownName->For(language)));
            return;
        }
    }
    // Comes before the test of the other list, so a name found on both is reported as already
    // listed.
    if (listed(name)) {
        Refuse(state, Joined("", name, kind.alreadyListed->For(language)));
        return;
    }
    // Keeps a name from being requested for one list while it stands on the other: the player is
    // told to remove it there first, and nothing is moved automatically.
    if (other(name)) {
        Refuse(state, Joined(kPleaseRemove.For(language), name, kind.onOtherList->For(language)));
        return;
    }
    (void)social_op::SendBody(social_op::ActiveConnectionOf(state), kind.addMessage, body);
}

// Both ignore operations end here and differ only in the flag, which travels as one byte after the
// name.
const ScriptStatus* AddToIgnore(ScriptVMState& state, uint32_t flag)
{
    String name;
    // The name is popped before the lists are looked for, so the script's stack ends up the same
    // whether or not there are lists.
    if (!PopText(state, name))
        return ScriptError::Raise();
    SocialLists* lists = ListsOf(state);
    if (lists == nullptr)
        return ScriptStatuses::Ok();
    // Built ahead of the checks, which costs nothing if the request is refused: the body is just
    // bytes until SendBody makes a message of it. For "Bob" with flag 1 the bytes are 42 6F 62 00
    // 01 in hex, the 00 being the NUL that ends the text.
    MessageBody body;
    body.Cp1252Text(name);
    body.U8(flag);
    // The order of the two lambdas matters: first the list being added to, then the opposite one.
    // Swapped, the two refusals would be shown for the wrong case. AddToFriends passes the same
    // pair the other way round.
    Add(state, name, kIgnoreKind, lists->ignores.size(), [lists](const String& n) { return lists->IsIgnored(n); },
        [lists](const String& n) { return lists->IsFriend(n); }, body);
    return ScriptStatuses::Ok();
}

// The local entry goes first and the server is told afterwards, with no wait for an answer. A name
// that is not found ends the operation before anything is stamped or sent.
const ScriptStatus* Remove(ScriptVMState& state, const ListKind& kind)
{
    String name;
    if (!PopText(state, name))
        return ScriptError::Raise();
    SocialLists* lists = ListsOf(state);
    if (lists == nullptr || name.IsEmpty())
        return ScriptStatuses::Ok();
    // Compares addresses, not contents; any kind other than the kFriendsKind object itself takes
    // the ignore branch.
    const bool removed = &kind == &kFriendsKind ? lists->RemoveFriend(name) : lists->RemoveIgnore(name);
    if (!removed)
        return ScriptStatuses::Ok();
    // Not null at this point, because the lists were reached through it.
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    // Both kinds of removal stamp the same serial and call friendMarkersChanged below, so a
    // removal from the ignore list is announced in the same way as one from the friends list. Both
    // steps follow the removal, so whoever reacts to them reads the shortened list.
    if (ChangeLog* changes = social->changes ? social->changes() : nullptr)
        changes->StampSerial(ChangeLog::kFriendsSerial);
    if (social->friendMarkersChanged)
        social->friendMarkersChanged();
    // The body is the name and its NUL alone, with no flag byte even for the ignore list: "Bob"
    // becomes 42 6F 62 00 in hex. The result of the send is discarded, so the local removal stands
    // even when there is no connection.
    MessageBody body;
    body.Cp1252Text(name);
    (void)social_op::SendBody(social_op::ActiveConnectionOf(state), kind.removeMessage, body);
    return ScriptStatuses::Ok();
}

// A name shown after the chat icon of rank 0 or 1 is looked up without the icon; any other
// text, also one after another icon, as it is.
String WithoutChatIcon(const String& name)
{
    // The length of "<img=0>". The length test comes first so that memcmp does not read past a
    // shorter name. "<img=1>Bob" becomes "Bob", "<img=2>Bob" stays whole, and of two icons in a
    // row only the first is cut.
    constexpr size_t kIconLength = 7;
    if (name.Length() >= kIconLength &&
        (std::memcmp(name.CStr(), "<img=0>", kIconLength) == 0 || std::memcmp(name.CStr(), "<img=1>", kIconLength) == 0))
        return String(name.CStr() + kIconLength, name.CStr() + name.Length());
    return name;
}

// Pops a name and answers a lookup on the lists with the icon cut off; `none` without lists.
template <typename Lookup>
const ScriptStatus* SocialLookUp(ScriptVMState& state, int32_t none, Lookup lookup)
{
    // Only the lookups cut the icon; the add and remove operations use the name exactly as popped.
    // The lists are not tested for being loaded here, so the lookup runs on whatever they hold at
    // the time.
    String name;
    if (!PopText(state, name))
        return ScriptError::Raise();
    const SocialLists* lists = ListsOf(state);
    return PushIntResult(state, lists != nullptr ? lookup(*lists, WithoutChatIcon(name)) : none);
}

// The size of a list: -2 before the lists are loaded, -1 while they load.
const ScriptStatus* ListSize(ScriptVMState& state, bool friends)
{
    // One load state, friendsState, speaks for both lists, so the ignore count also depends on it.
    // Missing lists count as state 0, and every state other than 1 and 2 answers -2. A loaded but
    // empty list gives 0, which scripts can thus tell from one still on its way.
    const SocialLists* lists = ListsOf(state);
    const int32_t loadState = lists != nullptr ? lists->friendsState : 0;
    int32_t size = -2;
    if (loadState == 1)
        size = -1;
    else if (loadState == 2)
        size = int32_t(friends ? lists->friends.size() : lists->ignores.size());
    return PushIntResult(state, size);
}

// Pops an index and hands the entry to `read` when the lists are loaded and the index is inside
// the list; else `missing` answers.
template <typename Entry, typename Read, typename Missing>
const ScriptStatus* ReadEntry(ScriptVMState& state, const std::vector<Entry> SocialLists::*list, Read read,
                              Missing missing)
{
    // The index is taken off the stack before anything is checked, so the answer lands in its
    // place. `read` and `missing` must push the same number of values, or the stack depth would
    // depend on whether the entry exists.
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const SocialLists* lists = ListsOf(state);
    // The null test has to stay in front, as the later terms use the lists. With three entries,
    // indexes 0 to 2 are read; -1 and 3 go to `missing`, which is an ordinary answer and not a
    // script error.
    if (lists == nullptr || !lists->Loaded() || v[0] < 0 || size_t(v[0]) >= (lists->*list).size())
        return missing();
    return read((lists->*list)[size_t(v[0])]);
}

// A missing entry answers 0, which a script cannot tell from a field that holds 0; it has to check
// the index against the list size if the difference matters.
template <typename Field>
const ScriptStatus* FriendInt(ScriptVMState& state, Field field)
{
    // The lambdas capture by reference, which holds because ReadEntry calls one of them before it
    // returns and keeps neither.
    return ReadEntry(
        state, &SocialLists::friends, [&](const FriendEntry& e) { return PushIntResult(state, field(e)); },
        [&] { return PushIntResult(state, 0); });
}

template <typename Field>
const ScriptStatus* FriendText(ScriptVMState& state, Field field)
{
    return ReadEntry(
        state, &SocialLists::friends, [&](const FriendEntry& e) { return PushText(state, field(e)); },
        [&] { return PushText(state, String()); });
}

template <typename Field>
const ScriptStatus* IgnoreText(ScriptVMState& state, Field field)
{
    return ReadEntry(
        state, &SocialLists::ignores, [&](const IgnoreEntry& e) { return PushText(state, field(e)); },
        [&] { return PushText(state, String()); });
}

// The first text ends up deeper and the second on top, so a script pops them in reverse order. If
// the first does not fit, the second is not tried and the error is passed on.
const ScriptStatus* PushTwoTexts(ScriptVMState& state, const String& first, const String& second)
{
    const ScriptStatus* status = PushText(state, first);
    return status == ScriptStatuses::Ok() ? PushText(state, second) : status;
}

// The channel's member i, when a channel is joined (its name is not empty) and i is inside the
// member list; null otherwise.
const JoinedChannelMember* SocialMemberAt(const ScriptVMState& state, int32_t i)
{
    const JoinedChannel* channel = SocialChannelOf(state);
    if (channel == nullptr || channel->channelName.IsEmpty() || i < 0 || size_t(i) >= channel->members.size())
        return nullptr;
    // Points into the channel's own member vector, so it must be used at once and not kept across
    // a change to the members.
    return &channel->members[size_t(i)];
}

// An index outside the members, or no joined channel, answers 0; only a failed pop ends the run.
template <typename Field>
const ScriptStatus* MemberInt(ScriptVMState& state, Field field)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const JoinedChannelMember* member = SocialMemberAt(state, v[0]);
    return PushIntResult(state, member != nullptr ? field(*member) : 0);
}

template <typename Field>
const ScriptStatus* MemberText(ScriptVMState& state, Field field)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const JoinedChannelMember* member = SocialMemberAt(state, v[0]);
    return PushText(state, member != nullptr ? field(*member) : String());
}

// Takes no argument. Unlike SocialMemberAt it does not test the channel's name, so the field is
// read from any channel that is not null, joined or not; only a null one answers 0.
template <typename Field>
const ScriptStatus* ChannelValue(ScriptVMState& state, Field field)
{
    const JoinedChannel* channel = SocialChannelOf(state);
    return PushIntResult(state, channel != nullptr ? field(*channel) : 0);
}

template <typename Field>
const ScriptStatus* ChannelText(ScriptVMState& state, Field field)
{
    const JoinedChannel* channel = SocialChannelOf(state);
    return PushText(state, channel != nullptr ? field(*channel) : String());
}

// Sizes and entry fields.
const ScriptStatus* FriendCount(KilnApp*, ScriptVMState& state) { return ListSize(state, true); }
const ScriptStatus* IgnoreCount(KilnApp*, ScriptVMState& state) { return ListSize(state, false); }
const ScriptStatus* FriendWorld(KilnApp*, ScriptVMState& state)
{
    return FriendInt(state, [](const FriendEntry& e) { return e.world; });
}
const ScriptStatus* FriendValueByte(KilnApp*, ScriptVMState& state)
{
    return FriendInt(state, [](const FriendEntry& e) { return e.valueByte; });
}
const ScriptStatus* FriendFlagBit1(KilnApp*, ScriptVMState& state)
{
    return FriendInt(state, [](const FriendEntry& e) { return int32_t(e.flagBit1); });
}
const ScriptStatus* FriendFlagBit0(KilnApp*, ScriptVMState& state)
{
    return FriendInt(state, [](const FriendEntry& e) { return int32_t(e.flagBit0); });
}
const ScriptStatus* FriendWorldValue(KilnApp*, ScriptVMState& state)
{
    return FriendInt(state, [](const FriendEntry& e) { return e.worldValue; });
}
const ScriptStatus* FriendWorldByte(KilnApp*, ScriptVMState& state)
{
    return FriendInt(state, [](const FriendEntry& e) { return e.worldByte; });
}
// Answers 0 both for an entry whose flag is not set and for an index with no entry.
const ScriptStatus* IgnoreFlag(KilnApp*, ScriptVMState& state)
{
    return ReadEntry(
        state, &SocialLists::ignores, [&](const IgnoreEntry& e) { return PushIntResult(state, int32_t(e.flag)); },
        [&] { return PushIntResult(state, 0); });
}

// Texts of the entries.
const ScriptStatus* IgnoreName(KilnApp*, ScriptVMState& state)
{
    return IgnoreText(state, [](const IgnoreEntry& e) { return e.name; });
}
// Pushes two values for one index, the name below and the previous name on top. The missing case
// pushes two empty texts to keep that count.
const ScriptStatus* IgnoreNames(KilnApp*, ScriptVMState& state)
{
    return ReadEntry(
        state, &SocialLists::ignores, [&](const IgnoreEntry& e) { return PushTwoTexts(state, e.name, e.previousName); },
        [&] { return PushTwoTexts(state, String(), String()); });
}
const ScriptStatus* IgnoreThirdText(KilnApp*, ScriptVMState& state)
{
    return IgnoreText(state, [](const IgnoreEntry& e) { return e.thirdText; });
}
const ScriptStatus* FriendNames(KilnApp*, ScriptVMState& state)
{
    return ReadEntry(
        state, &SocialLists::friends, [&](const FriendEntry& e) { return PushTwoTexts(state, e.name, e.previousName); },
        [&] { return PushTwoTexts(state, String(), String()); });
}
const ScriptStatus* FriendWorldName(KilnApp*, ScriptVMState& state)
{
    return FriendText(state, [](const FriendEntry& e) { return e.worldName; });
}
const ScriptStatus* FriendTrailingText(KilnApp*, ScriptVMState& state)
{
    return FriendText(state, [](const FriendEntry& e) { return e.trailingText; });
}

// The joined channel.
const ScriptStatus* JoinedChannelName(KilnApp*, ScriptVMState& state)
{
    return ChannelText(state, [](const JoinedChannel& c) { return c.channelName; });
}
const ScriptStatus* ChannelOwner(KilnApp*, ScriptVMState& state)
{
    return ChannelText(state, [](const JoinedChannel& c) { return c.ownerName; });
}
const ScriptStatus* ChannelOwnRank(KilnApp*, ScriptVMState& state)
{
    return ChannelValue(state, [](const JoinedChannel& c) { return c.ownRank; });
}
const ScriptStatus* ChannelRank(KilnApp*, ScriptVMState& state)
{
    return ChannelValue(state, [](const JoinedChannel& c) { return c.channelRank; });
}
const ScriptStatus* JoinedChannelMemberCount(KilnApp*, ScriptVMState& state)
{
    return ChannelValue(state, [](const JoinedChannel& c) { return int32_t(c.members.size()); });
}
const ScriptStatus* MemberWorld(KilnApp*, ScriptVMState& state)
{
    return MemberInt(state, [](const JoinedChannelMember& m) { return m.world; });
}
const ScriptStatus* MemberRank(KilnApp*, ScriptVMState& state)
{
    return MemberInt(state, [](const JoinedChannelMember& m) { return m.rank; });
}
const ScriptStatus* SocialMemberName(KilnApp*, ScriptVMState& state)
{
    return MemberText(state, [](const JoinedChannelMember& m) { return m.name; });
}
const ScriptStatus* MemberWorldName(KilnApp*, ScriptVMState& state)
{
    return MemberText(state, [](const JoinedChannelMember& m) { return m.worldName; });
}

// Adds, removes and lookups.
const ScriptStatus* AddToIgnoreFlagged(KilnApp*, ScriptVMState& state) { return AddToIgnore(state, 1); }
const ScriptStatus* AddToIgnorePlain(KilnApp*, ScriptVMState& state) { return AddToIgnore(state, 0); }

// Mirrors AddToIgnore with the roles of the lists exchanged and no flag byte, so the body for
// "Bob" is 42 6F 62 00 in hex.
const ScriptStatus* AddToFriends(KilnApp*, ScriptVMState& state)
{
    String name;
    if (!PopText(state, name))
        return ScriptError::Raise();
    SocialLists* lists = ListsOf(state);
    if (lists == nullptr)
        return ScriptStatuses::Ok();
    MessageBody body;
    body.Cp1252Text(name);
    Add(state, name, kFriendsKind, lists->friends.size(), [lists](const String& n) { return lists->IsFriend(n); },
        [lists](const String& n) { return lists->IsIgnored(n); }, body);
    return ScriptStatuses::Ok();
}

const ScriptStatus* RemoveFromIgnore(KilnApp*, ScriptVMState& state) { return Remove(state, kIgnoreKind); }
const ScriptStatus* RemoveFromFriends(KilnApp*, ScriptVMState& state) { return Remove(state, kFriendsKind); }

// -1 means either that the name is not on the list or that there are no lists.
const ScriptStatus* IgnoreIndex(KilnApp*, ScriptVMState& state)
{
    return SocialLookUp(state, -1, [](const SocialLists& l, const String& n) { return l.IgnoreIndexOf(n); });
}
// Compares with -1 and not with 0, because index 0 is the first entry and a valid hit: index 0
// gives 1, and -1 gives 0.
const ScriptStatus* IsIgnoredName(KilnApp*, ScriptVMState& state)
{
    return SocialLookUp(state, 0, [](const SocialLists& l, const String& n) { return l.IgnoreIndexOf(n) != -1 ? 1 : 0; });
}
// Goes through FriendIndexOfExact, while IsFriendName asks IsFriend. They are separate lookups, so
// one should not be swapped for the other.
const ScriptStatus* FriendIndexExact(KilnApp*, ScriptVMState& state)
{
    return SocialLookUp(state, -1, [](const SocialLists& l, const String& n) { return l.FriendIndexOfExact(n); });
}
const ScriptStatus* IsFriendName(KilnApp*, ScriptVMState& state)
{
    return SocialLookUp(state, 0, [](const SocialLists& l, const String& n) { return l.IsFriend(n) ? 1 : 0; });
}

} // namespace

namespace ScriptOp {

// Runs while the table is being built, and every opcode bound here must still be free in it.
void RegisterSocialListOps(ScriptOpTable::Table& table)
{
    // An opcode may appear only once, but one function may serve several: 1173 and 151 both bind
    // SocialMemberName, so a change to it reaches scripts using either.
    static constexpr OpBinding kBindings[] = {
        { 588, FriendCount },        { 965, IgnoreCount },        { 1157, FriendWorld },
        { 520, FriendValueByte },    { 1452, FriendFlagBit1 },    { 472, FriendFlagBit0 },
        { 395, FriendWorldValue },   { 478, IgnoreFlag },         { 318, JoinedChannelName },
        { 806, ChannelOwner },       { 1381, ChannelOwnRank },    { 1486, ChannelRank },
        { 644, JoinedChannelMemberCount }, { 1487, MemberWorld },       { 258, MemberRank },
        { 1404, AddToIgnoreFlagged }, { 1347, AddToIgnorePlain }, { 631, AddToFriends },
        { 710, RemoveFromIgnore },   { 754, RemoveFromFriends },  { 758, IgnoreIndex },
        { 1765, IsIgnoredName },     { 894, FriendIndexExact },   { 36, IsFriendName },
        { 1064, IgnoreName },        { 1250, IgnoreNames },       { 875, IgnoreThirdText },
        { 1124, FriendNames },       { 995, FriendWorldName },    { 391, FriendTrailingText },
        { 18, FriendWorldByte },     { 1173, SocialMemberName },        { 151, SocialMemberName },
        { 1710, MemberWorldName },
    };
    BindOps(table, kBindings);
}

} // namespace ScriptOp

} // namespace hvn
