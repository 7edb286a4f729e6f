#include "app/AppTargetTriggers.h"

#include "script/ScriptCache.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"

namespace hvn {

namespace {

// The trigger scripts of targeted links are looked up for any category.
constexpr int32_t kAnyCategory = -1;

} // namespace

void AppTargetTriggers::RunTargetTrigger(int32_t trigger, int32_t subject, int32_t argument,
                                         const WorldTargetQuery& target)
{
    ScriptRunner* runner = m_runner ? m_runner() : nullptr;
    if (runner == nullptr || runner->Cache() == nullptr || !runner->Idle())
        return;
    ScriptRef script;
    if (runner->Cache()->FindTriggerScript(trigger, subject, kAnyCategory, script) != ArchiveStatus::Ready)
        return;
    ScriptVMState* state = runner->AcquireState(script);
    if (state == nullptr)
        return;
    state->eventComponentKey = 0;
    if (!state->intLocals.empty())
        state->intLocals[0] = argument;
    if (m_subject) {
        if (SharedPtr<ScriptSubject> held = m_subject(target))
            state->Subject(1).Hold(std::move(held));
    }
    (void)runner->Run(*state, ScriptRunner::kDefaultLimit);
}

} // namespace hvn
