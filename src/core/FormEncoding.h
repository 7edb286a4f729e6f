#pragma once

#include <cstddef>

namespace hvn {

class String;

// The form encoding of web addresses and request bodies: letters, digits and "*-._" are kept,
// a blank becomes "+", every other code point becomes "%XX" of its Windows-1252 byte ("%3F"
// when it has none). Pure; any thread.
[[nodiscard]] String FormEncode(const String& text);

// Appends the form encoding of n bytes of UTF-8 text to target.
void FormEncodeAppend(String& target, const char* text, size_t n);

} // namespace hvn
