// Whether an interface is open under a component: the script's test before it opens or closes
// one there itself.

#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceManager.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// 1 while a link at the component is not closed; 0 for a closed one, none, or without a manager.
const ScriptStatus* InterfaceOpenUnderOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const InterfaceManager* manager = state.runner != nullptr ? state.runner->Manager() : nullptr;
    const InterfaceManager::LinkPtr link = manager != nullptr ? manager->FindLink(uint32_t(v[0])) : nullptr;
    return PushIntResult(state, link && link->state != InterfaceLink::Closed ? 1 : 0);
}

constexpr ScriptOp::OpBinding kOpenUnderBindings[] = {
    { 445, InterfaceOpenUnderOp },
};

} // namespace

void ScriptOp::RegisterOpenUnderOps(ScriptOpTable::Table& table)
{
    BindOps(table, kOpenUnderBindings);
}

} // namespace hvn
