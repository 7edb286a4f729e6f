/*
 * Turns the compiler's date and time texts into a calendar time, answering 0 as soon as either
 * text does not parse as expected.
 */
#include "core/BuildTime.h"

#include <cstdio>
#include <cstring>

namespace hvn {

time_t BuildTimestamp()
{
    return BuildTimestamp(__DATE__, __TIME__);
}

time_t BuildTimestamp(const char* dateText, const char* timeText)
{
    char monthName[16] = {};
    int day = 0;
    int year = 0;
    if (std::sscanf(dateText, "%15s %d %d", monthName, &day, &year) < 3)
        return 0;
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* found = std::strlen(monthName) == 3 ? std::strstr(kMonths, monthName) : nullptr;
    // Only a whole month name counts, not three letters that straddle two names ("anF").
    if (!found || (found - kMonths) % 3 != 0)
        return 0;

    int hour = 0;
    int minute = 0;
    int second = 0;
    if (std::sscanf(timeText, "%d:%d:%d", &hour, &minute, &second) < 3)
        return 0;

    std::tm calendar{};
    calendar.tm_year = year - 1900;
    // The offset of the name in the month text gives the zero-based month that tm_mon expects:
    // "Mar" is found at 6, and 6 / 3 = 2.
    calendar.tm_mon = static_cast<int>((found - kMonths) / 3);
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    calendar.tm_isdst = 0;
    return std::mktime(&calendar);
}

} // namespace hvn
