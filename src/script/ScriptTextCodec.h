#pragma once

#include <cstddef>

namespace hvn {

class String;

// Replaces out with the Windows-1252 form of n bytes of UTF-8: each decoded code point becomes its
// byte ("?" when it has none; invalid and cut forms read as the core decoder reads them). Answers
// the number of characters written. Any thread (out belongs to the caller's thread).
size_t FromUtf8ToCp1252(const char* bytes, size_t n, String& out);

} // namespace hvn
