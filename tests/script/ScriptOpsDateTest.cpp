/*
 * Runs small scripts that convert day numbers and minutes to dates and text, read the clock, and
 * report account times, then compares what is left on the stacks. Time, clock offset, language and
 * account record come from a settable environment, which a DateRun attaches to its harness and
 * detaches again, so the environment has to outlive it. Expected dates come mostly from Python
 * working on the same seconds, with a few fixed values that do not depend on it. Conversions that
 * might depend on the local time zone are repeated under several zones, which a scope object sets
 * for the whole process and then puts back.
 */
#include "core/String.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptStatus.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Script day 0 is 11745 days after 1 January 1970, that is 27 February 2002 at 00:00 UTC, or
// 1014768000 seconds.
constexpr int64_t kDayZeroSeconds = int64_t(11745) * 86400;

// Every answer is a plain field, so a test can change the time or language between runs without
// building a new environment.
class TestEnvironment final : public ScriptEnvironment {
public:
    int64_t NowSeconds() const override { return now; }
    int64_t ClockOffsetMilliseconds() const override { return offset; }
    int32_t Language() const override { return language; }
    uint64_t MonotonicMilliseconds() const override { return monotonic; }
    // Null stands for no account record; the pointer otherwise refers to the member, so it follows
    // later changes to times.
    const ScriptAccountTimes* AccountTimes() const override { return hasRecord ? &times : nullptr; }

    int64_t now = 0;
    int64_t offset = 0;
    int32_t language = 0;
    uint64_t monotonic = 0;
    bool hasRecord = false;
    ScriptAccountTimes times;
};

// Sets the process time zone for one scope.
class ZoneScope {
public:
    // TZ is process-wide state, so scopes must not overlap across threads, and nested ones have to
    // end in reverse order.
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        // The C library works from its own copy of the zone; tzset makes it read TZ again.
        tzset();
    }
    ~ZoneScope()
    {
        // An unset TZ and an empty one mean different things, so a variable that was absent is
        // removed rather than set to "".
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// UTC and both extremes: Kiritimati is 14 hours ahead, and Etc/GMT+12 is 12 hours behind, since
// the sign in these names is reversed. A conversion that slips into local time lands on another
// day in at least one of them.
const char* const kZones[] = { "UTC", "Pacific/Kiritimati", "Etc/GMT+12" };

// A harness over the test environment that runs one script body and answers its stacks.
struct DateRun {
    explicit DateRun(TestEnvironment& environment) { harness.runner.SetEnvironment(&environment); }
    ~DateRun() { harness.runner.SetEnvironment(nullptr); }

    // The body is stored under script id 1 and the cache keeps what it loaded under an id, so each
    // body gets its own DateRun.
    bool Run(const std::string& body)
    {
        if (!harness.Add(1, body + "\nReturn\n"))
            return false;
        return harness.Finished(harness.Run(1));
    }
    std::vector<int32_t> Ints() const
    {
        // Bottom of the stack first, which is the order the ops pushed in. Valid after a run has
        // set the state.
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < harness.state->objectCount; ++i)
            out.emplace_back(harness.state->objectStack[i].value.AsString().CStr());
        return out;
    }

    kiln_test::ScriptHarness harness;
};

TEST(ScriptOpsDateTest, DayNumbersBecomeUtcDates)
{
    // -11745 is 1 January 1970 and -11746 the day before it, where the seconds turn negative. Day
    // 100000 is 9654768000 seconds, more than 32 bits can hold.
    const int32_t days[] = { 0, 1, -1, -11745, -11746, -20000, 365, 8000, 13000, 24000, 100000 };
    std::string body;
    std::string input;
    for (int32_t d : days) {
        body += "PushInt " + std::to_string(d) + "\n1289\n";
        input += std::to_string((int64_t(d) + 11745) * 86400) + "\n";
    }
    // The script's months count from 0, so Python's 1 to 12 is lowered by one: February is 1.
    std::vector<std::string> expected = kiln_test::RunPython(
        "import sys, time\nfor line in sys.stdin:\n    t = time.gmtime(int(line))\n"
        "    print(t.tm_mday, t.tm_mon - 1, t.tm_year)\n",
        input);
    ASSERT_EQ(expected.size(), std::size(days));
    TestEnvironment environment;
    DateRun run(environment);
    ASSERT_TRUE(run.Run(body));
    std::vector<int32_t> ints = run.Ints();
    ASSERT_EQ(ints.size(), 3 * std::size(days));
    for (size_t i = 0; i < std::size(days); ++i)
        EXPECT_EQ(std::to_string(ints[3 * i]) + " " + std::to_string(ints[3 * i + 1]) + " " + std::to_string(ints[3 * i + 2]),
                  expected[i])
            << days[i];
    // One value written out by hand, so the start of the day count does not rest on the Python
    // side alone.
    EXPECT_EQ((std::vector<int32_t>(ints.begin(), ints.begin() + 3)), (std::vector<int32_t> { 27, 1, 2002 }));
}

TEST(ScriptOpsDateTest, DatesBecomeDayNumbersInEveryZone)
{
    // Day numbers from 1970 to beyond 2038, each converted to a date and back.
    std::string body;
    std::vector<int32_t> days;
    // The step of 997 days spreads the samples over different months and days of the month; it
    // skips day 0, which is added below.
    for (int32_t d = -11745; d <= 30000; d += 997)
        days.push_back(d);
    days.push_back(0);
    days.push_back(-11745);
    for (int32_t d : days)
        body += "PushInt " + std::to_string(d) + "\n1289\n435\n";
    // Op 435 takes day, month and year in the order op 1289 leaves them, so the two chain directly
    // and each pair leaves a single int.
    body += "PushInt 27\nPushInt 1\nPushInt 2002\n435\n";
    TestEnvironment environment;
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        DateRun run(environment);
        ASSERT_TRUE(run.Run(body)) << zone;
        std::vector<int32_t> ints = run.Ints();
        ASSERT_EQ(ints.size(), days.size() + 1) << zone;
        for (size_t i = 0; i < days.size(); ++i)
            EXPECT_EQ(ints[i], days[i]) << zone;
        EXPECT_EQ(ints.back(), 0) << zone;
    }
}

TEST(ScriptOpsDateTest, MinutesAndDaysFormatAsTheCLibraryDoes)
{
    // 35791394 minutes is 2147483640 seconds, the last whole minute within a signed 32-bit count.
    // 2147483647 minutes needs 64-bit seconds, and -1 is 23:59 UTC on 31 December 1969.
    const int32_t minutes[] = { 0, -1, 1000000, 17000000, 35791394, 2147483647 };
    const int32_t days[] = { 0, 1, -11745, 8000, 30000 };
    TestEnvironment environment;
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        for (int32_t language : { 0, 3 }) {
            environment.language = language;
            std::string body;
            std::string input;
            // Language 3 gets numeric dates with a two-digit year; language 0 gets a short month
            // name and a four-digit year.
            const char* minuteFormat = language == 3 ? "%d/%m/%y %H:%M" : "%d-%b-%Y %H:%M";
            const char* dayFormat = language == 3 ? "%d/%m/%y" : "%d-%b-%Y";
            for (int32_t m : minutes) {
                body += "PushInt " + std::to_string(m) + "\n1012\n";
                // Each line is the seconds, a space, then the format. The format may hold a space
                // itself, so Python splits at the first one only.
                input += std::to_string(int64_t(m) * 60) + " " + minuteFormat + "\n";
            }
            for (int32_t d : days) {
                body += "PushInt " + std::to_string(d) + "\n1028\n";
                input += std::to_string((int64_t(d) + 11745) * 86400) + " " + dayFormat + "\n";
            }
            // Python runs under the same zone, and LC_ALL=C fixes the month names to English. Day
            // numbers are formatted in local time too: day 0 under Etc/GMT+12 is noon on 26
            // February, so the text is 26-Feb-2002.
            std::vector<std::string> expected = kiln_test::RunPython(
                "import sys, time\nfor line in sys.stdin:\n    t, f = line.rstrip('\\n').split(' ', 1)\n"
                "    print(time.strftime(f, time.localtime(int(t))))\n",
                input, std::string("TZ=") + zone + " LC_ALL=C");
            DateRun run(environment);
            ASSERT_TRUE(run.Run(body)) << zone;
            EXPECT_EQ(run.Texts(), expected) << zone << " language " << language;
        }
    }
    ZoneScope utc("UTC");
    environment.language = 0;
    DateRun first(environment);
    ASSERT_TRUE(first.Run("PushInt 0\n1012\nPushInt 0\n1028"));
    EXPECT_EQ(first.Texts(), (std::vector<std::string> { "01-Jan-1970 00:00", "27-Feb-2002" }));
    environment.language = 3;
    DateRun second(environment);
    ASSERT_TRUE(second.Run("PushInt 0\n1028\nPushInt 0\n1012"));
    EXPECT_EQ(second.Texts(), (std::vector<std::string> { "27/02/02", "01/01/70 00:00" }));
}

TEST(ScriptOpsDateTest, TheClockOffsetMovesTheDayChange)
{
    ZoneScope utc("UTC");
    // The offset is in milliseconds and moves the day and the year, but not the minute. For the
    // second-to-last case, 1798761599 + 1 second is 20819 whole days, so the day is 20819 - 11745
    // = 9074 and the year 2027, while the minute stays at 1798761599 / 60 = 29979359.
    const struct {
        int64_t now;
        int64_t offset;
        std::vector<int32_t> ints; // day, minute, year
    } cases[] = {
        { kDayZeroSeconds, 0, { 0, int32_t(kDayZeroSeconds / 60), 2002 } },
        { kDayZeroSeconds + 86399, 0, { 0, int32_t((kDayZeroSeconds + 86399) / 60), 2002 } },
        // A second before midnight with the server a second ahead: the next day.
        { kDayZeroSeconds + 86399, 1000, { 1, int32_t((kDayZeroSeconds + 86399) / 60), 2002 } },
        // Less than a whole second of offset counts for nothing.
        { kDayZeroSeconds + 86399, 999, { 0, int32_t((kDayZeroSeconds + 86399) / 60), 2002 } },
        { kDayZeroSeconds, -1000, { -1, int32_t(kDayZeroSeconds / 60), 2002 } },
        // New year's eve 2026, one second before midnight.
        { 1798761599, 1000, { 9074, 29979359, 2027 } },
        { 1798761599, 0, { 9073, 29979359, 2026 } },
    };
    for (const auto& c : cases) {
        TestEnvironment environment;
        environment.now = c.now;
        environment.offset = c.offset;
        DateRun run(environment);
        ASSERT_TRUE(run.Run("533\n1539\n283"));
        EXPECT_EQ(run.Ints(), c.ints) << c.now << " + " << c.offset;
    }
}

TEST(ScriptOpsDateTest, AccountTimes)
{
    TestEnvironment environment;
    {
        // Without a record the op still pushes its three values, as zeros. The inner scope
        // detaches this run before the next one attaches to the same environment.
        DateRun run(environment);
        ASSERT_TRUE(run.Run("827"));
        EXPECT_EQ(run.Ints(), (std::vector<int32_t> { 0, 0, 0 }));
    }
    environment.hasRecord = true;
    // Logged in at monotonic 1,000 ms with a time value of 90 minutes and 30 minutes granted:
    // the base is 90 min - 1,000 ms - 30 min. Ten minutes later 20 minutes are left.
    environment.times.timeValue = 90 * 60000;
    // In milliseconds the base is 5400000 - 1000 - 1800000 = 3599000. At clock 601000 that leaves
    // 5400000 - 3599000 - 601000 = 1200000, which is 20 minutes.
    environment.times.remainingBase = 90 * 60000 - 1000 - 30 * 60000;
    environment.times.flag = true;
    environment.monotonic = 1000 + 10 * 60000;
    DateRun run(environment);
    ASSERT_TRUE(run.Run("827"));
    EXPECT_EQ(run.Ints(), (std::vector<int32_t> { 90, 20, 1 }));
}

} // namespace
} // namespace hvn
