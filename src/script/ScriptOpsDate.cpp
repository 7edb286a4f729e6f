/*
 * Gives scripts the current time and the account's times, and converts between day numbers,
 * calendar fields and text. The clock, language and account data come from the runner's
 * environment, or from the default one when the state has no runner. Day numbers are shifted by a
 * fixed epoch to Unix days, and results are narrowed to the script's 32-bit ints before they are
 * pushed. Day numbers turn into calendar fields in UTC, while the current year and the texts use
 * local time.
 */
#include "script/ScriptOps.h"

#include "core/LocalTime.h"
#include "core/String.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <ctime>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;
using script_op::WrapToInt;

// Day 0 of the scripts' day numbers is 2002-02-27, Unix day 11745.
constexpr int64_t kDateEpochDay = 11745;
constexpr int64_t kDateSecondsPerDay = 86400;
// The language whose dates read day/month/year with two-digit years.
constexpr int32_t kShortDateLanguage = 3;

ScriptEnvironment& DateEnvironmentOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment() : ScriptEnvironment::Default();
}

int64_t ServerSeconds(const ScriptEnvironment& environment)
{
    // The offset is cut to whole seconds, toward zero, before it is added: 1500 ms adds 1 second
    // and -999 ms adds none.
    return environment.NowSeconds() + environment.ClockOffsetMilliseconds() / 1000;
}

// The local time of seconds formatted; empty when the C library cannot convert it.
const ScriptStatus* PushFormatted(ScriptVMState& state, int64_t seconds, const char* format)
{
    String out;
    FormatLocalTime(out, seconds, format);
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.AdoptString(out);
    return ScriptStatuses::Ok();
}

} // namespace

namespace ScriptOp {

const ScriptStatus* CurrentYear(KilnApp*, ScriptVMState& state)
{
    auto t = std::time_t(ServerSeconds(DateEnvironmentOf(state)));
    std::tm local {};
    // tm_year counts from 1900, so 2024 is held as 124. A time that cannot be converted answers
    // year 0 instead of an error.
    if (localtime_r(&t, &local) == nullptr)
        return PushIntResult(state, 0);
    return PushIntResult(state, WrapToInt(int64_t(local.tm_year) + 1900));
}

const ScriptStatus* CurrentMinute(KilnApp*, ScriptVMState& state)
{
    // Counts whole minutes since the Unix epoch from the environment's own clock, without the
    // offset that CurrentYear applies.
    return PushIntResult(state, WrapToInt(DateEnvironmentOf(state).NowSeconds() / 60));
}

const ScriptStatus* CurrentDay(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, DateEnvironmentOf(state).DayNumber());
}

const ScriptStatus* DayToDate(KilnApp*, ScriptVMState& state)
{
    int32_t day[1];
    if (!PopInts(state, day))
        return ScriptError::Raise();
    // The day is widened to 64 bits before the sum and product, so even the largest script int
    // does not overflow.
    auto t = std::time_t((int64_t(day[0]) + kDateEpochDay) * kDateSecondsPerDay);
    std::tm utc {};
    int32_t out[3] = { 0, 0, 0 };
    if (gmtime_r(&t, &utc) != nullptr) {
        out[0] = utc.tm_mday;
        out[1] = utc.tm_mon;
        out[2] = WrapToInt(int64_t(utc.tm_year) + 1900);
    }
    // Pushes day, month and year, with the year on top. Months count from 0, so day 0 gives 27, 1,
    // 2002; a failed conversion gives three zeros.
    for (int32_t v : out)
        if (!state.PushInt(v))
            return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

const ScriptStatus* DateToDay(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    int32_t dayOfMonth = v[0];
    int32_t month = v[1];
    int32_t year = v[2];
    std::tm local {};
    local.tm_mday = dayOfMonth;
    local.tm_mon = month;
    local.tm_year = WrapToInt(int64_t(year) - 1900);
    // Noon leaves twelve hours either way, so in zones less than twelve hours from UTC the instant
    // falls on the same UTC day. tm_isdst of -1 lets mktime work out daylight saving itself.
    local.tm_hour = 12;
    local.tm_isdst = -1;
    int64_t t = int64_t(std::mktime(&local));
    // Noon local time lies on another UTC day only in far time zones: step back onto the day given.
    std::tm utc {};
    auto asTime = std::time_t(t);
    if (gmtime_r(&asTime, &utc) != nullptr && utc.tm_mday != dayOfMonth) {
        // True when UTC is still on the day before, including across a month or year end. At
        // UTC+13, noon on 1 March is 23:00 on 28 February: month 2 equals 1 + 1, so a day is
        // added.
        if (int64_t(month) == int64_t(utc.tm_mon) + 1 || int64_t(dayOfMonth) == int64_t(utc.tm_mday) + 1
            || int64_t(year) == int64_t(utc.tm_year) + 1900 + 1)
            t += kDateSecondsPerDay;
        else
            t -= kDateSecondsPerDay;
    }
    // Truncating division: times before 1970 need one day more.
    int64_t days = t / kDateSecondsPerDay - (year >= 1970 ? kDateEpochDay : kDateEpochDay + 1);
    // In UTC, noon on 1 January 1970 is 43200 seconds, which divides to 0 and gives -11745. Noon a
    // day earlier is -43200, which also divides to 0, and the extra day makes it -11746.
    return PushIntResult(state, WrapToInt(days));
}

const ScriptStatus* MinuteToText(KilnApp*, ScriptVMState& state)
{
    int32_t minutes[1];
    if (!PopInts(state, minutes))
        return ScriptError::Raise();
    bool shortForm = DateEnvironmentOf(state).Language() == kShortDateLanguage;
    // The input counts minutes from the Unix epoch, the unit CurrentMinute answers, so no day
    // epoch is added here.
    return PushFormatted(state, int64_t(minutes[0]) * 60, shortForm ? "%d/%m/%y %H:%M" : "%d-%b-%Y %H:%M");
}

const ScriptStatus* DayToText(KilnApp*, ScriptVMState& state)
{
    int32_t day[1];
    if (!PopInts(state, day))
        return ScriptError::Raise();
    bool shortForm = DateEnvironmentOf(state).Language() == kShortDateLanguage;
    return PushFormatted(state, (int64_t(day[0]) + kDateEpochDay) * kDateSecondsPerDay, shortForm ? "%d/%m/%y" : "%d-%b-%Y");
}

const ScriptStatus* AccountTimes(KilnApp*, ScriptVMState& state)
{
    const ScriptEnvironment& environment = DateEnvironmentOf(state);
    const ScriptAccountTimes* times = environment.AccountTimes();
    int32_t out[3] = { 0, 0, 0 };
    if (times != nullptr) {
        out[0] = WrapToInt(times->timeValue / 60000);
        // Unsigned arithmetic wraps instead of overflowing, and the cast back gives a negative
        // result once the time has passed. With timeValue 600000, a clock of 100000 and a base of
        // 200000, 300000 ms are left, or 5 minutes.
        int64_t left = int64_t(uint64_t(times->timeValue) - environment.MonotonicMilliseconds()
                               - uint64_t(times->remainingBase));
        out[1] = WrapToInt(left / 60000);
        out[2] = times->flag ? 1 : 0;
    }
    for (int32_t v : out)
        if (!state.PushInt(v))
            return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

} // namespace ScriptOp

} // namespace hvn
