// The group record the server sent: its header, names and members. Every read but the presence
// test ends the run when there is no record, and every index is checked against its list.

#include "core/AnyValue.h"
#include "core/String.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "vars/GroupState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

GroupState* HeldGroup(const ScriptVMState& state)
{
    ScriptPlayerState* player = ScriptOp::PlayerStateOf(state);
    return player != nullptr && player->group ? player->group() : nullptr;
}

// The record, or null when the holder has none.
const GroupState* Record(const ScriptVMState& state)
{
    const GroupState* group = HeldGroup(state);
    return group != nullptr && group->present ? group : nullptr;
}

const ScriptStatus* PushGroupText(ScriptVMState& state, const String& text)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

const ScriptStatus* HasRecord(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, Record(state) != nullptr ? 1 : 0);
}

// A read of the record without operands.
template <typename Read>
const ScriptStatus* ReadRecord(ScriptVMState& state, Read read)
{
    const GroupState* group = Record(state);
    if (group == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, read(*group));
}

const ScriptStatus* GroupName(KilnApp*, ScriptVMState& state)
{
    const GroupState* group = Record(state);
    return group != nullptr ? PushGroupText(state, group->name) : ScriptError::Raise();
}

const ScriptStatus* HeaderByte(KilnApp*, ScriptVMState& state)
{
    return ReadRecord(state, [](const GroupState& g) { return g.flag ? 1 : 0; });
}

const ScriptStatus* HeaderValueA(KilnApp*, ScriptVMState& state)
{
    return ReadRecord(state, [](const GroupState& g) { return int32_t(g.shortValue); });
}

// Header value B travels in a wider field; scripts see its low 16 bits, sign-extended.
int32_t HeaderValueBOf(const GroupState& group)
{
    return int32_t(int16_t(uint16_t(group.value2)));
}

const ScriptStatus* HeaderValueB(KilnApp*, ScriptVMState& state)
{
    return ReadRecord(state, HeaderValueBOf);
}

const ScriptStatus* HeaderValueBEquals(KilnApp*, ScriptVMState& state)
{
    int32_t x = 0;
    if (!state.PopInt(x))
        return ScriptError::Raise();
    return ReadRecord(state, [x](const GroupState& g) { return HeaderValueBOf(g) == x ? 1 : 0; });
}

const ScriptStatus* StampMinutes(KilnApp*, ScriptVMState& state)
{
    return ReadRecord(state, [](const GroupState& g) { return int32_t(uint32_t(g.id / 60000u)); });
}

const ScriptStatus* StampAgeSeconds(KilnApp*, ScriptVMState& state)
{
    const GroupState* group = Record(state);
    if (group == nullptr || state.runner == nullptr)
        return ScriptError::Raise();
    ScriptEnvironment& environment = state.runner->Environment();
    const ScriptClientState& client = environment.Client();
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    // Without a player record the server clock is taken to be the local one.
    const uint64_t offset = player != nullptr ? uint64_t(player->timeOffset) : 0;
    const uint64_t age = environment.MonotonicMilliseconds() - group->id - offset;
    return PushIntResult(state, int32_t(uint32_t(age / 1000u)));
}

const ScriptStatus* NameCount(KilnApp*, ScriptVMState& state)
{
    return ReadRecord(state, [](const GroupState& g) { return int32_t(g.names.size()); });
}

const ScriptStatus* NameAt(KilnApp*, ScriptVMState& state)
{
    int32_t i = 0;
    if (!state.PopInt(i))
        return ScriptError::Raise();
    const GroupState* group = Record(state);
    if (group == nullptr || uint32_t(i) >= group->names.size())
        return ScriptError::Raise();
    return PushGroupText(state, group->names[size_t(i)]);
}

const ScriptStatus* MemberCount(KilnApp*, ScriptVMState& state)
{
    return ReadRecord(state, [](const GroupState& g) { return int32_t(g.members.size()); });
}

// 0 as soon as one member is in state 0, else 1; a group-wide state 2 or 3 (set on every member
// at once, so the first tells) wins over both.
const ScriptStatus* StateSummary(KilnApp*, ScriptVMState& state)
{
    return ReadRecord(state, [](const GroupState& g) {
        if (g.members.empty())
            return 0;
        const int32_t first = g.members.front()->state;
        if (first == 2 || first == 3)
            return first;
        for (const auto& member : g.members) {
            if (member->state == 0)
                return 0;
        }
        return 1;
    });
}

// Member m of the record, or null when there is no record or no such member.
const GroupMember* MemberAt(const ScriptVMState& state, int32_t m)
{
    const GroupState* group = Record(state);
    if (group == nullptr || uint32_t(m) >= group->members.size())
        return nullptr;
    return group->members[size_t(m)].get();
}

template <typename Read>
const ScriptStatus* ReadMember(ScriptVMState& state, Read read)
{
    int32_t m = 0;
    if (!state.PopInt(m))
        return ScriptError::Raise();
    const GroupMember* member = MemberAt(state, m);
    return member != nullptr ? PushIntResult(state, read(*member)) : ScriptError::Raise();
}

const ScriptStatus* MemberName(KilnApp*, ScriptVMState& state)
{
    int32_t m = 0;
    if (!state.PopInt(m))
        return ScriptError::Raise();
    const GroupMember* member = MemberAt(state, m);
    return member != nullptr ? PushGroupText(state, member->name) : ScriptError::Raise();
}

const ScriptStatus* MemberByteA(KilnApp*, ScriptVMState& state)
{
    return ReadMember(state, [](const GroupMember& m) { return m.firstFlag ? 1 : 0; });
}

const ScriptStatus* MemberValueC(KilnApp*, ScriptVMState& state)
{
    return ReadMember(state, [](const GroupMember& m) { return int32_t(int16_t(m.value)); });
}

const ScriptStatus* MemberFlagD(KilnApp*, ScriptVMState& state)
{
    return ReadMember(state, [](const GroupMember& m) { return m.valuePresent ? 1 : 0; });
}

const ScriptStatus* MemberByteE(KilnApp*, ScriptVMState& state)
{
    return ReadMember(state, [](const GroupMember& m) { return int32_t(m.rank); });
}

const ScriptStatus* MemberState(KilnApp*, ScriptVMState& state)
{
    return ReadMember(state, [](const GroupMember& m) { return m.state; });
}

const ScriptStatus* MemberByteF(KilnApp*, ScriptVMState& state)
{
    return ReadMember(state, [](const GroupMember& m) { return int32_t(m.tag); });
}

// Pops m, s, f (f on top): member m's skill s, its level when f is 1, else its experience.
const ScriptStatus* MemberSkill(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const GroupMember* member = MemberAt(state, v[0]);
    if (member == nullptr || uint32_t(v[1]) >= member->stats.Count())
        return ScriptError::Raise();
    const StatTableEntry& skill = member->stats[size_t(v[1])];
    return PushIntResult(state, v[2] == 1 ? skill.baseLevel : int32_t(skill.experience));
}

// clang-format off
constexpr ScriptOp::OpBinding kGroupBindings[] = {
    { 950, HasRecord },        { 1005, GroupName },        { 1393, HeaderByte },
    { 1001, HeaderValueA },    { 990, HeaderValueB },      { 960, HeaderValueBEquals },
    { 791, StampMinutes },     { 1672, StampAgeSeconds },  { 28, NameCount },
    { 311, NameAt },           { 1269, MemberCount },      { 207, StateSummary },
    { 935, MemberName },       { 1237, MemberByteA },      { 352, MemberValueC },
    { 104, MemberFlagD },      { 416, MemberByteE },       { 896, MemberState },
    { 1514, MemberByteF },     { 1333, MemberSkill },
};
// clang-format on

} // namespace

void ScriptOp::RegisterGroupOps(ScriptOpTable::Table& table)
{
    BindOps(table, kGroupBindings);
}

} // namespace hvn
