#pragma once

#include "script/ScriptOpTable.h"

#include <cstdint>

namespace hvn {

namespace ScriptOp {

// Binds the result walking, calendar, position, instruction count, camera path limit, table row
// and animation set lookup, text filter, scene loader and render step operations into a table
// being built; each opcode must still be unbound. Main thread, start-up.
void RegisterResultOps(ScriptOpTable::Table& table);

// Minutes since 1970-01-01 00:00 UTC at the start of a game day, modulo 2^32.
[[nodiscard]] int32_t GameDayToMinutes(int32_t day);
// The Julian rule up to 1581, the Gregorian one after; a negative year is a leap year when its
// two's complement low bits are 3 (so -1 is, as year 0 is not counted twice).
[[nodiscard]] bool IsLeapYear(int32_t year);
// A packed position (level << 28 | x << 14 | z) moved by whole steps, modulo 2^32: a z that
// leaves 0..16383 carries into x.
[[nodiscard]] int32_t MovePackedPosition(int32_t position, int32_t dx, int32_t dlevel, int32_t dz);
// done x 100 / count rounded down, 0 for no steps; computed wide, so any counter gives its value.
[[nodiscard]] int32_t RenderStepPercent(uint32_t done, uint32_t count);

} // namespace ScriptOp

} // namespace hvn
