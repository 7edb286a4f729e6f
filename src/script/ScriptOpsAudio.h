#pragma once

#include "script/ScriptOpTable.h"

#include <cstdint>

namespace hvn {

namespace ScriptOp {

// Binds the sound, jingle, music, mixer group and tag operations into a table being built; each
// opcode must still be unbound. They act on the registered audio manager and only consume their
// operands while there is none. Main thread, start-up.
void RegisterAudioOps(ScriptOpTable::Table& table);

// The playback rate of a sound pitched at random between `down` and `up` hundredths of an
// octave around normal speed (256); `unit` is a fraction in [0, 1). Either bound above 700 gives
// normal speed.
[[nodiscard]] int32_t RandomPlaybackRate(int32_t down, int32_t up, float unit);

} // namespace ScriptOp

} // namespace hvn
