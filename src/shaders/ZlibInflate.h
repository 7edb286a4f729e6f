#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

class String;

// Inflates one zlib stream (header, deflate data, Adler-32) and appends its text to target.
// Answers true once the stream reports its end; a stream that breaks off early, is damaged or
// asks for a preset dictionary answers false. Any thread.
[[nodiscard]] bool InflateToString(const uint8_t* bytes, size_t length, String& target);

}
