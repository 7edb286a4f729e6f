#pragma once

#include <cstdint>

namespace hvn {

class String;

// The local time of seconds since the epoch written with a strftime format into out, at most
// kMaxLocalTimeText characters. Out is empty when the C library cannot convert the time (a year
// beyond its range) and when the text would be longer than that: a text is whole or not there.
// Any thread may call it (localtime_r reads the zone under the C library's own lock).
constexpr uint32_t kMaxLocalTimeText = 255;
String& FormatLocalTime(String& out, int64_t seconds, const char* format);

} // namespace hvn
