/*
 * Turns a group delta message into a list of small operations and runs them on the group state in
 * message order. HandleGroupDelta has a factory pick a part class from each type byte, and the
 * part reads whatever body it has into its own fields. The finished list then goes through two
 * passes: Check walks the parts with running member and name counts, and Apply changes the state
 * once every check has passed. Apply therefore relies on Decode and Check having succeeded and on
 * the earlier parts having been applied.
 */
#include "vars/GroupDelta.h"

#include "core/PacketBuffer.h"

#include <algorithm>

namespace hvn {
namespace {

// An id with this value means that nothing more follows for the part; both group variable parts
// then succeed and change nothing.
constexpr uint16_t kNoVariable = 0xFFFF;

// A part that addresses one member (index first in its body).
class MemberPart : public GroupDeltaPart {
public:
    // Compares with the running count, not the present list, so an index may address a member that
    // an earlier part adds. With 2 members and one added before, index 2 passes and index 3 fails.
    bool Check(size_t& memberCount, size_t&) const override { return m_index < memberCount; }

protected:
    void ReadIndex(PacketBuffer& in) { m_index = in.ReadU16(); }
    // Does no range check of its own: the index holds because Check passed and the earlier parts
    // are already applied.
    GroupMember& Target(GroupState& state) const { return *state.members[m_index]; }

    uint16_t m_index = 0;
};

class AddMember final : public GroupDeltaPart {
public:
    // A leading 255 announces a member record with its name. After another value nothing more is
    // read and a default member is added.
    bool Decode(PacketBuffer& in, const GroupDefinitions& definitions) override
    {
        m_member = std::make_unique<GroupMember>();
        if (in.ReadU8() != 255)
            return !in.HasError();
        return GroupMember::Decode(*m_member, in, true, definitions);
    }
    bool Check(size_t& memberCount, size_t&) const override
    {
        ++memberCount;
        return true;
    }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        // Ownership moves to the state and leaves this part's pointer null, so Apply may run once
        // per decoded part.
        state.members.push_back(std::move(m_member));
        state.RecomputeTopRank();
    }

private:
    std::unique_ptr<GroupMember> m_member;
};

class RemoveMember final : public MemberPart {
public:
    bool Decode(PacketBuffer& in, const GroupDefinitions&) override
    {
        ReadIndex(in);
        return !in.HasError();
    }
    bool Check(size_t& memberCount, size_t&) const override
    {
        // Later parts see the reduced count: with 3 members, removing index 2 twice fails at the
        // second part, as 2 members remain.
        if (m_index >= memberCount)
            return false;
        --memberCount;
        return true;
    }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        // Members behind the removed one move down by one, so later parts index the shortened list
        // and the stored top rank index has to be worked out again.
        state.members.erase(state.members.begin() + m_index);
        state.RecomputeTopRank();
    }
};

class AddName final : public GroupDeltaPart {
public:
    bool Decode(PacketBuffer& in, const GroupDefinitions&) override
    {
        // Without the 255 no string follows, but the part still adds a name, left at its default.
        if (in.ReadU8() == 255)
            in.ReadCp1252String(m_name);
        return !in.HasError();
    }
    bool Check(size_t&, size_t& nameCount) const override
    {
        ++nameCount;
        return true;
    }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        state.names.push_back(m_name);
        state.RecomputeTopRank();
    }

private:
    String m_name;
};

class RemoveName final : public GroupDeltaPart {
public:
    bool Decode(PacketBuffer& in, const GroupDefinitions&) override
    {
        m_index = in.ReadU16();
        return !in.HasError();
    }
    bool Check(size_t&, size_t& nameCount) const override
    {
        // Names are counted apart from members, so adding or removing members has no effect on
        // this limit.
        if (m_index >= nameCount)
            return false;
        --nameCount;
        return true;
    }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        state.names.erase(state.names.begin() + m_index);
        state.RecomputeTopRank();
    }

private:
    uint16_t m_index = 0;
};

// Parts 5, 6, 8 and 14: an index and one value of the given width.
class MemberValue final : public MemberPart {
public:
    explicit MemberValue(uint8_t type)
        : m_type(type)
    {
    }
    bool Decode(PacketBuffer& in, const GroupDefinitions&) override
    {
        ReadIndex(in);
        // Type 6 carries 16 bits and the others 8; a wrong width would misplace the type byte of
        // the next part.
        m_value = m_type == 6 ? in.ReadU16() : in.ReadU8();
        return !in.HasError();
    }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        GroupMember& member = Target(state);
        switch (m_type) {
        case 5: member.rank = uint8_t(m_value); break;
        case 6:
            member.value = m_value;
            // The number and its flag are set together, while ClearMemberValue drops the flag and
            // leaves the old number in place.
            member.valuePresent = true;
            break;
        // Folds every byte but 1 to 0, so states 2 and 3 are out of reach here and come from
        // AllStates.
        case 8: member.state = m_value == 1 ? 1 : 0; break;
        case 14: member.tag = uint8_t(m_value); break;
        default: break;
        }
    }

private:
    uint8_t m_type;
    uint16_t m_value = 0;
};

class ClearMemberValue final : public MemberPart {
public:
    bool Decode(PacketBuffer& in, const GroupDefinitions&) override
    {
        ReadIndex(in);
        return !in.HasError();
    }
    void Apply(GroupState& state, const GroupDefinitions&) override { Target(state).valuePresent = false; }
};

// Parts 9 and 10: every member's state.
class AllStates final : public GroupDeltaPart {
public:
    explicit AllStates(int32_t state)
        : m_state(state)
    {
    }
    // These types have no body, and they address no single member, so they also pass on an empty
    // group.
    bool Decode(PacketBuffer&, const GroupDefinitions&) override { return true; }
    bool Check(size_t&, size_t&) const override { return true; }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        for (auto& member : state.members)
            member->state = m_state;
    }

private:
    int32_t m_state;
};

class UpdateMember final : public MemberPart {
public:
    bool Decode(PacketBuffer& in, const GroupDefinitions& definitions) override
    {
        // The record has no name and goes into a member of the part's own, so the target stays
        // untouched until Apply.
        ReadIndex(in);
        return !in.HasError() && GroupMember::Decode(m_record, in, false, definitions);
    }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        GroupMember& member = Target(state);
        // The smaller count bounds the loop because the tables may differ in size: a member added
        // without a record never had its table reset to the stat types.
        size_t count = std::min(member.stats.Count(), m_record.stats.Count());
        for (size_t j = 0; j < count; ++j)
            StatTable::SetExperience(member.stats[j], m_record.stats[j].experience);
        // From here the flag and variables B are taken over. The member's name, rank, value,
        // state, tag and variables A stay as they were.
        member.firstFlag = m_record.firstFlag;
        member.variablesB.Clear();
        // The set is replaced, not merged: a variable missing from the record is gone afterwards.
        // Values are stored under the id alone, since ForEach passes no type.
        m_record.variablesB.ForEach([&](int32_t id, const TypedValue& value) {
            VarRef variable;
            variable.id = id;
            member.variablesB.SetValue(variable, value);
        });
    }

private:
    GroupMember m_record;
};

class SetGroupVariable final : public GroupDeltaPart {
public:
    bool Decode(PacketBuffer& in, const GroupDefinitions& definitions) override
    {
        uint64_t start = in.Position();
        uint16_t id = in.ReadU16();
        if (in.HasError())
            return false;
        if (id == kNoVariable)
            return true;
        // The id was read just to test for the marker; going back lets ReadTypedVariable read it
        // again together with its value.
        in.SetPosition(start);
        m_present = true;
        return ReadTypedVariable(definitions, &GroupDefinitions::FindGroupVariable, m_variable, in);
    }
    bool Check(size_t&, size_t&) const override { return true; }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        if (m_present)
            state.variables.SetValue(m_variable.variable, m_variable.value);
    }

private:
    bool m_present = false;
    TypedVariable m_variable;
};

class SetGroupBits final : public GroupDeltaPart {
public:
    bool Decode(PacketBuffer& in, const GroupDefinitions& definitions) override
    {
        uint16_t id = in.ReadU16();
        if (in.HasError())
            return false;
        if (id == kNoVariable)
            return true;
        m_value = int32_t(in.ReadU32());
        if (in.HasError())
            return false;
        if (!definitions.FindGroupBits(id, m_bits))
            return false;
        m_present = true;
        return true;
    }
    bool Check(size_t&, size_t&) const override { return true; }
    void Apply(GroupState& state, const GroupDefinitions&) override
    {
        bool ok = false;
        if (m_present)
            state.variables.SetBits(m_bits, m_value, ok);
    }

private:
    bool m_present = false;
    VarBitRef m_bits;
    int32_t m_value = 0;
};

} // namespace

std::unique_ptr<GroupDeltaPart> GroupDeltaPart::Create(uint8_t type)
{
    switch (type) {
    case 1: return std::make_unique<AddMember>();
    case 2: return std::make_unique<RemoveMember>();
    case 3: return std::make_unique<AddName>();
    case 4: return std::make_unique<RemoveName>();
    // These four share a class, which needs the type again to choose the value's width and the
    // field to set.
    case 5:
    case 6:
    case 8:
    case 14: return std::make_unique<MemberValue>(type);
    case 7: return std::make_unique<ClearMemberValue>();
    case 9: return std::make_unique<AllStates>(2);
    case 10: return std::make_unique<AllStates>(3);
    case 11: return std::make_unique<UpdateMember>();
    case 12: return std::make_unique<SetGroupVariable>();
    case 13: return std::make_unique<SetGroupBits>();
    // Null tells HandleGroupDelta that the list of parts has ended.
    default: return nullptr;
    }
}

HandlerStatus HandleGroupDelta(PacketBuffer& body, GroupState* state, const GroupDefinitions& definitions)
{
    body.Skip(8);
    uint32_t update = body.ReadU32();
    std::vector<std::unique_ptr<GroupDeltaPart>> changes;
    bool decoded = !body.HasError();
    while (decoded && body.Remaining() > 0) {
        std::unique_ptr<GroupDeltaPart> change = GroupDeltaPart::Create(body.ReadU8());
        // Leaves decoded true, so an end marker such as 0 is no error and the bytes behind it stay
        // unread.
        if (!change)
            break;
        decoded = change->Decode(body, definitions) && !body.HasError();
        changes.push_back(std::move(change));
    }
    // Comes after the whole body is decoded, so a malformed delta answers Error even when its
    // number is out of sequence.
    if (state == nullptr || !decoded)
        return HandlerStatus::Error;
    if (update != state->updateNumber)
        return HandlerStatus::Handled;
    size_t memberCount = state->members.size();
    size_t nameCount = state->names.size();
    // A separate pass keeps the delta all or nothing. The two counts carry over from part to part,
    // so this order must match the order of the Apply pass.
    for (const auto& change : changes)
        if (!change->Check(memberCount, nameCount))
            return HandlerStatus::Error;
    for (const auto& change : changes)
        change->Apply(*state, definitions);
    // Counts deltas, not parts: with 7 in the state, a delta numbered 7 leaves 8, even without
    // parts, and the same delta sent again is dropped.
    ++state->updateNumber;
    return HandlerStatus::Handled;
}

} // namespace hvn
