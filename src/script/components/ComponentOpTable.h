#pragma once

#include "script/ScriptOpTable.h"

#include <cstdint>
#include <span>

namespace hvn {

// One component operation's two opcodes: the active form and the by-id form, which bear no
// numeric relation. The handlers are null while the operation is not built (the opcodes then
// answer NoHandler). Two rows may share a by-id opcode: one operation has two active-form opcodes.
struct ComponentOpcodePair {
    uint16_t active;
    uint16_t byId;
    ScriptHandler activeHandler;
    ScriptHandler byIdHandler;
};

// The opcodes of every component operation, in one table, and their binding into the opcode
// table. Read-only.
namespace ComponentOpTable {

// The plain component operations: 245 rows on 489 opcodes.
[[nodiscard]] std::span<const ComponentOpcodePair> PlainPairs();
// The hook-table operations: 50 rows on 100 opcodes.
[[nodiscard]] std::span<const ComponentOpcodePair> HookPairs();
// Binds every built row's opcodes; each must still answer NoHandler (a component opcode never
// hides a general operation).
void Register(ScriptOpTable::Table& table);

} // namespace ComponentOpTable

} // namespace hvn
