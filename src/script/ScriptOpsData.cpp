/*
 * Runs the script operations that move ints between the operand stack and the numbered script
 * arrays, and values between the stacks and the variable domains. An array operation takes its
 * array number from the instruction operand and its index from the int stack; the length set when
 * an array is created is the bound that later loads and stores check against. A variable operation
 * looks up the operand resolved for the current instruction, finds the domain it names, and only
 * then reads or writes. A failed check ends the operation with a raised script error, and values
 * popped before that point are not put back.
 */
#include "script/ScriptOps.h"

#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "vars/ComponentIndex.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

namespace hvn {

namespace {

// Element type 0 (the int variable type) fills with 0, every other type with -1.
constexpr int32_t kIntElementType = 0;

// Gives null for a number outside the fixed set of arrays, which callers turn into a script error.
// The sign is tested before the cast to unsigned.
ScriptIntArray* ArrayOf(ScriptVMState& state, int32_t number)
{
    if (number < 0 || uint32_t(number) >= ScriptVMState::kArrayCount)
        return nullptr;
    return &state.arrays[size_t(number)];
}

// The bound is the logical length, not the storage size. An array made with 10 elements and then
// remade with 4 still has 10 slots in storage, but index 4 is refused.
bool ValidIndex(const ScriptIntArray& array, int32_t index) { return index >= 0 && index < array.length; }

// The domain a variable operand names, in the map its flag selects; null when unresolved or unbound.
VarDomain* DomainOf(ScriptVMState& state, const VarRef& variable)
{
    if (variable.domain == nullptr)
        return nullptr;
    return state.Domain(variable.domain->DomainId(), state.alternate);
}

// Looks up the entry for the instruction at pc and hands it out only when it is resolved and of
// the kind asked for. Callers rely on this to read the matching member, bits or variable, without
// checking the kind again.
const ResolvedOperand* ResolvedOf(const ScriptVMState& state, ResolvedOperand::Kind kind)
{
    const ResolvedOperand* entry = state.script->Resolved(state.pc);
    if (entry == nullptr || entry->kind != kind || !entry->resolved)
        return nullptr;
    return entry;
}

} // namespace

namespace ScriptOp {

const ScriptStatus* CreateIntArray(KilnApp*, ScriptVMState& state)
{
    int32_t n = 0;
    if (!state.PopInt(n))
        return ScriptError::Raise();
    // The operand packs the array number in its high 16 bits and the element type in its low 16.
    // Operand 0x00020000 makes array 2 filled with 0, and 0x00020001 makes the same array filled
    // with -1.
    ScriptIntArray* array = ArrayOf(state, state.Operand() >> 16);
    // The sign of n must be checked before the casts to size_t below, where a negative length
    // would become a huge one. Zero is accepted and leaves an array in which no index is valid.
    if (array == nullptr || n < 0 || n > kMaxScriptArrayLength)
        return ScriptError::Raise();
    // Storage only grows: a smaller array reuses the larger block.
    if (array->storage.size() < size_t(n))
        array->storage.resize(size_t(n));
    array->length = n;
    int32_t fill = (state.Operand() & 0xFFFF) == kIntElementType ? 0 : -1;
    // Only the first n slots are filled. Older values beyond them stay in storage but cannot be
    // reached through ValidIndex, and a later, longer creation overwrites them from the start.
    std::fill(array->storage.begin(), array->storage.begin() + n, fill);
    return ScriptStatuses::Ok();
}

const ScriptStatus* StoreArrayElementKeep(KilnApp*, ScriptVMState& state)
{
    int32_t index = 0;
    int32_t v = 0;
    // The value lies on top of the stack with the index below it, so the value has to be popped
    // first.
    if (!state.PopInt(v) || !state.PopInt(index))
        return ScriptError::Raise();
    ScriptIntArray* array = ArrayOf(state, state.Operand());
    if (array == nullptr || !ValidIndex(*array, index))
        return ScriptError::Raise();
    array->storage[size_t(index)] = v;
    // Putting the value back lets the script go on using it, as in a chained assignment; the net
    // effect on the stack is the loss of the index.
    return state.PushInt(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

// Same store as StoreArrayElementKeep, but both ints are consumed and nothing is pushed.
const ScriptStatus* StoreArrayElement(KilnApp*, ScriptVMState& state)
{
    int32_t index = 0;
    int32_t v = 0;
    if (!state.PopInt(v) || !state.PopInt(index))
        return ScriptError::Raise();
    ScriptIntArray* array = ArrayOf(state, state.Operand());
    if (array == nullptr || !ValidIndex(*array, index))
        return ScriptError::Raise();
    array->storage[size_t(index)] = v;
    return ScriptStatuses::Ok();
}

const ScriptStatus* LoadArrayElement(KilnApp*, ScriptVMState& state)
{
    int32_t index = 0;
    if (!state.PopInt(index))
        return ScriptError::Raise();
    ScriptIntArray* array = ArrayOf(state, state.Operand());
    if (array == nullptr || !ValidIndex(*array, index))
        return ScriptError::Raise();
    return state.PushInt(array->storage[size_t(index)]) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* LoadArrayElementKeepIndex(KilnApp*, ScriptVMState& state)
{
    int32_t index = 0;
    if (!state.PopInt(index))
        return ScriptError::Raise();
    ScriptIntArray* array = ArrayOf(state, state.Operand());
    if (array == nullptr || !ValidIndex(*array, index))
        return ScriptError::Raise();
    // The element goes first, so the index ends on top. With an array holding 5 and 7, index 1 is
    // replaced by 7 and then 1.
    if (!state.PushInt(array->storage[size_t(index)]) || !state.PushInt(index))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

// Reads the index in place instead of popping it, so the element lands above the index. For the
// array 5, 7 and index 1 the stack ends as 1, 7, the reverse of LoadArrayElementKeepIndex.
const ScriptStatus* PeekArrayElement(KilnApp*, ScriptVMState& state)
{
    // An empty stack has to be caught here, since the index is read straight from intStack at
    // intCount - 1 without PopInt's check.
    if (state.intCount == 0)
        return ScriptError::Raise();
    int32_t index = state.intStack[state.intCount - 1];
    ScriptIntArray* array = ArrayOf(state, state.Operand());
    if (array == nullptr || !ValidIndex(*array, index))
        return ScriptError::Raise();
    return state.PushInt(array->storage[size_t(index)]) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* PushVarBits(KilnApp*, ScriptVMState& state)
{
    const ResolvedOperand* entry = ResolvedOf(state, ResolvedOperand::Kind::VariableBits);
    // The bit field has no domain of its own: the variable it is cut from, bits.base, decides
    // which one is used.
    VarDomain* domain = entry != nullptr ? DomainOf(state, entry->bits.base) : nullptr;
    if (domain == nullptr)
        return ScriptError::Raise();
    return state.PushInt(domain->GetBits(entry->bits)) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* PopVarBits(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    // The value is popped before the operand is looked up, so it is consumed even when the
    // variable turns out to be unresolved.
    if (!state.PopInt(v))
        return ScriptError::Raise();
    const ResolvedOperand* entry = ResolvedOf(state, ResolvedOperand::Kind::VariableBits);
    VarDomain* domain = entry != nullptr ? DomainOf(state, entry->bits.base) : nullptr;
    if (domain == nullptr)
        return ScriptError::Raise();
    bool ok = true;
    // ok starts as true, so the write counts as accepted unless SetBits clears it.
    domain->SetBits(entry->bits, v, ok);
    // The application's own client-variable domain ignores a refused value.
    bool clientDomain = !state.alternate && entry->bits.base.domain->DomainId() == 0;
    // The condition groups as (ok || clientDomain). A refused value for domain 0 therefore passes
    // quietly in the normal map, but raises an error when the alternate map is selected.
    return ok || clientDomain ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* PopVar(KilnApp*, ScriptVMState& state)
{
    const ResolvedOperand* entry = ResolvedOf(state, ResolvedOperand::Kind::Variable);
    VarDomain* domain = entry != nullptr ? DomainOf(state, entry->variable) : nullptr;
    // The type is checked here because its base type is read just below to choose the stack to pop
    // from.
    if (domain == nullptr || entry->variable.type == nullptr)
        return ScriptError::Raise();
    const VarRef& variable = entry->variable;
    const VarBaseType* base = variable.type->baseType;
    // A script's own write to a domain-2 variable holds a server value for it back for 500 ms.
    ComponentIndex* changes = state.runner != nullptr && variable.domain->DomainId() == 2
        ? state.runner->Environment().ComponentChanges()
        : nullptr;
    // Base types are told apart by address, so a variable's type must point at these shared
    // kVarBaseType objects for a branch to match.
    if (base == &kVarBaseTypeInt) {
        int32_t v = 0;
        if (!state.PopInt(v))
            return ScriptError::Raise();
        // Int variables are looked up under kind 1 and strings under kind 2. In both branches the
        // touch comes before the new value is set.
        if (changes != nullptr)
            changes->Touch(changes->FindById(1, variable.id));
        domain->SetValue(variable, MakeIntValue(v));
        return ScriptStatuses::Ok();
    }
    if (base == &kVarBaseTypeString) {
        // The kind is checked on the top slot before popping, so an object that is not a string is
        // left on the stack when the error is raised.
        if (state.objectCount == 0 || state.objectStack[state.objectCount - 1].baseType != &kVarBaseTypeString)
            return ScriptError::Raise();
        TypedValue value;
        AssignValue(value, *state.PopObject());
        if (changes != nullptr)
            changes->Touch(changes->FindById(2, variable.id));
        domain->SetValue(variable, value);
        return ScriptStatuses::Ok();
    }
    if (base == &kVarBaseTypeLong) {
        int64_t v = 0;
        if (!state.PopLong(v))
            return ScriptError::Raise();
        domain->SetValue(variable, MakeLongValue(v));
        return ScriptStatuses::Ok();
    }
    return ScriptError::Raise();
}

const ScriptStatus* PushVar(KilnApp*, ScriptVMState& state)
{
    const ResolvedOperand* entry = ResolvedOf(state, ResolvedOperand::Kind::Variable);
    VarDomain* domain = entry != nullptr ? DomainOf(state, entry->variable) : nullptr;
    if (domain == nullptr || entry->variable.type == nullptr)
        return ScriptError::Raise();
    const VarBaseType* base = entry->variable.type->baseType;
    TypedValue value = domain->GetValue(entry->variable);
    if (base == &kVarBaseTypeInt) {
        // A stored value of another kind reads as 0 instead of failing. Ints are held unsigned, so
        // the cast restores the sign: 0xFFFFFFFF is pushed as -1.
        int32_t v = value.value.TypeId() == AnyValue::TypeIdU32() ? int32_t(value.value.AsU32()) : 0;
        return state.PushInt(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
    }
    if (base == &kVarBaseTypeLong) {
        int64_t v = value.value.TypeId() == AnyValue::TypeIdU64() ? int64_t(value.value.AsU64()) : 0;
        return state.PushLong(v) ? ScriptStatuses::Ok() : ScriptError::Raise();
    }
    if (base == &kVarBaseTypeString) {
        TypedValue* slot = state.PushObjectSlot();
        if (slot == nullptr)
            return ScriptError::Raise();
        slot->baseType = &kVarBaseTypeString;
        // Swapping hands the text to the stack slot without another copy; whatever the slot held
        // before goes away with the local value.
        slot->value.Swap(value.value);
        return ScriptStatuses::Ok();
    }
    return ScriptError::Raise();
}

} // namespace ScriptOp

} // namespace hvn
