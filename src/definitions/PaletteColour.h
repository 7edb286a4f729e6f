#pragma once

#include <cstdint>

namespace hvn {

// The 65,536-entry table from 16-bit HSL colours (6-bit hue, 3-bit saturation, 7-bit lightness)
// to 0x00RRGGBB is built by the model side. It installs a source here that answers the table,
// building it on first use, or null when it cannot be had.
using HslTableSource = const uint32_t* (*)();
// Main thread, at start-up before definitions are decoded; null removes the source.
void SetHslTableSource(HslTableSource source);

// The index into the HSL table of the colour that stands for 24-bit `rgb` (red in bits 16-23):
// the HSL code of the colour with its lightness scaled into the table's range. Pure arithmetic.
[[nodiscard]] uint32_t PaletteIndexForRgb(uint32_t rgb);

// The table colour of that index as RGBA (red in the top byte, alpha 0xFF); 0xFF when no table
// can be had.
[[nodiscard]] uint32_t QuantiseRgbToPalette(uint32_t rgb);

} // namespace hvn
