#pragma once

#include "core/SharedPtr.h"
#include "script/Forward.h"
#include "ui/Component.h"
#include "ui/Forward.h"

namespace hvn {

using ComponentPtr = SharedPtr<Component>;
using InterfacePtr = SharedPtr<DecodedInterface>;

// A component a run acts on without naming it, and the decoded interface that holds it. Either
// may be empty.
using ActiveComponentRef = ComponentRef;

// A component operation: handed the component (empty for an id that names none) and its interface
// (empty when that interface does not exist), it pops its own operands and answers one of the
// static statuses. Operations pop every operand before they look at the component, so the stack
// depth afterwards never depends on what the component is.
using ComponentOpFn = const ScriptStatus* (*)(const ComponentPtr& component, const InterfacePtr& interface,
                                              KilnApp* app, ScriptVMState& state);
// A hook-table operation: handed the component and its hook block. The block is null only when
// there is no component to hold one; the operation then pops its operands and changes nothing.
using HookTableOpFn = const ScriptStatus* (*)(const ComponentPtr& component, ComponentHooks* hooks, KilnApp* app,
                                              ScriptVMState& state);

// The four ways a component operation reaches its component. The active forms take the run's
// active component (B when the instruction's operand is 1, else A); the by-id forms pop a
// component id off the int stack and look it up in the runner's interface store. On a suspend the
// by-id forms push the id back, so the instruction, run again, finds the same id.
//
// Every form holds a share of the references it passes for the length of the call: an operation
// may replace the active component, load an interface (which moves the store's records) or drop
// the component it acts on, and what it was handed stays alive meanwhile.
//
// Main thread only.
namespace ComponentOp {

[[nodiscard]] const ScriptStatus* WithActiveComponent(KilnApp* app, ScriptVMState& state, ComponentOpFn operation);
[[nodiscard]] const ScriptStatus* WithComponentById(KilnApp* app, ScriptVMState& state, ComponentOpFn operation);
// The hook-table forms create the component's empty hook block when it has none yet, even when the
// operation then stores nothing.
[[nodiscard]] const ScriptStatus* WithActiveComponentExtra(KilnApp* app, ScriptVMState& state,
                                                           HookTableOpFn operation);
[[nodiscard]] const ScriptStatus* WithComponentByIdExtra(KilnApp* app, ScriptVMState& state, HookTableOpFn operation);

// The opcode handlers: each only calls its frame with its operation.
template <ComponentOpFn Operation>
const ScriptStatus* Active(KilnApp* app, ScriptVMState& state)
{
    return WithActiveComponent(app, state, Operation);
}
template <ComponentOpFn Operation>
const ScriptStatus* ById(KilnApp* app, ScriptVMState& state)
{
    return WithComponentById(app, state, Operation);
}
template <HookTableOpFn Operation>
const ScriptStatus* ActiveHooks(KilnApp* app, ScriptVMState& state)
{
    return WithActiveComponentExtra(app, state, Operation);
}
template <HookTableOpFn Operation>
const ScriptStatus* ByIdHooks(KilnApp* app, ScriptVMState& state)
{
    return WithComponentByIdExtra(app, state, Operation);
}

} // namespace ComponentOp

} // namespace hvn
