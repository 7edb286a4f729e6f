#include "core/LocalTime.h"

#include "core/String.h"

#include <ctime>

namespace hvn {

String& FormatLocalTime(String& out, int64_t seconds, const char* format)
{
    out.Clear();
    auto t = std::time_t(seconds);
    std::tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return out;
    char buffer[kMaxLocalTimeText + 1];
    // strftime answers 0, with the buffer's contents undefined, when the text does not fit.
    size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    if (n != 0)
        out.Assign(buffer, buffer + n);
    return out;
}

} // namespace hvn
