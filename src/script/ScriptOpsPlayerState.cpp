/*
 * Gathers the registration of the player state operations into one start-up call and supplies two
 * helpers for them. BindOps writes handlers into the table, and PlayerStateOf reaches the state
 * through the running script's runner.
 */
#include "script/ScriptOpsPlayerState.h"

#include "core/Assertions.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"

namespace hvn::ScriptOp {

ScriptPlayerState* PlayerStateOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? &state.runner->Environment().PlayerState() : nullptr;
}

void BindOps(ScriptOpTable::Table& table, std::span<const OpBinding> bindings)
{
    for (const OpBinding& binding : bindings) {
        // The range check comes first because the next line uses the opcode as an index.
        KILN_VERIFY(binding.opcode < ScriptOpTable::kOpcodeCount);
        // An opcode listed twice in the same bindings fails here too, since its first entry has
        // already replaced NoHandler.
        KILN_VERIFY(table[binding.opcode].handler == &ScriptOpTable::NoHandler);
        table[binding.opcode].handler = binding.handler;
    }
}

void RegisterPlayerStateOps(ScriptOpTable::Table& table)
{
    RegisterSkillOps(table);
    RegisterGroupOps(table);
    RegisterInventoryOps(table);
    RegisterHighlightOps(table);
    RegisterSortOps(table);
    RegisterMenuLookOps(table);
    RegisterComponentRefOps(table);
    RegisterConsoleTextOps(table);
    RegisterItemSearchOps(table);
    RegisterLookupOps(table);
    RegisterMemberVariableOps(table);
    RegisterHeldComponentOps(table);
    RegisterOpenUnderOps(table);
    RegisterSubjectOps(table);
    RegisterMenuEntryOps(table);
    RegisterCameraPositionOps(table);
    RegisterClientFigureOps(table);
}

} // namespace hvn::ScriptOp
