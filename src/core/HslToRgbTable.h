#pragma once

#include <cstdint>

namespace hvn {

// The process-wide table that turns a 16-bit HSL colour (bits 10-15 hue, 7-9 saturation, 0-6
// lightness) into 0x00RRGGBB. Its brightness curve has a power drawn once per build from the C
// library generator (which the application seeds with the time), so colours differ very
// slightly from run to run.
inline constexpr uint32_t kHslColourCount = 65536;

// Builds a table with a power drawn in [0.685, 0.715) and publishes it unless another thread
// published one first. Any thread; answers the published table, or null when no memory.
const uint32_t* BuildHslToRgbTable();

// As above with the given power; the table is replaced even when one exists (tests and the
// renderer's creation use it). Main thread, while no other thread reads the table.
const uint32_t* BuildHslToRgbTable(float power);

// The published table, or null. Any thread (acquire).
[[nodiscard]] const uint32_t* HslToRgbTable();

// Frees the published table (the renderer's destruction). Main thread, while no other thread
// reads the table.
void FreeHslToRgbTable();

// Fills `table` (kHslColourCount entries) for the given power, in single precision throughout.
void FillHslToRgbTable(uint32_t* table, float power);

} // namespace hvn
