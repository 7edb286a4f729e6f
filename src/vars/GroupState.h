#pragma once

#include "core/AnyValue.h"
#include "core/String.h"
#include "vars/StatTable.h"
#include "vars/VarDomain.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class PacketBuffer;

// What the group messages need of the definitions: the stat types in definition order and the
// group, group bit-field and member variable types. Main thread only.
class GroupDefinitions {
public:
    virtual ~GroupDefinitions() = default;
    [[nodiscard]] virtual size_t StatTypeCount() const = 0;
    [[nodiscard]] virtual const StatType* GetStatType(size_t index) const = 0;
    // False for an id the definitions do not know.
    [[nodiscard]] virtual bool FindGroupVariable(int32_t id, VarRef& out) const = 0;
    [[nodiscard]] virtual bool FindGroupBits(int32_t id, VarBitRef& out) const = 0;
    [[nodiscard]] virtual bool FindMemberVariable(int32_t id, VarRef& out) const = 0;
};

// A variable read from a message: its id and value.
struct TypedVariable {
    uint32_t id = 0;
    TypedValue value;
    VarRef variable;
};

// Reads a 16-bit id and the value in the read form of the variable's type. An id the lookup does
// not know sets the buffer's error flag (its value's length is unknown) and answers false.
using VariableFinder = bool (GroupDefinitions::*)(int32_t, VarRef&) const;
[[nodiscard]] bool ReadTypedVariable(const GroupDefinitions& definitions, VariableFinder find, TypedVariable& out,
                                     PacketBuffer& in);

// One member of the group.
struct GroupMember {
    StatTable stats;
    String name;
    bool firstFlag = false;
    uint16_t value = 0;
    bool valuePresent = false;
    uint8_t rank = 0;
    int32_t state = 0;
    uint8_t tag = 0;
    // Kept by another message; the member record leaves it alone.
    VarDomain variablesA;
    // Carried by the member record.
    VarDomain variablesB;

    // Fills the member from a member record (with its name when withName). False when the buffer
    // ran out, a member variable is unknown, or the record announces more experience values than
    // there are stat types (where the rest of the message lies is then unknown).
    [[nodiscard]] static bool Decode(GroupMember& member, PacketBuffer& in, bool withName,
                                     const GroupDefinitions& definitions);
};

// The client's group: the header the full state carries, members, names, group variables and the
// number of the next delta it takes. Main thread only.
class GroupState {
public:
    // Header values the full state carries for the client scripts; the first is read by them as
    // a time stamp in milliseconds.
    uint64_t id = 0;
    String name;
    bool flag = false;
    int16_t shortValue = 0;
    uint32_t value2 = 0;
    uint64_t value3 = 0;

    std::vector<std::unique_ptr<GroupMember>> members;
    std::vector<String> names;
    VarDomain variables;
    int16_t topRankIndex = -1;
    uint32_t updateNumber = 0;
    // Whether the server has sent a group at all; an emptied group has none.
    bool present = false;

    // The index of the first member with the highest rank; -1 without members.
    void RecomputeTopRank();
    // Back to the state of a group that was never sent: no header, members, names or variables,
    // update number 0.
    void Clear();
    // Takes every field of `other` (which is left empty); the group variables are copied by id.
    void ReplaceWith(GroupState& other);
};

} // namespace hvn
