// A group member's variables as scripts read them.

#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptPlayerState.h"
#include "script/ScriptVMState.h"
#include "vars/GroupState.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// Kind 1 names a variable; any other kind a variable bit field.
constexpr int32_t kVariableKind = 1;

// Pushes a value on the stack of its kind: ints and longs on their own stacks, texts on the
// object stack. False for another kind or a full stack.
bool PushVariableValue(ScriptVMState& state, VarKind kind, const TypedValue& value)
{
    switch (kind) {
    case VarKind::Int:
        return state.PushInt(value.baseType == &kVarBaseTypeInt ? IntOf(value) : 0);
    case VarKind::Long:
        return state.PushLong(value.baseType == &kVarBaseTypeLong ? LongOf(value) : 0);
    case VarKind::String: {
        TypedValue* slot = state.PushObjectSlot();
        if (slot == nullptr)
            return false;
        String text = value.baseType == &kVarBaseTypeString ? value.value.AsString() : String();
        *slot = TypedValue::InitString(text);
        return true;
    }
    default:
        return false;
    }
}

// Pops member index, kind and id (id on top) and pushes that member's variable (kind 1) or bit
// field (other kinds). The shift and the field width are taken modulo 32, so a field of all 32
// bits reads 0. No group, a member index outside the list (compared unsigned), an unknown
// definition or a variable of a value type other than int, long or text end the run.
const ScriptStatus* MemberVariable(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t memberIndex = v[0];
    const int32_t kind = v[1];
    const int32_t id = v[2];
    ScriptPlayerState* player = ScriptOp::PlayerStateOf(state);
    GroupState* group = player != nullptr && player->group ? player->group() : nullptr;
    if (group == nullptr || !group->present || uint32_t(memberIndex) >= group->members.size())
        return ScriptError::Raise();
    GroupMember& member = *group->members[size_t(memberIndex)];
    if (kind == kVariableKind) {
        VarRef variable;
        if (!player->memberVariable || !player->memberVariable(id, variable) || variable.type == nullptr)
            return ScriptError::Raise();
        const VarKind valueKind = KindOf(variable.type->baseType);
        if (valueKind != VarKind::Int && valueKind != VarKind::Long && valueKind != VarKind::String)
            return ScriptError::Raise();
        return PushVariableValue(state, valueKind, member.variablesA.GetValue(variable)) ? ScriptStatuses::Ok()
                                                                                        : ScriptError::Raise();
    }
    VarBitRef bits;
    if (!player->variableBits || !player->variableBits(id, bits) || bits.base.type == nullptr)
        return ScriptError::Raise();
    const TypedValue base = member.variablesA.GetValue(bits.base);
    const uint32_t word = KindOf(base.baseType) == VarKind::Int ? uint32_t(IntOf(base)) : 0u;
    const uint32_t width = uint32_t(bits.highBit - bits.lowBit + 1) & 31u;
    const uint32_t mask = (1u << width) - 1u;
    return PushIntResult(state, int32_t((word >> (uint32_t(bits.lowBit) & 31u)) & mask));
}

constexpr ScriptOp::OpBinding kMemberVarsBindings[] = {
    { 843, MemberVariable },
};

} // namespace

void ScriptOp::RegisterMemberVariableOps(ScriptOpTable::Table& table)
{
    BindOps(table, kMemberVarsBindings);
}

} // namespace hvn
