/*
 * Decodes two server messages, the full group state and the variables of one member, and stores
 * the result in the client's group. Both handlers read into temporaries first and touch the state
 * after the body has proved readable, so a failed message leaves the old data in place. The full
 * state is built as a separate GroupState that replaces the old one, while member variables are
 * gathered in a list and then set one by one.
 */
#include "vars/GroupMessages.h"

#include "core/PacketBuffer.h"

#include <vector>

namespace hvn {
namespace {

constexpr uint8_t kNamesPresent = 4;
constexpr uint8_t kLatestVersion = 1;

// Everything after the version byte; false when the body ends early or names an unknown
// variable.
bool DecodeFullState(PacketBuffer& in, GroupState& group, const GroupDefinitions& definitions)
{
    const uint8_t flags = in.ReadU8();
    group.flag = (flags & 1) != 0;
    const bool withNames = (flags & kNamesPresent) != 0;
    group.updateNumber = in.ReadU32();
    group.id = in.ReadU64();
    in.ReadCp1252String(group.name);
    group.shortValue = in.ReadS16();
    group.value2 = in.ReadU32();
    group.value3 = in.ReadU64();
    const uint16_t memberCount = in.ReadU16();
    for (uint16_t i = 0; i < memberCount; ++i) {
        // Stops a short body at the first failed read instead of allocating up to 65535 members
        // from its count.
        if (in.HasError())
            return false;
        auto member = std::make_unique<GroupMember>();
        if (!GroupMember::Decode(*member, in, withNames, definitions))
            return false;
        group.members.push_back(std::move(member));
    }
    const uint16_t nameCount = in.ReadU16();
    for (uint16_t i = 0; i < nameCount && !in.HasError(); ++i)
        in.ReadCp1252String(group.names.emplace_back());
    const uint16_t variableCount = in.ReadU16();
    for (uint16_t i = 0; i < variableCount; ++i) {
        if (in.HasError())
            return false;
        TypedVariable variable;
        if (!ReadTypedVariable(definitions, &GroupDefinitions::FindGroupVariable, variable, in))
            return false;
        group.variables.SetValue(variable.variable, variable.value);
    }
    // The rank index is not part of the message, so it is derived once the members are complete.
    group.RecomputeTopRank();
    return !in.HasError();
}

} // namespace

HandlerStatus HandleGroupFullState(PacketBuffer& body, int size, GroupState* state, const GroupDefinitions& definitions)
{
    if (state == nullptr)
        return HandlerStatus::Error;
    if (size == 0) {
        state->Clear();
        return HandlerStatus::Handled;
    }
    const uint8_t version = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    GroupState group;
    // A newer version skips decoding, so the still empty group replaces the state and counts as
    // present.
    if (version <= kLatestVersion && !DecodeFullState(body, group, definitions))
        return HandlerStatus::Error;
    state->ReplaceWith(group);
    // ReplaceWith does not take this flag over, so it is set here.
    state->present = true;
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetGroupMemberVars(PacketBuffer& body, int size, GroupState* state,
                                       const GroupDefinitions& definitions)
{
    // Taken before the index and clear flag are read, because size covers those 3 bytes too; a
    // size of 3 therefore carries no variables.
    const uint64_t end = body.Position() + uint64_t(size > 0 ? size : 0);
    const uint16_t index = body.ReadU16();
    const bool clear = body.ReadU8() == 1;
    std::vector<TypedVariable> entries;
    while (!body.HasError() && body.Position() < end) {
        // A failed read leaves a partly filled entry in the list, but it also sets the buffer's
        // error flag, so the check below returns before the list is used.
        if (!ReadTypedVariable(definitions, &GroupDefinitions::FindMemberVariable, entries.emplace_back(), body))
            break;
    }
    if (body.HasError() || state == nullptr || index >= state->members.size())
        return HandlerStatus::Error;
    GroupMember& member = *state->members[index];
    if (clear)
        member.variablesA.Clear();
    for (const TypedVariable& entry : entries)
        member.variablesA.SetValue(entry.variable, entry.value);
    return HandlerStatus::Handled;
}

} // namespace hvn
