#include "core/FixedString.h"
#include "core/String.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace hvn {

namespace {

// The retry loop for C libraries that answer a negative count on truncation never grows a
// string past this size by itself.
constexpr size_t kFormatRetryLimit = 999999;

} // namespace

String& String::AppendFormatV(const char* format, va_list args)
{
    size_t length = Length();
    size_t room = size_t(capEnd_ - end_);
    va_list copy;
    va_copy(copy, args);
    // Nothing may be written into the shared empty byte, so it is offered as zero bytes of room.
    int result = std::vsnprintf(end_, IsSentinel() ? 0 : room, format, copy);
    va_end(copy);
    if (result >= 0 && size_t(result) < room) {
        end_ = begin_ + length + size_t(result);
        return *this;
    }
    if (result >= 0) {
        SetLength(length + size_t(result));
        va_copy(copy, args);
        std::vsnprintf(begin_ + length, size_t(result) + 1, format, copy);
        va_end(copy);
        end_ = begin_ + length + size_t(result);
        return *this;
    }

    // A negative answer: the C library reports truncation or an encoding error without the
    // length it needs, so the room is doubled until the text fits or the limit is reached.
    size_t target = std::max<size_t>(2 * length, 7);
    if (2 * length > kFormatRetryLimit)
        return *this;
    for (;;) {
        SetLength(target);
        va_copy(copy, args);
        result = std::vsnprintf(begin_ + length, target - length + 1, format, copy);
        va_end(copy);
        if (result >= 0 && size_t(result) == target - length + 1) {
            SetLength(target + 1);
            va_copy(copy, args);
            result = std::vsnprintf(begin_ + length, target - length + 2, format, copy);
            va_end(copy);
            if (result >= 0 || 2 * target + 2 > kFormatRetryLimit)
                break;
            target = 2 * target + 2;
            continue;
        }
        if (result >= 0 || 2 * target > kFormatRetryLimit)
            break;
        target *= 2;
    }
    if (result >= 0 && length + size_t(result) <= Capacity())
        end_ = begin_ + length + size_t(result);
    return *this;
}

String& String::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
    return *this;
}

String& String::Printf(const char* format, ...)
{
    end_ = begin_;
    if (!IsSentinel())
        *end_ = 0;
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
    return *this;
}

String String::CreateFormatted(const char* format, ...)
{
    String result;
    // The first buffer is sized by the format's own length, so short results need one call.
    result.Reallocate(std::char_traits<char>::length(format));
    va_list args;
    va_start(args, format);
    result.AppendFormatV(format, args);
    va_end(args);
    return result;
}

FixedStringBase& FixedStringBase::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String::AppendFormatV(format, args);
    va_end(args);
    return *this;
}

FixedStringBase& FixedStringBase::Printf(const char* format, ...)
{
    end_ = begin_;
    if (!IsSentinel())
        *end_ = 0;
    va_list args;
    va_start(args, format);
    String::AppendFormatV(format, args);
    va_end(args);
    return *this;
}

const char* FormatByteSize(FixedStringBase& target, uint64_t size)
{
    // The figures are computed in single precision, as the overlays have always shown them.
    if (size > 0x100000)
        target.Printf("%.3fMB", double(float(size) * (1.0f / 1048576.0f)));
    else if (size > 1024)
        target.Printf("%.3fKB", double(float(size) * (1.0f / 1024.0f)));
    else
        target.Printf("%d bytes", int32_t(size));
    return target.CStr();
}

} // namespace hvn
