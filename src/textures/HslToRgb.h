#pragma once

#include <cstdint>

namespace hvn {

// 0x00RRGGBB of a 16-bit HSL colour from the process-wide table, which is built on first use;
// 0 when the table cannot be built. Any thread.
[[nodiscard]] uint32_t HslToRgb(uint16_t hsl);

} // namespace hvn
