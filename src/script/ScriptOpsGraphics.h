#pragma once

#include "script/ScriptOpTable.h"

namespace hvn {

class ScriptGraphicsHost;

namespace ScriptOp {

// Binds the graphics option, display-mode, render-scale and download-screen operations into a
// table being built; each opcode must still be unbound. Main thread, start-up.
void RegisterGraphicsOps(ScriptOpTable::Table& table);

// The operations' view of the application: the runner's environment's graphics host, or null.
[[nodiscard]] ScriptGraphicsHost* GraphicsHostOf(const ScriptVMState& state);

// The parts, one per file.
void RegisterGraphicsOptionOps(ScriptOpTable::Table& table);
void RegisterGraphicsDisplayOps(ScriptOpTable::Table& table);
void RegisterPrefetchProgressOps(ScriptOpTable::Table& table);

// Binds one opcode; verifies that nothing was bound there before.
void BindGraphicsOp(ScriptOpTable::Table& table, uint16_t opcode, ScriptHandler handler);

} // namespace ScriptOp

} // namespace hvn
