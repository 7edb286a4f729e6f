#pragma once
// The build time as a calendar time. Cache files written by the shader preload list and the
// loading stages store it and accept a cached file only when the stored value equals the current.

#include <ctime>

namespace hvn {

// The build time of this program, from the compiler's date and time texts; 0 when they do not
// parse. Local time, daylight-saving flag 0.
[[nodiscard]] time_t BuildTimestamp();

// The same for a date text such as "Sep 17 2021" and a time text such as "18:38:33".
[[nodiscard]] time_t BuildTimestamp(const char* dateText, const char* timeText);

} // namespace hvn
