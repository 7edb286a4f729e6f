#pragma once

#include <cstddef>

namespace hvn {

// Case-insensitive three-way comparison of two byte ranges (each byte through the C library's
// tolower): the first differing byte decides, else the shorter range is the smaller. Answers -1,
// 0 or 1. Any thread.
[[nodiscard]] int CompareTextIgnoreCase(const char* a, size_t aLength, const char* b, size_t bLength);

} // namespace hvn
