// Moving the active component to a dynamic child, and whether the interface manager's two held
// components still live.

#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "script/components/ComponentOps.h"
#include "ui/InterfaceManager.h"

namespace hvn {

using script_op::PushIntResult;

namespace {

// 1 while the manager holds that component and it still lives; 0 without a manager.
template <bool (InterfaceManager::*Alive)() const>
const ScriptStatus* HeldComponentAlive(KilnApp*, ScriptVMState& state)
{
    const InterfaceManager* manager = state.runner != nullptr ? state.runner->Manager() : nullptr;
    const bool alive = manager != nullptr && (manager->*Alive)();
    return PushIntResult(state, alive ? 1 : 0);
}

constexpr ScriptOp::OpBinding kHeldComponentsBindings[] = {
    { 1592, ComponentOps::MakeChildActive },
    { 187, HeldComponentAlive<&InterfaceManager::FirstHeldAlive> },
    { 646, HeldComponentAlive<&InterfaceManager::SecondHeldAlive> },
};

} // namespace

void ScriptOp::RegisterHeldComponentOps(ScriptOpTable::Table& table)
{
    BindOps(table, kHeldComponentsBindings);
}

} // namespace hvn
