// Operations that read the active component's parameters or move the active component to its
// parent or static owner. Without an active component they push the default or 0 and change
// nothing.

#include "core/AnyValue.h"
#include "definitions/ParamDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptVMState.h"
#include "script/components/ComponentOp.h"
#include "ui/Component.h"
#include "ui/ComponentParameters.h"

namespace hvn {

using script_op::PushIntResult;

namespace {

constexpr uint32_t kParamType = 11;

// Pops a parameter id and pushes the active component's value for it, else the parameter's
// default: a text parameter on the object stack, any other on the int stack. Without a ready
// registry or a record the parameter reads as an int of default 0.
const ScriptStatus* ActiveComponentParam(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ParamDefinition* param = FetchDefinition<ParamDefinition>(state, kParamType, id);
    const ComponentPtr& component = state.ChosenActive().component;
    const ComponentParameters* values = component ? component->Parameters() : nullptr;
    const ComponentParameters::Value* value = values != nullptr ? values->Find(id) : nullptr;
    const bool text = param != nullptr && (param->valueTypeKeyCode == 's' || param->valueTypeId == 36);
    if (!text) {
        const int32_t fallback = param != nullptr ? param->defaultInteger : 0;
        return PushIntResult(state, value != nullptr && !value->isText ? value->number : fallback);
    }
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(value != nullptr && value->isText ? value->text : param->defaultText);
    return ScriptStatuses::Ok();
}

// Replaces the chosen active component (its interface stays) by the component link names when
// that still lives; pushes 1 then, else 0.
template <ComponentWeakPtr Component::*Link>
const ScriptStatus* MoveActiveAlong(KilnApp*, ScriptVMState& state)
{
    ActiveComponentRef& chosen = state.ChosenActive();
    ComponentPtr target = chosen.component ? ((*chosen.component).*Link).Lock() : ComponentPtr();
    if (!target)
        return PushIntResult(state, 0);
    chosen.component = std::move(target);
    return PushIntResult(state, 1);
}

constexpr ScriptOp::OpBinding kComponentRefBindings[] = {
    { 1689, ActiveComponentParam },
    { 1004, MoveActiveAlong<&Component::parent> },
    { 1169, MoveActiveAlong<&Component::dynamicRoot> },
};

} // namespace

void ScriptOp::RegisterComponentRefOps(ScriptOpTable::Table& table)
{
    BindOps(table, kComponentRefBindings);
}

} // namespace hvn
