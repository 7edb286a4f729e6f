/*
 * Orders two byte ranges without regard to case; lengths are explicit, so neither needs a
 * terminator.
 */
#include "vars/TextCompare.h"

#include <cctype>

namespace hvn {

int CompareTextIgnoreCase(const char* a, size_t aLength, const char* b, size_t bLength)
{
    size_t common = aLength < bLength ? aLength : bLength;
    for (size_t i = 0; i < common; ++i) {
        // tolower is undefined for negative values other than EOF, which a signed char could give.
        int x = std::tolower(static_cast<unsigned char>(a[i]));
        int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (aLength == bLength)
        return 0;
    return aLength < bLength ? -1 : 1;
}

} // namespace hvn
