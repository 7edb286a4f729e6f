#pragma once

#include "script/ScriptOpTable.h"

#include <cstdint>

namespace hvn {

class ModelResourceSet;

namespace ScriptOp {

// Binds the local player's appearance operations (body parts, worn ids, flag and colours) into a
// table being built; each opcode must still be unbound. Main thread, start-up.
void RegisterAppearanceOps(ScriptOpTable::Table& table);

// The body slot a body part number dresses; -1 for a number outside 0..15.
[[nodiscard]] int32_t AppearanceSlotOfBodyPart(int32_t part);

// Drops what was built from one slot (its parts of both models and both whole models), or from
// every slot; the appearance itself stays. A slot past the part lists is ignored.
void InvalidateAppearanceSlot(ModelResourceSet& set, uint32_t slot);
void InvalidateAppearance(ModelResourceSet& set);

} // namespace ScriptOp

} // namespace hvn
