/*
 * Reads the records that the group messages share and keeps the group's data consistent.
 * ReadTypedVariable uses the definitions to find a variable's type, which decides how its value is
 * read, and GroupMember::Decode calls it for each variable of a member record. The GroupState
 * methods derive the top rank index, empty the group and move a newly decoded group into place.
 */
#include "vars/GroupState.h"

#include "core/PacketBuffer.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

namespace hvn {

bool ReadTypedVariable(const GroupDefinitions& definitions, VariableFinder find, TypedVariable& out, PacketBuffer& in)
{
    uint16_t id = in.ReadU16();
    if (in.HasError())
        return false;
    VarRef variable;
    // A variable without a type or base type counts as unknown, since the base type is what tells
    // how to read the value.
    if (!(definitions.*find)(int32_t(id), variable) || variable.type == nullptr || variable.type->baseType == nullptr) {
        in.SetError();
        return false;
    }
    out.id = id;
    out.variable = variable;
    ReadVarValue(*variable.type->baseType, out.value, in);
    return !in.HasError();
}

bool GroupMember::Decode(GroupMember& member, PacketBuffer& in, bool withName, const GroupDefinitions& definitions)
{
    const size_t statCount = definitions.StatTypeCount();
    // Everything the member held is reset first, variables A included, so an existing member whose
    // variables A must survive should not be decoded into directly.
    member.stats.Reset(statCount);
    member.name = String();
    member.variablesA.Clear();
    member.variablesB.Clear();
    if (withName)
        in.ReadCp1252String(member.name);
    uint8_t flags = in.ReadU8();
    member.firstFlag = (flags & 1) != 0;
    member.valuePresent = (flags & 2) != 0;
    uint8_t count = in.ReadU8();
    if (in.HasError())
        return false;
    // More values than stats leave the rest of the record unreadable.
    if (count > statCount)
        return false;
    for (size_t j = 0; j < statCount; ++j) {
        StatTableEntry& entry = member.stats[j];
        entry = StatTableEntry {definitions.GetStatType(j), true, 0, 1, 1};
        // Stats beyond the sent count get 0 experience: with 5 stat types and a count of 3,
        // entries 3 and 4 read nothing from the buffer.
        uint32_t experience = j < count ? in.ReadU32() : 0;
        StatTable::SetExperience(entry, experience);
    }
    uint16_t variableCount = in.ReadU16();
    for (uint16_t i = 0; i < variableCount && !in.HasError(); ++i) {
        TypedVariable variable;
        if (!ReadTypedVariable(definitions, &GroupDefinitions::FindMemberVariable, variable, in))
            return false;
        member.variablesB.SetValue(variable.variable, variable.value);
    }
    // These fields are in the record even when the flags say that no value is present, so they are
    // read regardless.
    member.value = in.ReadU16();
    member.rank = in.ReadU8();
    member.state = in.ReadU8();
    member.tag = in.ReadU8();
    return !in.HasError();
}

void GroupState::RecomputeTopRank()
{
    topRankIndex = -1;
    for (size_t i = 0; i < members.size(); ++i)
        if (topRankIndex < 0 || members[i]->rank > members[size_t(topRankIndex)]->rank)
            topRankIndex = int16_t(i);
}

void GroupState::Clear()
{
    id = 0;
    name = String();
    flag = false;
    shortValue = 0;
    value2 = 0;
    value3 = 0;
    members.clear();
    names.clear();
    variables.Clear();
    topRankIndex = -1;
    updateNumber = 0;
    present = false;
}

void GroupState::ReplaceWith(GroupState& other)
{
    // Without this, replacing a group with itself would end in the Clear below and lose
    // everything.
    if (&other == this)
        return;
    id = other.id;
    name = other.name;
    flag = other.flag;
    shortValue = other.shortValue;
    value2 = other.value2;
    value3 = other.value3;
    // The member objects change owner without being copied, and the ones held before are
    // destroyed.
    members = std::move(other.members);
    names = std::move(other.names);
    variables.Clear();
    other.variables.ForEach([this](int32_t variableId, const TypedValue& value) {
        VarRef variable;
        variable.id = variableId;
        variables.SetValue(variable, value);
    });
    topRankIndex = other.topRankIndex;
    updateNumber = other.updateNumber;
    other.Clear();
}

} // namespace hvn
