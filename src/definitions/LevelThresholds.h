#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// The number of levels a stat's experience is measured against.
inline constexpr uint32_t kLevelThresholdCount = 120;

// Replaces the table's contents with the 120 standard experience thresholds, ascending: entry k is
// floor(S(k + 1) / 4) with S(n) the sum over i = 1..n of floor(i + 300 * 2^(i / 7)). A stat's level
// is the number of thresholds its experience has reached. Any thread may call it on its own table.
void BuildLevelThresholdTable(Vector<uint32_t>& table);

// The shared table of the standard thresholds, built on first use.
[[nodiscard]] const Vector<uint32_t>& DefaultLevelThresholds();

} // namespace hvn
