#include "script/components/ComponentOp.h"

#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

namespace hvn {

namespace {

InterfaceStore* ComponentStoreOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Interfaces() : nullptr;
}

// Looks the id up: the component and its interface (id >> 16 taken unsigned, so id -1 asks for
// interface 65535). Without a store both stay empty.
void LookUp(ScriptVMState& state, int32_t id, ComponentPtr& component, InterfacePtr& interface)
{
    InterfaceStore* store = ComponentStoreOf(state);
    if (store == nullptr)
        return;
    // The interface first: an interface whose first decode a by-id operation asks for carries
    // the loaded-by-id flag, and the component lookup would otherwise decode it without.
    ArchiveStatus status = ArchiveStatus::NotFound;
    interface = store->GetInterface(status, int32_t(uint32_t(id) >> 16), 1);
    component = store->GetComponent(status, id);
}

// A suspended by-id operation leaves its id where it found it, for the instruction's rerun.
const ScriptStatus* AfterById(ScriptVMState& state, int32_t id, const ScriptStatus* status)
{
    if (status->code != ScriptStatusCode::Suspend)
        return status;
    if (!state.PushInt(id))
        return ScriptError::Raise();
    return ScriptStatuses::Suspend();
}

ComponentHooks* HooksOf(const ComponentPtr& component)
{
    return component ? &component->MutableHooks() : nullptr;
}

} // namespace

namespace ComponentOp {

const ScriptStatus* WithActiveComponent(KilnApp* app, ScriptVMState& state, ComponentOpFn operation)
{
    const ActiveComponentRef& chosen = state.ChosenActive();
    const ComponentPtr component = chosen.component;
    const InterfacePtr interface = chosen.interface;
    return operation(component, interface, app, state);
}

const ScriptStatus* WithComponentById(KilnApp* app, ScriptVMState& state, ComponentOpFn operation)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    ComponentPtr component;
    InterfacePtr interface;
    LookUp(state, id, component, interface);
    return AfterById(state, id, operation(component, interface, app, state));
}

const ScriptStatus* WithActiveComponentExtra(KilnApp* app, ScriptVMState& state, HookTableOpFn operation)
{
    const ComponentPtr component = state.ChosenActive().component;
    return operation(component, HooksOf(component), app, state);
}

const ScriptStatus* WithComponentByIdExtra(KilnApp* app, ScriptVMState& state, HookTableOpFn operation)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    ComponentPtr component;
    if (InterfaceStore* store = ComponentStoreOf(state)) {
        ArchiveStatus status = ArchiveStatus::NotFound;
        component = store->GetComponent(status, id);
    }
    return AfterById(state, id, operation(component, HooksOf(component), app, state));
}

} // namespace ComponentOp

} // namespace hvn
