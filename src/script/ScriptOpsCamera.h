#pragma once

#include "script/ScriptOpTable.h"

namespace hvn {

class ScriptCameraHost;
class ScriptVMState;

namespace ScriptOp {

// The camera host of the run's environment, or null.
[[nodiscard]] ScriptCameraHost* CameraHostOf(const ScriptVMState& state);

// Binds the camera operations (controllers, following the player, nudges, moves and looks at
// tiles, angles, effects, camera paths, the world camera's view sizes and the alternate camera's
// motion values) into a table being built; each opcode must still be unbound. Main thread,
// start-up.
void RegisterCameraOps(ScriptOpTable::Table& table);

} // namespace ScriptOp

} // namespace hvn
