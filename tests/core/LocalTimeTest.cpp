#include "core/LocalTime.h"
#include "core/ProcessOutput.h"
#include "core/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace hvn {
namespace {

std::string Text(const String& s)
{
    return std::string(s.Begin(), s.Length());
}

// Sets the process's time zone for one test and puts the old one back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> m_old;
};

// The C library's date command is the reference: the same zone, the same formats, the C locale.
TEST(LocalTimeTest, MatchesTheDateCommand)
{
    const char* const zones[] = {"UTC", "Pacific/Kiritimati"};
    const int64_t times[] = {
        0,
        1700000000,
        2147483647,       // the last second a signed 32-bit count holds
        2147483648,       // and the first past it, in 2038
        4102444800,       // 2100-01-01, past the 2038 boundary
        -1,
        -2208988800,      // 1900-01-01
    };
    const char* const formats[] = {
        "%d-%b-%Y %H:%M",
        "%d/%m/%y %H:%M",
        "%Y-%m-%dT%H:%M:%S %z %Z",
        "%a %A %B %j %U %W %u %w",
        "%s %C %G %V %p %I",
    };
    for (const char* zone : zones) {
        std::string script;
        for (int64_t t : times) {
            for (const char* format : formats)
                script += "LC_ALL=C TZ=" + std::string(zone) + " date -d @" + std::to_string(t) + " +'" + format + "';";
        }
        std::vector<std::string> expected = test::RunCommandLines(script);
        ASSERT_EQ(expected.size(), std::size(times) * std::size(formats)) << "the date command must be installed";
        ZoneScope scope(zone);
        size_t line = 0;
        for (int64_t t : times) {
            for (const char* format : formats) {
                String out("stale");
                EXPECT_EQ(Text(FormatLocalTime(out, t, format)), expected[line++])
                    << zone << " " << t << " " << format;
            }
        }
    }
}

TEST(LocalTimeTest, TextIsWholeOrEmpty)
{
    ZoneScope scope("UTC");
    struct Case {
        int64_t seconds;
        std::string format;
        std::string expected;
    };
    const Case cases[] = {
        {0,         std::string(255, 'x'),         std::string(255, 'x')},  // the longest text
        {0,         std::string(256, 'x'),         ""},                     // one more: nothing
        {0,         std::string(252, 'x') + "%Y", ""},                      // past the end by expansion
        {0,         std::string(251, 'x') + "%Y", std::string(251, 'x') + "1970"},
        {INT64_MAX, "%Y",                          ""},                     // not convertible
        {INT64_MIN, "%Y",                          ""},
    };
    for (const Case& c : cases) {
        String out("stale");
        EXPECT_EQ(Text(FormatLocalTime(out, c.seconds, c.format.c_str())), c.expected)
            << c.seconds << " " << c.format.size();
    }
}

} // namespace
} // namespace hvn
