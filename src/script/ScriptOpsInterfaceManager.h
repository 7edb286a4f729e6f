#pragma once

#include "script/ScriptOpTable.h"

namespace hvn::ScriptOp {

// Binds into a table being built the operations that drive the interface manager as a whole:
// choosing a component's options, target mode, closing sub-interfaces, the manager's root, links,
// target, cursor and switches, the sprite codes and the subject's overhead text. Each opcode must
// still be unbound. Main thread, start-up.
void RegisterInterfaceManagerOps(ScriptOpTable::Table& table);

// The viewport values, sprite pins, the chat-member test and the manager's held component; bound
// by RegisterInterfaceManagerOps.
void RegisterInterfaceViewportOps(ScriptOpTable::Table& table);

} // namespace hvn::ScriptOp
