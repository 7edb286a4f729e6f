#pragma once

#include "script/ScriptOpTable.h"

namespace hvn {

class ScriptCameraHost;
class ScriptVMState;
struct WorldState;

namespace ScriptOp {

// The camera host of the run's environment, or null.
[[nodiscard]] ScriptCameraHost* CameraHostOf(const ScriptVMState& state);
// The host's world state while it has both cameras; null otherwise.
[[nodiscard]] WorldState* CameraWorldOf(const ScriptVMState& state);

// Binds the camera operations (controllers, following the player, nudges, moves and looks at
// tiles, angles, effects, camera paths, the world camera's view sizes and the alternate camera's
// motion values) into a table being built; each opcode must still be unbound. Main thread,
// start-up.
void RegisterCameraOps(ScriptOpTable::Table& table);
// The operations on the alternate camera's controllers (fixed points, free flight, followed and
// orbited entities, read-back angles and distances, fields of view, effects by key) and the
// loading hold's thresholds; RegisterCameraOps binds them too.
void RegisterCameraRigOps(ScriptOpTable::Table& table);
// The world position operations: packed positions and coordinate values, their parts, moved
// coordinates and the local player's position; RegisterCameraOps binds them too.
void RegisterWorldCoordOps(ScriptOpTable::Table& table);

} // namespace ScriptOp

} // namespace hvn
