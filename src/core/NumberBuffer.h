#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// A small buffer that holds the text of one integer, written right-aligned so no copy is needed.
// Not synchronised; usually lives on the caller's stack.
class NumberBuffer {
public:
    // Writes the signed value in base 2 to 36 (upper-case letters above 9; another base is taken as 10)
    // and answers its first character; length, when given, receives the character count. The
    // text stays valid until the next call.
    const char* FormatInt(int64_t value, int base = 10, size_t* length = nullptr);

private:
    // 64 binary digits, a sign and the terminator.
    char buffer_[72];
};

} // namespace hvn
