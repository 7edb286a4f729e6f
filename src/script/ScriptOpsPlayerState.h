#pragma once

#include "script/ScriptOpTable.h"

#include <cstdint>
#include <span>

namespace hvn {

struct ScriptPlayerState;
class ScriptVMState;

namespace ScriptOp {

// Binds into a table being built the operations over the player's server-fed state (skills,
// the server slot table, the group and its members' variables, the inventories), the highlight
// styles, the sort of two int arrays, the option menu's mode and look, the active component's
// parameters, parent, owner and dynamic children, console output, the item name search and the
// lookup indexes; each opcode must still be unbound. Main thread, start-up.
void RegisterPlayerStateOps(ScriptOpTable::Table& table);

// The parts, one per file.
void RegisterSkillOps(ScriptOpTable::Table& table);
void RegisterGroupOps(ScriptOpTable::Table& table);
void RegisterInventoryOps(ScriptOpTable::Table& table);
void RegisterHighlightOps(ScriptOpTable::Table& table);
void RegisterSortOps(ScriptOpTable::Table& table);
void RegisterMenuLookOps(ScriptOpTable::Table& table);
void RegisterComponentRefOps(ScriptOpTable::Table& table);
void RegisterConsoleTextOps(ScriptOpTable::Table& table);
void RegisterItemSearchOps(ScriptOpTable::Table& table);
void RegisterLookupOps(ScriptOpTable::Table& table);
void RegisterMemberVariableOps(ScriptOpTable::Table& table);
void RegisterHeldComponentOps(ScriptOpTable::Table& table);
void RegisterOpenUnderOps(ScriptOpTable::Table& table);
void RegisterSubjectOps(ScriptOpTable::Table& table);
void RegisterMenuEntryOps(ScriptOpTable::Table& table);
void RegisterCameraPositionOps(ScriptOpTable::Table& table);
void RegisterClientFigureOps(ScriptOpTable::Table& table);

// Binds each opcode to its handler; verifies that nothing was bound there before.
struct OpBinding {
    uint16_t opcode;
    ScriptHandler handler;
};
void BindOps(ScriptOpTable::Table& table, std::span<const OpBinding> bindings);

// The running script's view of the player state; null without a runner.
[[nodiscard]] ScriptPlayerState* PlayerStateOf(const ScriptVMState& state);

} // namespace ScriptOp
} // namespace hvn
