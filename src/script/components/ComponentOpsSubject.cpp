// The component's subject (a person from one of the client's name lists, sent with the
// component's operations), its target verb and name, its option texts and its hook table.

#include "script/ScriptEnvironment.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"
#include "vars/SocialLists.h"

namespace hvn::ComponentOps {

namespace {

using component_op::PopInts;
using social_op::PopText;

// Where a subject's name came from.
constexpr uint8_t kFromFriends = 0;
// These six kinds go into opByte beside the name, so each value tells which list the name was
// taken from. A friend is 0, which is why "nobody" needs a value of its own.
constexpr uint8_t kFromGroupMember = 1;
constexpr uint8_t kFromGroupName = 2;
constexpr uint8_t kFromFirstMemberList = 3;
constexpr uint8_t kFromOtherMemberList = 4;
constexpr uint8_t kFromChannel = 5;
// Lies outside 0 to 5, so a component without a subject cannot be taken for one whose subject came
// from the friends list.
constexpr uint8_t kNoSubject = 0xff;

// Name and kind are written together so that they describe the same person. A null name means "not
// found" and leaves the earlier subject in place; an empty but non-null name overwrites it, which
// ClearSubject relies on.
void SetSubject(const ComponentPtr& component, const String* name, uint8_t kind)
{
    if (!component || name == nullptr)
        return;
    component->opText = *name;
    component->opByte = kind;
}

// Returns a pointer into the list, or null when i is out of range: with three entries, 0 to 2 give
// a name, while -1 and 3 give null. The accessor must return a reference, because its result's
// address is taken; that is why the lambdas spell out their return type.
template <typename Entry, typename Name>
const String* SubjectNameAt(const std::vector<Entry>& list, int32_t i, Name name)
{
    return i >= 0 && size_t(i) < list.size() ? &name(list[size_t(i)]) : nullptr;
}

// Shared path of the subject operations that take one index. The index is popped before anything
// is looked up, so the stack ends up the same whether or not a component, a list or an entry is
// found. Only a failed pop is an error.
const ScriptStatus* PopIndexAndSet(const ComponentPtr& component, ScriptVMState& state,
                                   const String* (*find)(const ScriptVMState&, int32_t, uint8_t&))
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The finder overwrites this before it returns a name. When it returns null, SetSubject drops
    // the kind as well, so this starting value is not stored.
    uint8_t kind = kNoSubject;
    const String* name = find(state, v[0], kind);
    SetSubject(component, name, kind);
    return ScriptStatuses::Ok();
}

const String* FriendName(const ScriptVMState& state, int32_t i, uint8_t& kind)
{
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    // The accessor itself may be unset, so it is tested before it is called, and its result is
    // tested again below.
    const SocialLists* lists = social != nullptr && social->lists ? social->lists() : nullptr;
    if (lists == nullptr || !lists->Loaded())
        return nullptr;
    kind = kFromFriends;
    return SubjectNameAt(lists->friends, i, [](const FriendEntry& e) -> const String& { return e.name; });
}

const String* SubjectSelectedMemberName(const ScriptVMState& state, int32_t i, uint8_t& kind)
{
    // Subject slot 4 may hold something other than a member list; the cast then gives null and the
    // operation changes nothing.
    const auto* list = dynamic_cast<const ScriptMemberList*>(state.SubjectOf(4));
    if (list == nullptr)
        return nullptr;
    // The kind depends on which list is selected, not on an operand from the script.
    kind = list->IsFirst() ? kFromFirstMemberList : kFromOtherMemberList;
    return list->MemberName(i);
}

const String* SubjectChannelMemberName(const ScriptVMState& state, int32_t i, uint8_t& kind)
{
    ScriptSocialState* social = ScriptOp::SocialStateOf(state);
    const JoinedChannel* channel = social != nullptr && social->channel ? social->channel() : nullptr;
    // An empty channel name counts as being in no channel, even when the channel object exists.
    if (channel == nullptr || channel->channelName.IsEmpty())
        return nullptr;
    kind = kFromChannel;
    return SubjectNameAt(channel->members, i, [](const JoinedChannelMember& m) -> const String& { return m.name; });
}

template <typename Store>
const ScriptStatus* PopTextAndStore(const ComponentPtr& component, ScriptVMState& state, Store store)
{
    String text;
    if (!PopText(state, text))
        return ScriptError::Raise();
    // The text has already been popped here, so a null component still uses up its operand.
    if (component)
        store(*component, std::move(text));
    return ScriptStatuses::Ok();
}

} // namespace

#define KILN_COMPONENT_OP(name)                                                                              \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp* app,     \
                             ScriptVMState& state)
#define KILN_HOOK_OP(name)                                                                                   \
    const ScriptStatus* name(const ComponentPtr& component, ComponentHooks* hooks, KilnApp* app,             \
                             ScriptVMState& state)

KILN_COMPONENT_OP(SetFriendSubject)
{
    (void)interface;
    (void)app;
    return PopIndexAndSet(component, state, FriendName);
}

KILN_COMPONENT_OP(SetGroupSubject)
{
    (void)interface;
    (void)app;
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // v[0] the index (deeper), v[1] the source flag.
    const ScriptPlayerState* player = ScriptOp::PlayerStateOf(state);
    const GroupState* group = player != nullptr && player->group ? player->group() : nullptr;
    // Both operands are gone by now; without a group the old subject stays and the script carries
    // on.
    if (group == nullptr || !group->present)
        return ScriptStatuses::Ok();
    // Only 1 selects the member objects; 0, 2 or a negative flag reads the plain name list. The
    // index is checked against the size of whichever list was chosen.
    if (v[1] == 1) {
        SetSubject(component,
                   SubjectNameAt(group->members, v[0],
                          [](const std::unique_ptr<GroupMember>& m) -> const String& { return m->name; }),
                   kFromGroupMember);
    } else {
        SetSubject(component, SubjectNameAt(group->names, v[0], [](const String& n) -> const String& { return n; }),
                   kFromGroupName);
    }
    return ScriptStatuses::Ok();
}

KILN_COMPONENT_OP(SetSelectedMemberSubject)
{
    (void)interface;
    (void)app;
    return PopIndexAndSet(component, state, SubjectSelectedMemberName);
}

KILN_COMPONENT_OP(SetChannelMemberSubject)
{
    (void)interface;
    (void)app;
    return PopIndexAndSet(component, state, SubjectChannelMemberName);
}

KILN_COMPONENT_OP(ClearSubject)
{
    (void)interface;
    (void)app;
    (void)state;
    // An empty string rather than null, since SetSubject ignores null and would keep the old name.
    const String none;
    SetSubject(component, &none, kNoSubject);
    return ScriptStatuses::Ok();
}

KILN_COMPONENT_OP(SetTargetVerb)
{
    (void)interface;
    (void)app;
    return PopTextAndStore(component, state, [](Component& c, String text) { c.targetVerb = std::move(text); });
}

KILN_COMPONENT_OP(SetTargetName)
{
    (void)interface;
    (void)app;
    // The target name is kept in the component's secondText field.
    return PopTextAndStore(component, state, [](Component& c, String text) { c.secondText = std::move(text); });
}

KILN_COMPONENT_OP(ClearOptionTexts)
{
    (void)interface;
    (void)app;
    (void)state;
    // Drops the entries themselves, so the count returns to zero; SetOptionText can grow the list
    // again.
    if (component)
        component->options.Clear();
    return ScriptStatuses::Ok();
}

KILN_HOOK_OP(RemoveHookTable)
{
    (void)hooks;
    (void)app;
    (void)state;
    // The frame made the table so that it exists; it goes with everything in it.
    if (component)
        component->AttachHooks(nullptr);
    return ScriptStatuses::Ok();
}

#undef KILN_COMPONENT_OP
#undef KILN_HOOK_OP

} // namespace hvn::ComponentOps
