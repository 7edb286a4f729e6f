// Selecting a character of the world as the run's character subject (slot 1), which the subject
// operations and the character variable domain then read.

#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// Slot 1 takes the character of that index when the world has one (1); otherwise the slot keeps
// what it held (0).
const ScriptStatus* SelectCharacterOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    SharedPtr<ScriptSubject> subject = state.runner != nullptr ? state.runner->Environment().CharacterSubject(v[0])
                                                               : SharedPtr<ScriptSubject>();
    if (!subject)
        return PushIntResult(state, 0);
    state.Subject(1).Hold(std::move(subject));
    return PushIntResult(state, 1);
}

constexpr ScriptOp::OpBinding kBindings[] = {
    { 1421, SelectCharacterOp },
};

} // namespace

void ScriptOp::RegisterSubjectOps(ScriptOpTable::Table& table)
{
    BindOps(table, kBindings);
}

} // namespace hvn
