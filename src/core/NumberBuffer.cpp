#include "core/NumberBuffer.h"

namespace hvn {

const char* NumberBuffer::FormatInt(int64_t value, int base, size_t* length)
{
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (base < 2 || base > 36)
        base = 10;
    char* end = buffer_ + sizeof(buffer_) - 1;
    *end = 0;
    char* p = end;
    // The magnitude is taken in unsigned arithmetic so the most negative value has one.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    do {
        *--p = kDigits[magnitude % uint64_t(base)];
        magnitude /= uint64_t(base);
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    if (length != nullptr)
        *length = size_t(end - p);
    return p;
}

} // namespace hvn
